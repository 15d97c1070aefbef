#include "core/CSV.h"

#include "bench/Timing.h"
#include "core/Limits.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace Keyloom {
namespace {

// Just under 32 MiB: a header and 100,000 rows of twelve columns, plain cells mixed with quoted ones that
// hold commas, line breaks and doubled quotes, with CR LF line ends.
const std::string& csvText()
{
    static const std::string text = [] {
        std::string t = "Id,Name,City,Amount,Note,Code,A,B,C,D,E,F\r\n";
        const std::size_t rowBytes = (static_cast<std::size_t>(Limits::maxBytes) - 64) / 100'000;
        for (int row = 0; t.size() < static_cast<std::size_t>(Limits::maxBytes) - rowBytes && row < 100'000; ++row) {
            const std::size_t start = t.size();
            t += std::to_string(row);
            t += ",Customer number ";
            t += std::to_string(row * 7);
            t += ",\"Springfield, North\",";
            t += std::to_string(row % 1000);
            t += ".25,\"She said \"\"hello\"\"\nand left\",X";
            t += std::to_string(row % 97);
            for (int column = 0; column < 6; ++column) {
                t += ',';
                const std::size_t target = start + (rowBytes - 2) * static_cast<std::size_t>(column + 1) / 6;
                while (t.size() < target)
                    t += "lorem ipsum "[t.size() % 12];
            }
            t += "\r\n";
        }
        return t;
    }();
    return text;
}

// Baseline: the same bytes split into owned lines with memchr, the least a line-based reader does.
std::vector<std::string> memchrLines(const std::string& text)
{
    std::vector<std::string> lines;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const auto* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* stop = newline == nullptr ? end : newline;
        lines.emplace_back(p, stop);
        p = newline == nullptr ? end : newline + 1;
    }
    return lines;
}

void ParseCsv32MiB(benchmark::State& state)
{
    const std::string& text = csvText();
    Bench::interleave(
        state, [&] { benchmark::DoNotOptimize(CSV::parse(text)); },
        [&] { benchmark::DoNotOptimize(memchrLines(text)); })
        .report(state, "x_memchr_lines"); // target <= 2
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["MiB"] = static_cast<double>(text.size()) / (1 << 20);
    state.counters["target_ms"] = 250;
}
BENCHMARK(ParseCsv32MiB)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
} // namespace Keyloom
