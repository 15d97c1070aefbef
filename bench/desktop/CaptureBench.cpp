#include "desktop/ScreenImages.h"
#include "desktop/x11/ScreenCapture.h"
#include "desktop/x11/ThreadConnection.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace Keyloom {
namespace {

template <typename Work>
double seconds(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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
    // The baseline runs on every tenth iteration only: its large replies would otherwise disturb the
    // allocator and caches the capture reuses.
    double captureTotal = 0, getImageTotal = 0;
    int getImageRuns = 0;
    for (auto _ : state) {
        const double t = seconds([&] { benchmark::DoNotOptimize(ScreenImages::capture({0, 0, 1920, 1080})); });
        captureTotal += t;
        state.SetIterationTime(t);
        if (state.iterations() % 10 == 0) {
            getImageTotal +=
                seconds([&] { benchmark::DoNotOptimize(X11::readRootPixels(*connection, 0, 0, 1920, 1080, false)); });
            ++getImageRuns;
        }
    }
    const double captureMs = 1000 * captureTotal / double(state.iterations());
    const double getImageMs = getImageRuns ? 1000 * getImageTotal / getImageRuns : 0;
    state.counters["capture_ms"] = captureMs;
    state.counters["getimage_ms"] = getImageMs;
    state.counters["ratio"] = getImageMs > 0 ? captureMs / getImageMs : 0;
}
BENCHMARK(Capture1920x1080)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
} // namespace Keyloom
