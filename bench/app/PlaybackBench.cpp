// The application model's playback and recording paths at the document limit, each against a baseline timed
// in the same iteration (the order of the two alternates), reported as the median of the paired ratios with
// their range.
//
// - Play admission (validate, executable, the desktop checks, the run's thread) against validation alone.
// - Draining 200 recorded steps into a 249,000-step document, against copying the 200 steps.
// - The first ten ticks of a recording into a 247,000-step document as opened from a file, each draining 200
//   steps while autosaves write the document, against copying the 200 steps: the longest tick is the stall
//   (the ten stay below the 249,840-step limit).
// - The 10-million-action Label / Set / Go to loop played through the model (progress mailbox, main-thread
//   deliveries) against the engine playing it with no progress callback.
// - Peak resident memory while recording into a 249,000-step document with autosave, against the memory the
//   document itself takes.

#include "app/model/AppModel.h"
#include "bench/Timing.h"
#include "core/Storage.h"
#include "core/Validation.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppFakes.h"
#include "tests/support/app/AppModelTestAccess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace Keyloom {
namespace {

using namespace std::chrono_literals;
using Bench::seconds;

// The model needs an event loop for its hand-overs; the other benchmarks of this executable may have made one.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "keyloom_app_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)application;
}

// The median and range of the paired ratios, as counters.
void reportRatios(benchmark::State& state, std::vector<double> ratios, const char* name)
{
    if (ratios.empty()) {
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    state.counters[std::string(name) + "_median"] = median;
    state.counters[std::string(name) + "_min"] = ratios.front();
    state.counters[std::string(name) + "_max"] = ratios.back();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void runEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
}

template <typename Done>
void settleUntil(Done&& done)
{
    while (!done()) {
        runEvents();
        std::this_thread::yield();
    }
}

std::int64_t statusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stoll(line.substr(prefix.size()));
        }
    }
    return 0;
}

// Lets the high-water mark start again from what is resident now.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A recording's worth of steps: moves, clicks and keys with their delays, as the recorder makes them.
MacroDocument recorded(std::size_t count)
{
    MacroDocument document;
    document.playback.startDelayMs = 60'000; // a run waits here until it is stopped
    document.keyboardLayout = "evdev/pc105/us/";
    document.displays = Test::FakeDesktopInfo::Table{}.displays;
    document.steps.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        MacroStep s;
        switch (i % 4) {
        case 0:
            s.kind = StepKind::MouseMove;
            break;
        case 1:
            s.kind = StepKind::MouseDown;
            break;
        case 2:
            s.kind = StepKind::MouseUp;
            break;
        default:
            s.kind = i % 8 == 3 ? StepKind::KeyDown : StepKind::KeyUp;
            s.keyCode = 0;
            break;
        }
        s.x = static_cast<double>(i % 1920);
        s.y = static_cast<double>(i % 1080);
        s.delayMs = static_cast<std::int64_t>(i % 40);
        document.steps.push_back(std::move(s));
    }
    return document;
}

struct Model
{
    Test::TempDir dir;
    Test::AppFakes fakes;
    std::unique_ptr<AppModel> model;

    explicit Model(bool realClock = false)
    {
        ensureApplication();
        Services services = fakes.services();
        if (realClock) {
            services.clock = std::make_shared<SystemClock>();
        }
        model = std::make_unique<AppModel>(
            AppModelOptions{.dataDirectory = dir.path() / "data", .startServices = false}, services);
    }
};

