#include "bench/Timing.h"
#include "desktop/ImageMatcher.h"
#include "desktop/ImageSearch.h"
#include "tests/support/ImageReference.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace Keyloom {
namespace {

// A desktop-like picture: a noisy gradient wallpaper, windows with flat title bars and bodies holding lines of
// glyph-like dark strokes, and a task bar with icons. Flat areas make probes pass often, as on real screens.
PixelBuffer syntheticDesktop(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<std::uint8_t> px(std::size_t(width) * std::size_t(height) * 4);
    const auto set = [&](int x, int y, int r, int g, int b) {
        std::uint8_t* p = px.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
        p[0] = std::uint8_t(r), p[1] = std::uint8_t(g), p[2] = std::uint8_t(b), p[3] = 255;
    };
    const auto fill = [&](int x0, int y0, int w, int h, int r, int g, int b) {
        for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x)
                set(x, y, r, g, b);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            set(x, y, 20 + 60 * y / height + uniform(0, 6), 90 + 50 * x / width + uniform(0, 6), 140 + uniform(0, 6));
    const int windows = 8;
    for (int w = 0; w < windows; ++w) {
        const int ww = uniform(width / 5, width / 2), wh = uniform(height / 5, height / 2);
        const int wx = uniform(0, width - ww), wy = uniform(0, height - wh - 40);
        fill(wx, wy, ww, 24, 60 + 10 * w, 60, 90);
        fill(wx, wy + 24, ww, wh - 24, 240, 240, 240);
        for (int line = wy + 36; line + 12 < wy + wh; line += 18)
            for (int gx = wx + 10; gx + 8 < wx + ww - 10; gx += uniform(7, 10)) {
                if (uniform(0, 5) == 0) {
                    gx += 6; // a space between words
                    continue;
                }
                const int strokes = uniform(2, 6);
                for (int s = 0; s < strokes; ++s)
                    fill(gx + uniform(0, 5), line + uniform(0, 8), uniform(1, 2), uniform(2, 5), 30, 30, 30);
            }
    }
    fill(0, height - 40, width, 40, 35, 35, 40);
    for (int icon = 0; icon < width / 48; ++icon)
        fill(8 + icon * 48, height - 32, 24, 24, uniform(0, 255), uniform(0, 255), uniform(0, 255));
    return PixelBuffer(width, height, std::move(px));
}

PixelBuffer cut(const PixelBuffer& image, int x, int y, int width, int height)
{
    std::vector<std::uint8_t> px;
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* start = image.data() + ((std::int64_t(y) + row) * image.width() + x) * 4;
        px.insert(px.end(), start, start + width * 4);
    }
    return PixelBuffer(width, height, std::move(px));
}

struct Case
{
    PixelBuffer pattern;
    PixelBuffer image;
    int tolerance;
};

// found: a piece of the desktop two thirds of the way down; absent: the same place on another desktop.
Case desktopCase(int width, int height, int side, bool found)
{
    const PixelBuffer image = syntheticDesktop(width, height, 7);
    const PixelBuffer source = found ? image : syntheticDesktop(width, height, 8);
    return {cut(source, width * 3 / 5, height * 2 / 3, side, side), image, 8};
}

// A flat image and a flat template that differs only just after its middle probe: every candidate passes the
// probes and costs half a template, until the work limit ends the search.
Case nearUniformCase(int width, int height, int side)
{
    std::vector<std::uint8_t> flat(std::size_t(width) * std::size_t(height) * 4, 128);
    std::vector<std::uint8_t> pattern(std::size_t(side) * std::size_t(side) * 4, 128);
    const std::size_t odd = (std::size_t(side) * std::size_t(side) / 2 + 1) * 4;
    pattern[odd] = 0;
    for (std::size_t i = 3; i < pattern.size(); i += 4)
        pattern[i] = 255;
    return {PixelBuffer(side, side, std::move(pattern)), PixelBuffer(width, height, std::move(flat)), 2};
}

// Each iteration runs the default search, the literal reference and the search on one thread, one after the
// other over the same iterations: speedup is the median of reference over default, x_one_thread the median of
// default over one thread (target <= 1: the default thread choice is never slower). Every outcome must agree
// with the reference, or the figure means nothing.
void runCase(benchmark::State& state, const Case& c)
{
    const auto expected = Keyloom::Test::referenceFind(c.pattern, c.image, c.tolerance);
    Bench::Paired reference, single;
    bool agreed = true;
    const auto check = [&](const ImageSearch::Outcome& outcome) {
        agreed = agreed && outcome.point == expected.point && outcome.work == expected.work;
    };
    for (auto _ : state) {
        const double own = Bench::seconds([&] { check(ImageSearch::search(c.pattern, c.image, c.tolerance, {})); });
        state.SetIterationTime(own);
        reference.add(own, Bench::seconds([&] {
                          benchmark::DoNotOptimize(Keyloom::Test::referenceFind(c.pattern, c.image, c.tolerance));
                      }));
        single.add(own, Bench::seconds(
                            [&] { check(ImageSearch::search(c.pattern, c.image, c.tolerance, {}, {.threads = 1})); }));
        if (!agreed) {
            state.SkipWithError("the tuned search disagrees with the reference");
            return;
        }
    }
    reference.report(state, "speedup", Bench::Ratio::BaselineOverOwn, "find_ms", "reference_ms");
    single.report(state, "x_one_thread", Bench::Ratio::OwnOverBaseline, "", "one_thread_ms");
    state.counters["work_M"] = double(expected.work) / 1e6;
    state.counters["found"] = expected.point ? 1 : 0;
}

void Desktop(benchmark::State& state)
{
    static std::map<std::vector<std::int64_t>, Case> cases;
    const std::vector<std::int64_t> key{state.range(0), state.range(1), state.range(2), state.range(3)};
    auto it = cases.find(key);
    if (it == cases.end())
        it = cases.emplace(key, desktopCase(int(key[0]), int(key[1]), int(key[2]), key[3] != 0)).first;
    runCase(state, it->second);
}
// width, height, template side, found (1) or absent (0); targets: speedup >= 10, 1080p find_ms <= 5.
BENCHMARK(Desktop)
    ->ArgNames({"w", "h", "side", "found"})
    ->ArgsProduct({{1920}, {1080}, {32, 64}, {1, 0}})
    ->ArgsProduct({{3840}, {2160}, {32, 64}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(25);

void NearUniform(benchmark::State& state)
{
    static std::map<std::int64_t, Case> cases;
    auto it = cases.find(state.range(0));
    if (it == cases.end())
        it = cases.emplace(state.range(0), nearUniformCase(1920, 1080, int(state.range(0)))).first;
    runCase(state, it->second);
}
// The search ends at the work limit; target: speedup >= 4.
BENCHMARK(NearUniform)
    ->ArgName("side")
    ->Arg(32)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

} // namespace
} // namespace Keyloom
