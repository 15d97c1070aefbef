// Cold start of the real program to its window on screen, against two baselines started the same way in the same
// run (the three interleaved in a rotating order, each figure the median of the paired ratios with its range): a
// bare Qt window, and a Qt window with text and an empty table view, which loads the fonts and the item-view
// code the program cannot do without. Also the time an idle program takes to end after SIGTERM. Needs a desktop:
// run inside scripts/x11-session.

#include "bench/Timing.h"
#include "bench/ui/Launch.h"

#include <benchmark/benchmark.h>

#include <array>
#include <functional>

namespace {

using namespace Keyloom::Bench;

void ColdStartAndIdleQuit(benchmark::State& state)
{
    Connection x;
    const ScratchFolder base("keyloom-ui-bench");
    std::vector<double> bareRatios;
    std::vector<double> tableRatios;
    std::vector<double> appMs;
    std::vector<double> bareMs;
    std::vector<double> tableMs;
    std::vector<double> quitMs;
    int run = 0;
    for (auto _ : state) {
        // A fresh data folder each time: a cold start of a first launch.
        const std::filesystem::path home = base.path / std::to_string(run);
        std::filesystem::create_directories(home);
        double appSeconds = 0;
        double bareSeconds = 0;
        double tableSeconds = 0;
        const std::array<std::function<void()>, 3> starts{
            [&] {
                std::unique_ptr<Child> app;
                appSeconds = startToWindow(x, app, program("KEYLOOM_BENCH_APP", KEYLOOM_APP), home);
                quitMs.push_back(1000 * app->terminate());
            },
            [&] {
                std::unique_ptr<Child> bare;
                bareSeconds = startToWindow(x, bare, KEYLOOM_BARE_WINDOW, home);
                bare->terminate();
            },
            [&] {
                std::unique_ptr<Child> table;
                tableSeconds = startToWindow(x, table, KEYLOOM_BARE_WINDOW, home, {"--text-and-table"});
                table->terminate();
            },
        };
        for (std::size_t i = 0; i < starts.size(); ++i) {
            starts[(i + static_cast<std::size_t>(run)) % starts.size()]();
        }
        ++run;
        state.SetIterationTime(appSeconds);
        appMs.push_back(1000 * appSeconds);
        bareMs.push_back(1000 * bareSeconds);
        tableMs.push_back(1000 * tableSeconds);
        bareRatios.push_back(appSeconds / bareSeconds);
        tableRatios.push_back(appSeconds / tableSeconds);
    }
    state.counters["start_ms"] = median(appMs);
    state.counters["bare_ms"] = median(bareMs);
    state.counters["text_table_ms"] = median(tableMs);
    state.counters["x_bare"] = median(bareRatios);
    state.counters["x_bare_min"] = *std::min_element(bareRatios.begin(), bareRatios.end());
    state.counters["x_bare_max"] = *std::max_element(bareRatios.begin(), bareRatios.end());
    state.counters["x_text_table"] = median(tableRatios);
    state.counters["x_text_table_min"] = *std::min_element(tableRatios.begin(), tableRatios.end());
    state.counters["x_text_table_max"] = *std::max_element(tableRatios.begin(), tableRatios.end());
    state.counters["quit_ms"] = median(quitMs);
    state.counters["quit_ms_max"] = *std::max_element(quitMs.begin(), quitMs.end());
}
BENCHMARK(ColdStartAndIdleQuit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

} // namespace
