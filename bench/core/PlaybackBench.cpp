// Playback engine speed: interpreted control flow and variables against a plain dispatch loop measured in the
// same run, expansion against plain concatenation, and how far delays and poll gaps overrun on this machine.

#include "core/Clock.h"
#include "core/Limits.h"
#include "core/Playback.h"

#include "bench/Timing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

using namespace Keyloom;

namespace {

// Answers at once and notes when each call arrived.
class TimingPlatform : public AutomationPlatform
{
public:
    Variables execute(const MacroStep&, std::stop_token) override
    {
        note();
        return {};
    }
    CheckResult check(const MacroStep&, std::stop_token) override
    {
        note();
        return {++m_checks % 2 == 0, {}};
    }
    void releaseInputs() noexcept override {}

    std::vector<BootClock::time_point> times;

private:
    void note() { times.push_back(BootClock::now()); }
    int m_checks = 0;
};

MacroStep make(StepKind kind, std::string target = {}, std::string value = {})
{
    MacroStep s;
    s.kind = kind;
    s.target = std::move(target);
    s.value = std::move(value);
    return s;
}

MacroDocument quick(std::vector<MacroStep> steps)
{
    MacroDocument d;
    d.steps = std::move(steps);
    d.playback.startDelayMs = 0;
    d.playback.betweenLoopsMs = 0;
    return d;
}

double seconds(BootClock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The least an interpreter must do per visit: a stop check, a pause check, a count and a dispatch on the kind.
void baseline(const StepList& steps, std::int64_t visits)
{
    std::stop_source source;
    std::stop_token stop = source.get_token();
    std::atomic<bool> paused{false};
    std::int64_t index = 0;
    std::int64_t count = 0;
    std::int64_t sum = 0;
    while (count < visits) {
        if (stop.stop_requested() || paused.load())
            break;
        ++count;
        switch (steps[static_cast<std::size_t>(index)].kind) {
        case StepKind::GoTo:
            index = 0;
            break;
        default:
            sum += steps[static_cast<std::size_t>(index)].count;
            index = (index + 1) % static_cast<std::int64_t>(steps.size());
            break;
        }
    }
    benchmark::DoNotOptimize(sum);
}

void runExpectingLimit(PlaybackEngine& engine, const MacroDocument& d)
{
    try {
        engine.run(d, 0, false, std::nullopt, {}, {});
    } catch (const MacroError&) {
        return;
    }
    std::abort();
}

} // namespace

static void GoToLoopToTheLimit(benchmark::State& state)
{
    auto platform = std::make_shared<TimingPlatform>();
    PlaybackEngine engine(platform);
    const MacroDocument d = quick({make(StepKind::Label, "top"), make(StepKind::GoTo, "top")});
    const Bench::Paired paired = Bench::interleave(
        state, [&] { runExpectingLimit(engine, d); }, [&] { baseline(d.steps, Limits::maxActionsPerPass); });
    paired.report(state, "vs_baseline");
    const double perRun = paired.ownMedian();
    state.counters["visits_per_s"] = static_cast<double>(Limits::maxActionsPerPass) / perRun;
    state.counters["s_per_10M"] = perRun;
    state.counters["vs_target_0.5s"] = perRun / 0.5;
}
BENCHMARK(GoToLoopToTheLimit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

static void VariableLoop(benchmark::State& state)
{
    auto platform = std::make_shared<TimingPlatform>();
    PlaybackEngine engine(platform);
    MacroStep loop = make(StepKind::Loop);
    loop.count = 1'000'000;
    MacroStep test = make(StepKind::IfVariable, "a", "x");
    test.comparison = "Equals";
    const MacroDocument d =
        quick({loop, make(StepKind::SetVariable, "a", "x"), make(StepKind::IncrementVariable, "n", "1"), test,
               make(StepKind::EndIf), make(StepKind::EndLoop)});
    const std::int64_t actions = 1 + 1'000'000 * 5;
    const Bench::Paired paired = Bench::interleave(
        state, [&] { engine.run(d, 0, false, std::nullopt, {}, {}); }, [&] { baseline(d.steps, actions); });
    paired.report(state, "vs_baseline");
    const double perRun = paired.ownMedian();
    state.counters["actions_per_s"] = static_cast<double>(actions) / perRun;
    state.counters["vs_target_5M_per_s"] = (static_cast<double>(actions) / perRun) / 5e6;
}
BENCHMARK(VariableLoop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

static void ExpandThousandReferences(benchmark::State& state)
{
    Variables variables;
    std::string text;
    std::vector<std::string> pieces;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "var" + std::to_string(i);
        variables[name] = "value " + std::to_string(i);
        text += "<${" + name + "}>";
        pieces.push_back(variables[name]);
    }
    // Baseline: the same output built by appending the known pieces.
    const Bench::Paired paired = Bench::interleave(
        state, [&] { benchmark::DoNotOptimize(PlaybackEngine::expand(text, variables)); },
        [&] {
            std::string out;
            for (const auto& p : pieces) {
                out += '<';
                out += p;
                out += '>';
            }
            benchmark::DoNotOptimize(out);
        });
    paired.report(state, "vs_concatenation");
    state.counters["us_per_text"] = paired.ownMedian() * 1e6;
}
BENCHMARK(ExpandThousandReferences)->Unit(benchmark::kMicrosecond)->UseManualTime();

namespace {

void reportOverruns(benchmark::State& state, std::vector<double> overrunsMs)
{
    std::sort(overrunsMs.begin(), overrunsMs.end());
    const auto at = [&](double q) {
        return overrunsMs[std::min(overrunsMs.size() - 1, static_cast<std::size_t>(q * double(overrunsMs.size())))];
    };
    state.counters["median_overrun_ms"] = at(0.5);
    state.counters["p99_overrun_ms"] = at(0.99);
    state.counters["samples"] = static_cast<double>(overrunsMs.size());
}

constexpr int timingSamples = 100;

} // namespace

// A 125 ms step delay at speed 2: how much later than 62.5 ms after the step's report the next step arrives.
static void DelayOverrun(benchmark::State& state)
{
    auto platform = std::make_shared<TimingPlatform>();
    PlaybackEngine engine(platform);
    MacroStep wait = make(StepKind::Delay);
    wait.delayMs = 125;
    MacroDocument d = quick({wait, make(StepKind::TypeText)});
    d.playback.speed = 2.0;
    std::vector<double> overruns;
    for (auto _ : state) {
        for (int i = 0; i < timingSamples; ++i) {
            platform->times.clear();
            BootClock::time_point reported{};
            engine.run(d, 0, false, std::nullopt,
                       [&](const PlaybackProgress& p) {
                           if (p.index == 0)
                               reported = BootClock::now();
                       },
                       {});
            overruns.push_back(seconds(platform->times.at(0) - reported) * 1000.0 - 62.5);
        }
    }
    reportOverruns(state, overruns);
}
BENCHMARK(DelayOverrun)->Unit(benchmark::kMillisecond)->Iterations(1);

// A wait step whose first check fails: how much longer than 100 ms the gap to the second check lasts.
static void WaitGapOverrun(benchmark::State& state)
{
    auto platform = std::make_shared<TimingPlatform>();
    PlaybackEngine engine(platform);
    MacroStep wait = make(StepKind::WaitWindow, "w");
    wait.timeoutMs = 10'000;
    const MacroDocument d = quick({wait});
    std::vector<double> overruns;
    for (auto _ : state) {
        for (int i = 0; i < timingSamples; ++i) {
            platform->times.clear();
            engine.run(d, 0, false, std::nullopt, {}, {});
            overruns.push_back(seconds(platform->times.at(1) - platform->times.at(0)) * 1000.0 - 100.0);
        }
    }
    reportOverruns(state, overruns);
}
BENCHMARK(WaitGapOverrun)->Unit(benchmark::kMillisecond)->Iterations(1);
