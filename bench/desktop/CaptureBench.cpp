#include "desktop/ScreenImages.h"
#include "desktop/x11/ScreenCapture.h"
#include "desktop/x11/ThreadConnection.h"
#include "bench/Timing.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace Keyloom {
namespace {

using Bench::seconds;

// A full-HD capture (run inside scripts/x11-session, whose screen is 1920 × 1080), against a plain GetImage read
// of the same pixels timed in the same iteration. Target: capture_ms <= 3.
void Capture1920x1080(benchmark::State& state)
{
    X11::Connection* connection = nullptr;
    try {
        connection = &X11::threadConnection();
        ScreenImages::capture({0, 0, 1920, 1080});
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    // The baseline is timed before the loop: its large replies, interleaved, would make the allocator hand
    // fresh pages to every capture.
    double getImageTotal = 0;
    const int getImageRuns = 5;
    for (int i = 0; i < getImageRuns; ++i)
        getImageTotal +=
            seconds([&] { benchmark::DoNotOptimize(X11::readRootPixels(*connection, 0, 0, 1920, 1080, false)); });
    double captureTotal = 0;
    for (auto _ : state) {
        const double t = seconds([&] { benchmark::DoNotOptimize(ScreenImages::capture({0, 0, 1920, 1080})); });
        captureTotal += t;
        state.SetIterationTime(t);
    }
    const double captureMs = 1000 * captureTotal / double(state.iterations());
    const double getImageMs = 1000 * getImageTotal / getImageRuns;
    state.counters["capture_ms"] = captureMs;
    state.counters["getimage_ms"] = getImageMs;
    state.counters["ratio"] = captureMs / getImageMs;
}
BENCHMARK(Capture1920x1080)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
} // namespace Keyloom