void PlayAdmission250000Steps(benchmark::State& state)
{
    Model m;
    AppModel& model = *m.model;
    AppModelTestAccess::setDocument(model, recorded(250'000));
    std::vector<double> ratios;
    double admitTotal = 0;
    double validateTotal = 0;
    bool admitFirst = true;
    for (auto _ : state) {
        double admit = 0;
        double validate = 0;
        auto timeAdmission = [&] {
            admit = seconds([&] { model.play({}); });
            if (!model.playing()) {
                state.SkipWithError(model.status().c_str());
            }
            // Not timed: the run waits in its start delay until stopped, then hands its ending back.
            model.stop(AppModel::stoppedByUser);
            settleUntil([&] { return !model.playing(); });
        };
        auto timeValidation = [&] {
            validate = seconds([&] { benchmark::DoNotOptimize(MacroValidator::validate(model.document())); });
        };
        if (admitFirst) {
            timeAdmission();
            timeValidation();
        } else {
            timeValidation();
            timeAdmission();
        }
        admitFirst = !admitFirst;
        state.SetIterationTime(admit);
        admitTotal += admit;
        validateTotal += validate;
        ratios.push_back(admit / validate);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["admit_ms"] = 1000 * admitTotal / n;
    state.counters["validate_ms"] = 1000 * validateTotal / n;
    reportRatios(state, ratios, "x_validate"); // target <= 1.5
}
BENCHMARK(PlayAdmission250000Steps)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(41);

void Drain200Into249000Steps(benchmark::State& state)
{
    Model m;
    AppModel& model = *m.model;
    AppModelTestAccess::setDocument(model, recorded(249'000));
    model.toggleRecord();
    settleUntil([&] { return model.recording(); });
    const std::vector<MacroStep> batch = recorded(200).steps.toVector();
    std::vector<double> ratios;
    std::vector<double> drains;
    bool drainFirst = true;
    for (auto _ : state) {
        if (model.document().steps.size() + 200 >= 249'840) {
            // Start over below the limit, outside the timing.
            state.PauseTiming();
            model.stop(AppModel::stoppedByUser);
            AppModelTestAccess::setDocument(model, recorded(249'000));
            model.toggleRecord();
            settleUntil([&] { return model.recording(); });
            state.ResumeTiming();
        }
        m.fakes.recorder->queue(batch);
        double drain = 0;
        double copy = 0;
        auto timeDrain = [&] { drain = seconds([&] { AppModelTestAccess::drainRecording(model); }); };
        auto timeCopy = [&] {
            copy = seconds([&] {
                std::vector<MacroStep> copied(batch);
                benchmark::DoNotOptimize(copied.data());
            });
        };
        if (drainFirst) {
            timeDrain();
            timeCopy();
        } else {
            timeCopy();
            timeDrain();
        }
        drainFirst = !drainFirst;
        state.SetIterationTime(drain);
        drains.push_back(drain);
        ratios.push_back(drain / copy);
    }
    model.stop(AppModel::stoppedByUser);
    state.counters["drain_median_ms"] = 1000 * median(drains); // target <= 2
    state.counters["drain_max_ms"] = 1000 * *std::max_element(drains.begin(), drains.end());
    reportRatios(state, ratios, "x_copy200");
}
BENCHMARK(Drain200Into249000Steps)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(400);

// A 247,000-step document as opening a file leaves it: decoded, its steps just as many as it holds.
const MacroDocument& opened247000()
{
    static const MacroDocument document = MacroStorage::decode(MacroStorage::encode(recorded(247'000)), false);
    return document;
}

void FirstTicksOfARecordingWithAutosave247000Steps(benchmark::State& state)
{
    const MacroDocument& opened = opened247000();
    const MacroDocument batchSource = recorded(200);
    const std::vector<MacroStep> batch(batchSource.steps.begin(), batchSource.steps.end());
    constexpr int ticks = 10;
    Bench::Paired paired;
    std::vector<double> longest;
    double overFive = 0;
    double waited = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto m = std::make_unique<Model>();
        AppModel& model = *m->model;
        AppModelTestAccess::setDocument(model, opened);
        model.toggleRecord();
        settleUntil([&] { return model.recording(); });
        state.ResumeTiming();
        double worst = 0;
        for (int i = 0; i < ticks; ++i) {
            m->fakes.recorder->queue(batch);
            m->fakes.clock->advance(1s);
            const std::size_t before = model.document().steps.size();
            double tick = 0;
            double copy = 0;
            auto timeTick = [&] { tick = seconds([&] { model.tick(); }); };
            auto timeCopy = [&] {
                copy = seconds([&] {
                    std::vector<MacroStep> copied(batch);
                    benchmark::DoNotOptimize(copied.data());
                });
            };
            if (i % 2 == 0) {
                timeTick();
                timeCopy();
            } else {
                timeCopy();
                timeTick();
            }
            // A tick that leaves the captured steps in the recorder did not do the work it is timed for.
            waited += model.document().steps.size() == before + batch.size() ? 0 : 1;
            paired.add(tick, copy);
            worst = std::max(worst, tick);
            overFive += tick > 0.005 ? 1 : 0;
            runEvents();
        }
        longest.push_back(worst);
        state.SetIterationTime(worst);
        state.PauseTiming();
        model.stop(AppModel::stoppedByUser);
        QThreadPool::globalInstance()->waitForDone();
        runEvents();
        m.reset();
        state.ResumeTiming();
    }
    paired.report(state, "x_copy200", Bench::Ratio::OwnOverBaseline, "tick_median_ms", "");
    state.counters["longest_tick_median_ms"] = 1000 * median(longest); // target <= 5
    state.counters["longest_tick_max_ms"] = 1000 * *std::max_element(longest.begin(), longest.end());
    state.counters["ticks_over_5ms"] = overFive;
    state.counters["ticks_without_drain"] = waited; // target 0
}
BENCHMARK(FirstTicksOfARecordingWithAutosave247000Steps)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

MacroDocument goToLoop()
{
    MacroStep label;
    label.kind = StepKind::Label;
    label.target = "top";
    MacroStep set;
    set.kind = StepKind::SetVariable;
    set.target = "x";
    set.value = "1";
    MacroStep jump;
    jump.kind = StepKind::GoTo;
    jump.target = "top";
    MacroDocument document = Test::document({label, set, jump});
    document.playback.startDelayMs = 0;
    return document;
}

// The run ends at the 10-million-action limit of a pass, through the model or straight on the engine.
void ProgressCostGoTo10M(benchmark::State& state)
{
    Model m;
    AppModel& model = *m.model;
    const MacroDocument document = goToLoop();
    AppModelTestAccess::setDocument(model, document);
    PlaybackEngine bare(m.fakes.automation);
    std::vector<double> ratios;
    bool modelFirst = true;
    for (auto _ : state) {
        double throughModel = 0;
        double withoutProgress = 0;
        auto timeModel = [&] {
            // The main thread waits in its event loop, as the application's does, rather than spinning.
            QEventLoop loop;
            QObject::connect(&model, &AppModel::playingChanged, &loop, [&] {
                if (!model.playing()) {
                    loop.quit();
                }
            });
            throughModel = seconds([&] {
                model.play({});
                if (model.playing()) {
                    loop.exec();
                }
            });
        };
        auto timeBare = [&] {
            withoutProgress = seconds([&] {
                try {
                    bare.run(document, 0, false, std::nullopt, {}, {});
                } catch (const MacroError&) {
                    // The action limit of the pass: the expected end.
                }
            });
        };
        if (modelFirst) {
            timeModel();
            timeBare();
        } else {
            timeBare();
            timeModel();
        }
        modelFirst = !modelFirst;
        state.SetIterationTime(throughModel);
        ratios.push_back(throughModel / withoutProgress);
    }
    state.counters["ended_with"] = model.state() == "Needs attention" ? 1 : 0;
    reportRatios(state, ratios, "x_no_progress"); // target <= 2
}
BENCHMARK(ProgressCostGoTo10M)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

// Records from 249,000 steps up to the limit, 20 steps a tick, with an autosave started every third tick (the
// clock moves a second a tick), and notes the process's peak resident memory, and the model's share of it
// against the memory the document itself takes.
void RecordingPeakMemory249000Steps(benchmark::State& state)
{
    std::vector<double> peaks;
    std::vector<double> growth;
    std::vector<double> documents;
    std::vector<double> ratios;
    for (auto _ : state) {
        state.PauseTiming();
        QThreadPool::globalInstance()->waitForDone();
        runEvents();
        // The previous iteration's steps, freed into the heap, would otherwise hold the next document's pages.
        ::malloc_trim(0);
        const std::int64_t before = statusKiB("VmRSS");
        auto m = std::make_unique<Model>();
        AppModel& model = *m->model;
        AppModelTestAccess::setDocument(model, recorded(249'000));
        const std::int64_t withDocument = statusKiB("VmRSS");
        resetPeak();
        state.ResumeTiming();

        model.toggleRecord();
        settleUntil([&] { return model.recording(); });
        const std::vector<MacroStep> batch = recorded(20).steps.toVector();
        while (model.recording()) {
            m->fakes.recorder->queue(batch);
            m->fakes.clock->advance(1s);
            model.tick();
            runEvents();
        }
        QThreadPool::globalInstance()->waitForDone();
        runEvents();
        const std::int64_t peak = statusKiB("VmHWM");
        const double peakMiB = static_cast<double>(peak) / 1024;
        const double documentMiB = static_cast<double>(withDocument - before) / 1024;
        peaks.push_back(peakMiB);
        growth.push_back(static_cast<double>(peak - withDocument) / 1024);
        documents.push_back(documentMiB);
        ratios.push_back(static_cast<double>(peak - before) / 1024 / documentMiB);
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    // The whole process's high-water mark while recording, the document included.
    state.counters["peak_median_MiB"] = median(peaks); // target <= 450
    state.counters["peak_max_MiB"] = *std::max_element(peaks.begin(), peaks.end());
    state.counters["document_MiB"] = median(documents);
    state.counters["growth_median_MiB"] = median(growth);
    reportRatios(state, ratios, "x_document");
}
BENCHMARK(RecordingPeakMemory249000Steps)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace Keyloom
