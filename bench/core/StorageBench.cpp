// Encode and decode of a 250,000-step document (about 30 MB), each interleaved with a baseline: simdjson's own
// DOM parse of the same bytes and nlohmann-json's dump and parse of the same content. The x_… counters are the
// medians of the paired ratios the targets are stated in; DecodePeakMemory gives the memory of one decode.

#include "bench/Timing.h"
#include "core/Storage.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

using namespace Keyloom;

namespace {

// A recording-like mix: mostly moves, clicks and keys, some of every other kind. Pointer positions carry the
// 1/65536 fractions of X input events.
MacroDocument generate(std::size_t count)
{
    std::mt19937_64 random(42);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
    const auto position = [&](int n) { return pick(n) + pick(65536) / 65536.0; };
    MacroDocument document;
    document.name = "Benchmark macro";
    document.displays.push_back({"37D8832A-2D66-02CA-B9F7-8F30A301B230", 0, 0, 1920, 1080, 2});
    document.steps.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        MacroStep s;
        const int roll = pick(100);
        s.delayMs = pick(400);
        if (roll < 55) {
            s.kind = StepKind::MouseMove;
            s.x = position(3840);
            s.y = position(2160);
        } else if (roll < 70) {
            s.kind = roll % 2 ? StepKind::MouseDown : StepKind::MouseUp;
            s.x = position(3840);
            s.y = position(2160);
            s.button = allMouseButtons[static_cast<std::size_t>(pick(3))];
            s.clickCount = 1 + pick(2);
        } else if (roll < 85) {
            s.kind = roll % 2 ? StepKind::KeyDown : StepKind::KeyUp;
            s.keyCode = pick(128);
            s.flags = pick(4) == 0 ? 0x100000 : 0;
        } else if (roll < 88) {
            s.kind = StepKind::MouseWheel;
            s.wheelY = -1 - pick(5);
        } else if (roll < 91) {
            s.kind = StepKind::TypeText;
            s.text = "Hello, world number " + std::to_string(i);
        } else if (roll < 94) {
            s.kind = StepKind::Delay;
        } else if (roll < 96) {
            s.kind = StepKind::WaitImage;
            s.target = "templates/button-" + std::to_string(pick(50)) + ".png";
            s.x = pick(1000);
            s.y = pick(1000);
            s.width = 200;
            s.height = 100;
            s.timeoutMs = 5000;
        } else if (roll < 98) {
            s.kind = StepKind::SetVariable;
            s.target = "counter";
            s.value = std::to_string(i);
        } else {
            s.kind = StepKind::Comment;
            s.text = "Step group " + std::to_string(i / 100);
            s.note = "generated";
        }
        document.steps.push_back(std::move(s));
    }
    return document;
}

struct Fixture
{
    MacroDocument document = generate(250'000);
    std::string bytes = MacroStorage::encode(document);
    nlohmann::json tree = nlohmann::json::parse(bytes);
};

const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

// Interleaved with the measured code by Bench::interleave, so each side sees the same load.
void simdjsonParse(simdjson::dom::parser& parser)
{
    const auto& f = fixture();
    simdjson::dom::element root;
    if (parser.parse(f.bytes.data(), f.bytes.size()).get(root))
        std::abort();
    benchmark::DoNotOptimize(root);
}

void nlohmannParse()
{
    benchmark::DoNotOptimize(nlohmann::json::parse(fixture().bytes));
}

void nlohmannDump()
{
    benchmark::DoNotOptimize(fixture().tree.dump());
}

void sizes(benchmark::State& state)
{
    const auto& f = fixture();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.bytes.size()));
    state.counters["MB"] = static_cast<double>(f.bytes.size()) / 1e6;
}

// Encode: target <= 50 ms and <= 0.5 x nlohmann's dump of the same content.
void Encode(benchmark::State& state)
{
    const auto& f = fixture();
    Bench::interleave(
        state, [&] { benchmark::DoNotOptimize(MacroStorage::encode(f.document)); }, nlohmannDump)
        .report(state, "x_nlohmann_dump");
    sizes(state);
}

// Decode: target <= 4 x simdjson's DOM parse (parser reused, its best case) and <= 0.5 x nlohmann's parse.
// Each baseline has its own benchmark so that every pair is decode then baseline.
void DecodeVsSimdjson(benchmark::State& state)
{
    const auto& f = fixture();
    const bool validate = state.range(0) != 0;
    simdjson::dom::parser parser;
    simdjsonParse(parser); // sizes the parser's buffers outside the timing, as a reused parser has them
    Bench::interleave(
        state, [&] { benchmark::DoNotOptimize(MacroStorage::decode(f.bytes, validate)); },
        [&] { simdjsonParse(parser); })
        .report(state, "x_simdjson_dom");
    sizes(state);
}

void DecodeVsNlohmann(benchmark::State& state)
{
    const auto& f = fixture();
    const bool validate = state.range(0) != 0;
    Bench::interleave(
        state, [&] { benchmark::DoNotOptimize(MacroStorage::decode(f.bytes, validate)); }, nlohmannParse)
        .report(state, "x_nlohmann_parse");
    sizes(state);
}

std::int64_t statusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(field)) * 1024;
    return -1;
}

// Peak memory of one decode, measured in a child process so that nothing else of the run is counted: the
// kernel's resident high-water mark, reset just before the decode, against the resident size then; and the
// heap the decoded document itself keeps (mallinfo2 before and after). Target: peak <= 4 x file size.
void DecodePeakMemory(benchmark::State& state)
{
    const auto& f = fixture();
    std::int64_t figures[2] = {0, 0};
    for (auto _ : state) {
        int ends[2];
        if (::pipe(ends) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            // Free memory kept by the allocator would hide part of the decode's growth; give it back first.
            ::malloc_trim(0);
            std::ofstream("/proc/self/clear_refs") << "5";
            const std::int64_t base = statusBytes("VmRSS:");
            const std::size_t heapBefore = mallinfo2().uordblks + mallinfo2().hblkhd;
            MacroDocument document = MacroStorage::decode(f.bytes, false);
            const std::size_t heapAfter = mallinfo2().uordblks + mallinfo2().hblkhd;
            std::int64_t out[2] = {statusBytes("VmHWM:") - base, static_cast<std::int64_t>(heapAfter - heapBefore)};
            benchmark::DoNotOptimize(document);
            [[maybe_unused]] auto written = ::write(ends[1], out, sizeof out);
            ::_exit(0);
        }
        [[maybe_unused]] auto got = ::read(ends[0], figures, sizeof figures);
        ::waitpid(child, nullptr, 0);
        ::close(ends[0]);
        ::close(ends[1]);
    }
    const double size = static_cast<double>(f.bytes.size());
    state.counters["MB"] = size / 1e6;
    state.counters["peak_x_file"] = static_cast<double>(figures[0]) / size;
    state.counters["document_x_file"] = static_cast<double>(figures[1]) / size;
}

} // namespace

BENCHMARK(Encode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(DecodeVsSimdjson)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("validate")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(21);
BENCHMARK(DecodeVsNlohmann)->Arg(0)->ArgName("validate")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
BENCHMARK(DecodePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
