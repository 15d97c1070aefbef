// The model's document operations at 250,000 steps, each against what it must do at least, measured in the
// same run: open against a bounded read plus a validating decode, delete against one encode, undo against one
// decode plus one encode, and a delete while an autosave is writing the document against the same delete with
// no autosave. Baseline and operation alternate within every iteration (their order flips each
// time); the counters give the median of the per-iteration ratios with their lowest and highest.
//
// Run with --benchmark_filter=250k, so that the memory figure is this process's alone: resident memory is
// read from /proc/self/status.

#include "app/model/AppModel.h"
#include "bench/Timing.h"
#include "core/Storage.h"
#include "tests/support/app/AppModelTestAccess.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Keyloom {
namespace {

namespace fs = std::filesystem;
using Bench::seconds;

constexpr std::size_t stepCount = 250'000;

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "keyloom_app_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)application;
}

// Recorded-looking input: moves, clicks and keys with varied positions and delays.
MacroDocument largeDocument()
{
    MacroDocument d;
    d.name = "Large";
    d.steps.reserve(stepCount);
    const StepKind kinds[] = {StepKind::MouseMove, StepKind::MouseDown, StepKind::MouseUp, StepKind::KeyDown,
                              StepKind::KeyUp};
    for (std::size_t i = 0; i < stepCount; ++i) {
        MacroStep s;
        s.kind = kinds[i % 5];
        s.x = static_cast<double>((i * 37) % 1920) + 0.5;
        s.y = static_cast<double>((i * 53) % 1080);
        s.delayMs = static_cast<std::int64_t>(i % 40);
        s.keyCode = static_cast<std::int64_t>(i % 100);
        d.steps.push_back(s);
    }
    return d;
}

// A data folder and a saved 250,000-step macro, shared by the benchmarks.
struct Fixture
{
    fs::path folder;
    fs::path file;

    static const Fixture& get()
    {
        static const Fixture fixture;
        return fixture;
    }
    // The 27 MB macro and the models' data folders go with the benchmark program.
    ~Fixture()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

private:
    Fixture()
    {
        ensureApplication();
        std::string pattern = (fs::temp_directory_path() / "keyloom-app-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make the benchmark's folder");
        }
        folder = pattern;
        file = folder / "large.klom";
        MacroStorage::save(largeDocument(), file, false);
        // The document built for the file is the benchmark's own garbage, not the model's: give it back, so the
        // memory figure holds only what the model keeps.
        ::malloc_trim(0);
    }
};

std::unique_ptr<AppModel> openModel()
{
    const Fixture& fixture = Fixture::get();
    auto model = std::make_unique<AppModel>(
        AppModelOptions{.dataDirectory = fixture.folder / "data", .startServices = false}, Services{});
    if (!model->open(fixture.file)) {
        throw std::runtime_error("cannot open the benchmark macro");
    }
    return model;
}

// Median, lowest and highest of the paired ratios.
void reportRatios(benchmark::State& state, const std::string& name, std::vector<double> ratios)
{
    std::sort(ratios.begin(), ratios.end());
    state.counters[name + "_median"] = ratios[ratios.size() / 2];
    state.counters[name + "_min"] = ratios.front();
    state.counters[name + "_max"] = ratios.back();
}

// Times `own` and `baseline` once each, in the order given by the iteration's parity.
template <typename Own, typename Baseline>
std::pair<double, double> paired(std::int64_t iteration, Own&& own, Baseline&& baseline)
{
    double ownTime = 0;
    double baselineTime = 0;
    if (iteration % 2 == 0) {
        baselineTime = seconds(baseline);
        ownTime = seconds(own);
    } else {
        ownTime = seconds(own);
        baselineTime = seconds(baseline);
    }
    return {ownTime, baselineTime};
}

std::int64_t statusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::stoll(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// The document open and the history as full as its limits let it grow.
void ResidentWithFullHistory250k(benchmark::State& state)
{
    for (auto _ : state) {
        Fixture::get();
        state.counters["before_open_MB"] = static_cast<double>(statusKiB("VmRSS")) * 1024 / 1e6;
        auto model = openModel();
        const std::size_t middle = stepCount / 2;
        model->setSelection(model->document().steps[middle].id);
        std::int64_t bytes = -1;
        for (int i = 0; i < 100 && model->history().pastBytes() != bytes; ++i) {
            bytes = model->history().pastBytes();
            model->breakpoint();
        }
        state.counters["history_snapshots"] = static_cast<double>(model->history().past().size());
        state.counters["history_MiB"] = static_cast<double>(model->history().pastBytes()) / (1 << 20);
        state.counters["resident_MB"] = static_cast<double>(statusKiB("VmRSS")) * 1024 / 1e6;
        state.counters["peak_resident_MB"] = static_cast<double>(statusKiB("VmHWM")) * 1024 / 1e6;
    }
}
BENCHMARK(ResidentWithFullHistory250k)->Iterations(1)->Unit(benchmark::kMillisecond);

void Open250k(benchmark::State& state)
{
    const Fixture& fixture = Fixture::get();
    auto model = openModel();
    MacroDocument decoded = MacroStorage::decode(MacroStorage::readBounded(fixture.file), true);
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto [own, baseline] = paired(
            static_cast<std::int64_t>(ratios.size()), [&] { benchmark::DoNotOptimize(model->open(fixture.file)); },
            [&] { decoded = MacroStorage::decode(MacroStorage::readBounded(fixture.file), true); });
        ratios.push_back(own / baseline);
        state.SetIterationTime(own);
    }
    reportRatios(state, "x_read_decode", ratios);
}
BENCHMARK(Open250k)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

