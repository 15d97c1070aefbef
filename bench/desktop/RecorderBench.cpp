// The recorder's throughput and cost per event.
//
// RecordingFilterReceive needs no X server. The throughput benchmarks run inside scripts/x11-session: they type
// on the outer display (hardware input for the desktop under test) at a fixed rate and compare the steps the
// recorder kept with the events sent. Each recording is paired with a bare reader of the same raw events that
// does nothing with them; the recorder's CPU time per event is reported against it.

#include "bench/Timing.h"
#include "core/Clock.h"
#include "core/Models.h"
#include "desktop/Geometry.h"
#include "desktop/Recording.h"
#include "desktop/RecordingFilter.h"
#include "desktop/x11/Connection.h"

#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace Keyloom {
namespace {

using namespace std::chrono_literals;

// The filter's cost per event, interleaved with its baseline in batches of 4,096 events: making the step and
// queueing it, the least any recorder does per event.
void RecordingFilterReceive(benchmark::State& state)
{
    constexpr std::int64_t batch = 4096;
    RecordingFilter filter;
    filter.reset({.keyboard = true, .moves = true}, std::int64_t{1} << 60, 0);
    std::int64_t n = 0;
    const std::function<bool()> secure = [] { return false; };
    std::vector<MacroStep> queue;
    queue.reserve(batch);
    Bench::interleave(
        state,
        [&] {
            for (std::int64_t i = 0; i < batch; ++i) {
                RecordedInput input;
                input.type = n % 2 ? RecordedInput::Type::KeyUp : RecordedInput::Type::KeyDown;
                input.keyCode = 0;
                input.timeNs = n++ * 500'000;
                benchmark::DoNotOptimize(filter.receive(input, secure));
            }
            benchmark::DoNotOptimize(filter.drain());
        },
        [&] {
            for (std::int64_t i = 0; i < batch; ++i) {
                MacroStep step;
                step.kind = i % 2 ? StepKind::KeyUp : StepKind::KeyDown;
                step.delayMs = i;
                queue.push_back(std::move(step));
            }
            benchmark::DoNotOptimize(queue.data());
            queue.clear();
        })
        .report(state, "x_step_append", Bench::Ratio::OwnOverBaseline, "batch_ms", "baseline_batch_ms");
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(RecordingFilterReceive)->UseManualTime();

// CPU time a thread of this process has used, by its name.
std::int64_t threadCpuNs(const std::string& name)
{
    std::int64_t total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name)
            continue;
        std::ifstream schedstat(base + "/schedstat");
        std::int64_t onCpu = 0;
        schedstat >> onCpu;
        total += onCpu;
    }
    closedir(tasks);
    return total;
}

// Types `count` key events (presses and releases of A and B) on the outer display, `rate` a second.
void type(X11::Connection& outer, int count, int rate)
{
    constexpr xcb_keycode_t keys[] = {38, 56}; // A and B on the evdev keymap
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const xcb_keycode_t key = keys[(i / 2) % 2];
        xcb_test_fake_input(outer.get(), i % 2 ? XCB_KEY_RELEASE : XCB_KEY_PRESS, key, XCB_CURRENT_TIME, outer.root(),
                            0, 0, XCB_NONE);
        if (i % 8 == 7) {
            outer.flush();
            std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * (i + 1) / rate));
        }
    }
    outer.sync();
}

struct Outer
{
    static std::unique_ptr<X11::Connection> open(benchmark::State& state)
    {
        const char* name = std::getenv("KEYLOOM_TEST_OUTER_DISPLAY");
        if (!name) {
            state.SkipWithError("run inside scripts/x11-session");
            return nullptr;
        }
        return std::make_unique<X11::Connection>(name);
    }
};

constexpr int eventsPerRun = 4000;

// The least a raw-event reader does: select the events and count them as they come. One run of `eventsPerRun`
// events at `rate`: the reader thread's CPU time, the wall time and the events it saw.
struct BareRun
{
    double cpuNs = 0;
    double seconds = 0;
    int seen = 0;
};

BareRun bareReaderRun(X11::Connection& outer, int rate)
{
    std::atomic<int> seen = 0;
    std::atomic<bool> ready = false;
    std::atomic<bool> done = false;
    std::thread reader([&] {
        pthread_setname_np(pthread_self(), "bench reader");
        X11::Connection inner;
        struct
        {
            xcb_input_event_mask_t header;
            std::uint32_t mask;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
               XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
        inner.check(xcb_input_xi_select_events_checked(inner.get(), inner.root(), 1, &mask.header), "Selecting");
        ready = true;
        while (!done) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(inner.get())) {
                ++seen;
                std::free(event);
            }
            pollfd fd{inner.fd(), POLLIN, 0};
            poll(&fd, 1, 20);
        }
    });
    while (!ready)
        std::this_thread::sleep_for(1ms);
    const std::int64_t before = threadCpuNs("bench reader");
    const auto start = std::chrono::steady_clock::now();
    type(outer, eventsPerRun, rate);
    while (seen < eventsPerRun && std::chrono::steady_clock::now() - start < 10s)
        std::this_thread::sleep_for(1ms);
    BareRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuNs = static_cast<double>(threadCpuNs("bench reader") - before);
    run.seen = seen;
    done = true;
    reader.join();
    return run;
}

