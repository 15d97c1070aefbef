#include "bench/Timing.h"
#include "desktop/ScreenImages.h"
#include "desktop/x11/ScreenCapture.h"
#include "desktop/x11/ThreadConnection.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace Keyloom {
namespace {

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
    Bench::interleave(
        state,
        [] {
            benchmark::DoNotOptimize(ScreenImages::capture({0, 0, 1920, 1080}));
        },
        [&] { benchmark::DoNotOptimize(X11::readRootPixels(*connection, 0, 0, 1920, 1080, false)); })
        .report(state, "ratio", Bench::Ratio::OwnOverBaseline, "capture_ms", "getimage_ms");
}
BENCHMARK(Capture1920x1080)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
} // namespace Keyloom
