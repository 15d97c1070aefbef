// The My macros page with 200 preserved macros: a warm rebuild (names from the cache, one stat per file)
// against the same rebuild that also reads and decodes every preserved file on the main thread, as a page
// without the cache would. Pairs interleaved; the median of the paired ratios with its range, and the warm
// rebuild's own median in milliseconds. Runs offscreen.

#include "app/model/AppModel.h"
#include "app/model/ArchiveNames.h"
#include "app/ui/LibraryView.h"
#include "bench/Timing.h"
#include "core/Storage.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppFakes.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace Keyloom;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void WarmLibraryRebuild(benchmark::State& state)
{
    Test::TempDir dir;
    Test::AppFakes fakes;
    AppModel model({.dataDirectory = dir.path() / "data", .startServices = false}, fakes.services());
    std::filesystem::create_directories(model.directory() / "Recovered");
    MacroDocument macro = Test::document({Test::delay(10), Test::typeText("hello")});
    for (int index = 0; index < 200; ++index) {
        macro.name = "Macro " + std::to_string(index);
        Test::writeFile(model.directory() / "Recovered" / ("m-" + std::to_string(1000 + index) + ".klom"),
                        MacroStorage::encode(macro));
    }
    LibraryView view(model);
    view.resize(1000, 800);
    view.show();
    while (view.archiveNames().reading()) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    std::vector<double> warmMs;
    std::vector<double> ratios;
    int run = 0;
    auto uncached = [&] {
        for (const auto& file : model.archives()) {
            benchmark::DoNotOptimize(MacroStorage::decode(MacroStorage::readBounded(file), false).name);
        }
        view.rebuild();
    };
    for (auto _ : state) {
        double warm = 0;
        double baseline = 0;
        if (run++ % 2 == 0) {
            warm = Bench::seconds([&] { view.rebuild(); });
            baseline = Bench::seconds(uncached);
        } else {
            baseline = Bench::seconds(uncached);
            warm = Bench::seconds([&] { view.rebuild(); });
        }
        // The widgets a rebuild replaced go at the next event-loop turn, as they would in the program.
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.SetIterationTime(warm);
        warmMs.push_back(1000 * warm);
        ratios.push_back(warm / baseline);
    }
    state.counters["warm_ms"] = median(warmMs);
    state.counters["warm_ms_max"] = *std::max_element(warmMs.begin(), warmMs.end());
    state.counters["x_uncached"] = median(ratios);
    state.counters["x_uncached_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["x_uncached_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(WarmLibraryRebuild)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace

// The application lives in main, not in a function's static: a static one is destroyed among the exit handlers,
// after Qt's own globals it still refers to, and the program crashed on the way out.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
