// The recorder's throughput and cost per event.
//
// RecordingFilterReceive needs no X server. The throughput benchmarks run inside scripts/x11-session: they type
// on the outer display (hardware input for the desktop under test) at a fixed rate and count what the recorder
// kept. Their baseline, measured in the same run, is a bare reader of the same raw events that does nothing
// with them; the recorder's CPU time per event is reported against it.

#include "core/Clock.h"
#include "core/Models.h"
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
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace Keyloom {
namespace {

using namespace std::chrono_literals;

// Baseline of the filter: making the step and queueing it, the least any recorder does per event.
void StepAppendBaseline(benchmark::State& state)
{
    std::vector<MacroStep> queue;
    std::int64_t n = 0;
    for (auto _ : state) {
        MacroStep step;
        step.kind = n % 2 ? StepKind::KeyUp : StepKind::KeyDown;
        step.delayMs = n++;
        queue.push_back(std::move(step));
        if (queue.size() == 4096)
            queue.clear();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StepAppendBaseline);

void RecordingFilterReceive(benchmark::State& state)
{
    RecordingFilter filter;
    filter.setOwnWindows({.front = false});
    filter.reset({.keyboard = true, .moves = true}, std::int64_t{1} << 60, 0);
    std::int64_t n = 0;
    const std::function<bool()> secure = [] { return false; };
    for (auto _ : state) {
        RecordedInput input;
        input.type = n % 2 ? RecordedInput::Type::KeyUp : RecordedInput::Type::KeyDown;
        input.keyCode = 0;
        input.timeNs = n++ * 500'000;
        benchmark::DoNotOptimize(filter.receive(input, secure));
        if (n % 4096 == 0)
            filter.drain();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RecordingFilterReceive);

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
// The bare reader's CPU time per event at each rate, for the recorder's ratio.
std::map<int, double> baselineCpuNsPerEvent;

// The least a raw-event reader does: select the events and count them as they come.
void BareRawReader(benchmark::State& state)
{
    auto outer = Outer::open(state);
    if (!outer)
        return;
    const int rate = static_cast<int>(state.range(0));
    double cpu = 0;
    double kept = 0;
    for (auto _ : state) {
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
        type(*outer, eventsPerRun, rate);
        while (seen < eventsPerRun && std::chrono::steady_clock::now() - start < 10s)
            std::this_thread::sleep_for(1ms);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += static_cast<double>(threadCpuNs("bench reader") - before);
        kept += seen;
        done = true;
        reader.join();
    }
    const double events = static_cast<double>(eventsPerRun) * static_cast<double>(state.iterations());
    baselineCpuNsPerEvent[rate] = cpu / events;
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

void RecorderKeepsRawEvents(benchmark::State& state)
{
    auto outer = Outer::open(state);
    if (!outer)
        return;
    const int rate = static_cast<int>(state.range(0));
    double cpu = 0;
    double kept = 0;
    for (auto _ : state) {
        InputRecorder recorder;
        recorder.setOwnWindows({.front = false});
        recorder.start({.keyboard = true, .moves = true}, MacroDocument{}, [](const std::string&) {});
        const std::int64_t before = threadCpuNs("Keyloom input");
        const auto start = std::chrono::steady_clock::now();
        type(*outer, eventsPerRun, rate);
        std::size_t steps = 0;
        while (steps < eventsPerRun && std::chrono::steady_clock::now() - start < 10s) {
            steps += recorder.drain().size();
            std::this_thread::sleep_for(1ms);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += static_cast<double>(threadCpuNs("Keyloom input") - before);
        steps += recorder.stop().size();
        kept += static_cast<double>(steps);
    }
    const double events = static_cast<double>(eventsPerRun) * static_cast<double>(state.iterations());
    state.counters["kept"] = kept / events;
    state.counters["cpu_ns_per_event"] = cpu / events;
    if (baselineCpuNsPerEvent[rate] > 0)
        state.counters["cpu_vs_bare_reader"] = cpu / events / baselineCpuNsPerEvent[rate];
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