void BareRawReader(benchmark::State& state)
{
    auto outer = Outer::open(state);
    if (!outer)
        return;
    const int rate = static_cast<int>(state.range(0));
    double cpu = 0;
    double kept = 0;
    for (auto _ : state) {
        const BareRun run = bareReaderRun(*outer, rate);
        state.SetIterationTime(run.seconds);
        cpu += run.cpuNs;
        kept += run.seen;
    }
    const double events = static_cast<double>(eventsPerRun) * static_cast<double>(state.iterations());
    state.counters["kept"] = kept / events;
    state.counters["cpu_ns_per_event"] = cpu / events;
    state.counters["events_per_s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
}
BENCHMARK(BareRawReader)
    ->Arg(2000)
    ->Arg(8000)
    ->Arg(20000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The steps `type` should produce, in order: presses and releases of A and B (virtual keys 0 and 11), each at
// the pointer's position.
struct SentEvent
{
    StepKind kind;
    std::int64_t keyCode;
};

std::vector<SentEvent> sentEvents(int count)
{
    std::vector<SentEvent> sent;
    for (int i = 0; i < count; ++i)
        sent.push_back({i % 2 ? StepKind::KeyUp : StepKind::KeyDown, (i / 2) % 2 ? 11 : 0});
    return sent;
}

// How the recorded steps line up with the events sent: matched in order, lost (sent, not recorded) and
// unexpected (recorded, not sent, or recorded with another kind, code or position). A lost event and a
// duplicate no longer cancel out as they would in a count.
struct Comparison
{
    std::int64_t matched = 0;
    std::int64_t lost = 0;
    std::int64_t unexpected = 0;
};

Comparison compare(const std::vector<SentEvent>& sent, const std::vector<MacroStep>& steps, Point pointer)
{
    const auto same = [&](const SentEvent& e, const MacroStep& s) {
        return s.kind == e.kind && s.keyCode == e.keyCode && std::abs(s.x - pointer.x) < 0.5 &&
               std::abs(s.y - pointer.y) < 0.5;
    };
    Comparison out;
    std::size_t i = 0, j = 0;
    while (i < sent.size() && j < steps.size()) {
        if (same(sent[i], steps[j])) {
            ++out.matched, ++i, ++j;
        } else if (i + 1 < sent.size() && same(sent[i + 1], steps[j])) {
            ++out.lost, ++i;
        } else {
            ++out.unexpected, ++j;
        }
    }
    out.lost += static_cast<std::int64_t>(sent.size() - i);
    out.unexpected += static_cast<std::int64_t>(steps.size() - j);
    return out;
}

Point pointerOf(X11::Connection& connection)
{
    const auto reply =
        connection.reply(xcb_query_pointer_reply, xcb_query_pointer(connection.get(), connection.root()));
    return reply ? Point{double(reply->root_x), double(reply->root_y)} : Point{};
}

void RecorderKeepsRawEvents(benchmark::State& state)
{
    auto outer = Outer::open(state);
    if (!outer)
        return;
    const int rate = static_cast<int>(state.range(0));
    const std::vector<SentEvent> sent = sentEvents(eventsPerRun);
    X11::Connection inner;
    double cpu = 0;
    double kept = 0;
    Comparison total;
    // Each recording is paired with a run of the bare reader over the same events, right after it.
    Bench::Paired paired;
    for (auto _ : state) {
        InputRecorder recorder;
        recorder.start({.keyboard = true, .moves = true}, MacroDocument{}, [](const std::string&) {});
        const Point pointer = pointerOf(inner);
        const std::int64_t before = threadCpuNs("Keyloom input");
        const auto start = std::chrono::steady_clock::now();
        type(*outer, eventsPerRun, rate);
        std::vector<MacroStep> steps;
        while (steps.size() < eventsPerRun && std::chrono::steady_clock::now() - start < 10s) {
            for (MacroStep& step : recorder.drain())
                steps.push_back(std::move(step));
            std::this_thread::sleep_for(1ms);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const double recorderCpu = static_cast<double>(threadCpuNs("Keyloom input") - before);
        cpu += recorderCpu;
        for (MacroStep& step : recorder.stop())
            steps.push_back(std::move(step));
        kept += static_cast<double>(steps.size());
        const Comparison c = compare(sent, steps, pointer);
        total.matched += c.matched;
        total.lost += c.lost;
        total.unexpected += c.unexpected;
        paired.add(recorderCpu, bareReaderRun(*outer, rate).cpuNs);
    }
    const double events = static_cast<double>(eventsPerRun) * static_cast<double>(state.iterations());
    state.counters["kept"] = kept / events;
    state.counters["matched"] = static_cast<double>(total.matched) / events; // target 1
    state.counters["lost"] = static_cast<double>(total.lost);
    state.counters["unexpected"] = static_cast<double>(total.unexpected);
    state.counters["cpu_ns_per_event"] = cpu / events;
    paired.report(state, "cpu_vs_bare_reader", Bench::Ratio::OwnOverBaseline, "", "");
    state.counters["events_per_s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
}
BENCHMARK(RecorderKeepsRawEvents)
    ->Arg(2000)
    ->Arg(8000)
    ->Arg(20000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Keyloom
