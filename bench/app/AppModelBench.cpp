#include "app/model/AppModel.h"

#include "app/model/DesktopServices.h"

#include "bench/Timing.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppFakes.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace Keyloom {
namespace {

using Bench::seconds;

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "keyloom_app_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)application;
}

// Median of the paired ratios with their range, and the median of the measured time itself.
void report(benchmark::State& state, const std::vector<double>& own, const std::vector<double>& baseline,
            const char* ratioName, double unitsPerSecond, const char* ownName)
{
    Bench::Paired paired;
    for (std::size_t i = 0; i < own.size(); ++i)
        paired.add(own[i], baseline[i]);
    paired.report(state, ratioName, Bench::Ratio::OwnOverBaseline, "", "");
    state.counters[ownName] = paired.ownMedian() * unitsPerSecond;
}

// The idle tick (clean document, nothing recording, the once-a-second duties every tenth call) against an
// empty slot invoked the same way a timer invokes its slot. Timed in batches of 1,000 calls, the two
// interleaved.
void IdleTick(benchmark::State& state)
{
    ensureApplication();
    Test::TempDir dir;
    Test::AppFakes fakes;
    AppModel model({.dataDirectory = dir.path() / "data", .startServices = true}, fakes.services());
    QObject target;
    int sink = 0;
    constexpr int batch = 1000;
    std::vector<double> own;
    std::vector<double> baseline;
    for (auto _ : state) {
        baseline.push_back(seconds([&] {
            for (int i = 0; i < batch; ++i)
                QMetaObject::invokeMethod(
                    &target, [&] { benchmark::DoNotOptimize(++sink); }, Qt::DirectConnection);
        }));
        const double t = seconds([&] {
            for (int i = 0; i < batch; ++i)
                QMetaObject::invokeMethod(
                    &model, [&] { model.tick(); }, Qt::DirectConnection);
        });
        own.push_back(t);
        state.SetIterationTime(t / batch);
    }
    report(state, own, baseline, "x_empty_slot", 1e3 / batch, "tick_ms");
}
BENCHMARK(IdleTick)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// Building the model on an empty data folder (lock taken, settings absent, timer started) against building
// its services alone. A fresh folder every time, made and removed outside the timing.
void StartUpOnEmptyFolder(benchmark::State& state)
{
    ensureApplication();
    Test::TempDir dir;
    std::vector<double> own;
    std::vector<double> baseline;
    int run = 0;
    for (auto _ : state) {
        const std::filesystem::path folder = dir.path() / std::to_string(run++);
        baseline.push_back(seconds([&] {
            Test::AppFakes fakes;
            benchmark::DoNotOptimize(fakes.services());
        }));
        std::unique_ptr<Test::AppFakes> fakes;
        std::unique_ptr<AppModel> model;
        const double t = seconds([&] {
            fakes = std::make_unique<Test::AppFakes>();
            model = std::make_unique<AppModel>(AppModelOptions{.dataDirectory = folder, .startServices = true},
                                               fakes->services());
        });
        benchmark::DoNotOptimize(model->ownsSession());
        model.reset();
        std::filesystem::remove_all(folder);
        own.push_back(t);
        state.SetIterationTime(t);
    }
    report(state, own, baseline, "x_services_alone", 1e3, "start_ms");
}
BENCHMARK(StartUpOnEmptyFolder)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

// The same with the production ports on the X desktop of $DISPLAY (run inside scripts/x11-session): the model's
// own share, with the shortcuts grabbed and the Escape monitor and session events watching, against creating
// those ports alone.
void StartUpWithDesktopServices(benchmark::State& state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display (scripts/x11-session)");
        return;
    }
    ensureApplication();
    Test::TempDir dir;
    std::vector<double> own;
    std::vector<double> baseline;
    int run = 0;
    for (auto _ : state) {
        const std::filesystem::path folder = dir.path() / std::to_string(run++);
        baseline.push_back(seconds([&] { benchmark::DoNotOptimize(DesktopServices::create()); }));
        std::unique_ptr<AppModel> model;
        const double t = seconds([&] {
            model = std::make_unique<AppModel>(AppModelOptions{.dataDirectory = folder, .startServices = true},
                                               DesktopServices::create());
        });
        model.reset();
        std::filesystem::remove_all(folder);
        own.push_back(t);
        state.SetIterationTime(t);
    }
    report(state, own, baseline, "x_services_alone", 1e3, "start_ms");
}
BENCHMARK(StartUpWithDesktopServices)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
} // namespace Keyloom