void DeleteMiddleStep250k(benchmark::State& state)
{
    auto model = openModel();
    const Uuid middle = model->document().steps[stepCount / 2].id;
    std::vector<double> ratios;
    for (auto _ : state) {
        model->setSelection(middle);
        const auto [own, baseline] = paired(
            static_cast<std::int64_t>(ratios.size()), [&] { model->deleteStep(); },
            [&] { benchmark::DoNotOptimize(MacroStorage::encode(model->document())); });
        ratios.push_back(own / baseline);
        state.SetIterationTime(own);
        state.PauseTiming();
        model->undo();
        state.ResumeTiming();
    }
    reportRatios(state, "x_encode", ratios);
}
BENCHMARK(DeleteMiddleStep250k)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

void Undo250k(benchmark::State& state)
{
    auto model = openModel();
    model->setSelection(model->document().steps[stepCount / 2].id);
    std::vector<double> ratios;
    for (auto _ : state) {
        state.PauseTiming();
        model->breakpoint();
        const std::string snapshot = model->history().past().back();
        const MacroDocument current = model->document();
        state.ResumeTiming();
        const auto [own, baseline] = paired(
            static_cast<std::int64_t>(ratios.size()), [&] { model->undo(); },
            [&] {
                benchmark::DoNotOptimize(MacroStorage::decode(snapshot, false));
                benchmark::DoNotOptimize(MacroStorage::encode(current));
            });
        ratios.push_back(own / baseline);
        state.SetIterationTime(own);
    }
    reportRatios(state, "x_decode_encode", ratios);
}
BENCHMARK(Undo250k)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

// An autosave's write held open until the benchmark lets it go, so a delete can run while it reads the document.
class HeldAutosave
{
public:
    explicit HeldAutosave(AppModel& model) : m_model(model)
    {
        AppModelTestAccess::setRecoveryWriter(model, [this](const MacroDocument& document, const fs::path&) {
            std::unique_lock lock(m_mutex);
            m_holding = &document;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_release; });
        });
    }
    // Starts an autosave and returns once its write is reading the document.
    const MacroDocument* begin()
    {
        AppModelTestAccess::setDirty(m_model, true);
        m_model.persistRecovery();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_holding != nullptr; });
        return m_holding;
    }
    void end()
    {
        {
            std::lock_guard lock(m_mutex);
            m_release = true;
        }
        m_changed.notify_all();
        QThreadPool::globalInstance()->waitForDone();
        while (AppModelTestAccess::recoveryWriting(m_model)) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
        }
        std::lock_guard lock(m_mutex);
        m_holding = nullptr;
        m_release = false;
    }

private:
    AppModel& m_model;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const MacroDocument* m_holding = nullptr;
    bool m_release = false;
};

// The middle step deleted while an autosave is writing the document, against the same delete with none. Each
// delete is checked to have removed its step (and, during the autosave, to have left the autosave's document
// whole), then undone outside the timing.
void DeleteDuringAutosave250k(benchmark::State& state)
{
    auto model = openModel();
    HeldAutosave autosave(*model);
    const Uuid middle = model->document().steps[stepCount / 2].id;
    auto timedDelete = [&] {
        model->setSelection(middle);
        const double time = seconds([&] { model->deleteStep(); });
        if (model->document().steps.size() != stepCount - 1) {
            state.SkipWithError("the delete removed no step");
        }
        return time;
    };
    auto undo = [&] {
        model->undo();
        if (model->document().steps.size() != stepCount) {
            state.SkipWithError("the undo restored no step");
        }
    };
    auto duringAutosave = [&] {
        const MacroDocument* held = autosave.begin();
        const double time = timedDelete();
        if (held->steps.size() != stepCount || &model->document() == held) {
            state.SkipWithError("the autosave's document changed");
        }
        autosave.end();
        undo();
        return time;
    };
    auto lone = [&] {
        const double time = timedDelete();
        undo();
        return time;
    };
    Bench::Paired paired;
    bool duringFirst = true;
    for (auto _ : state) {
        double during = 0;
        double alone = 0;
        if (duringFirst) {
            during = duringAutosave();
            alone = lone();
        } else {
            alone = lone();
            during = duringAutosave();
        }
        duringFirst = !duringFirst;
        paired.add(during, alone);
        state.SetIterationTime(during);
    }
    paired.report(state, "x_lone_delete", Bench::Ratio::OwnOverBaseline, "ms", "lone_ms");
}
BENCHMARK(DeleteDuringAutosave250k)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

// Only what the main thread does to start an autosave; the write itself runs on the pool and is awaited
// outside the timing.
void AutosaveMainThread250k(benchmark::State& state)
{
    auto model = openModel();
    model->setSelection(model->document().steps[stepCount / 2].id);
    model->breakpoint();
    std::vector<double> times;
    for (auto _ : state) {
        const double own = seconds([&] { model->persistRecovery(); });
        times.push_back(own * 1e3);
        state.SetIterationTime(own);
        state.PauseTiming();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        state.ResumeTiming();
    }
    std::sort(times.begin(), times.end());
    state.counters["main_thread_ms_median"] = times[times.size() / 2];
    state.counters["main_thread_ms_min"] = times.front();
    state.counters["main_thread_ms_max"] = times.back();
}
BENCHMARK(AutosaveMainThread250k)->Iterations(15)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace Keyloom
