// The real program at rest: how often its threads wake and how much CPU they use over 60 s once its window is
// on screen with nothing recording, running, counting down, unsaved or scheduled. Measured from outside through
// /proc, sampled every 100 ms: each voluntary context switch of a thread is one sleep ended by a wake-up; CPU is
// the threads' run time from schedstat (nanoseconds, unlike the 10 ms steps of /proc/PID/stat). A Qt window with text
// and an empty table, started beside it, is measured over the same 60 s as what a resting Qt program costs. Each
// iteration is one fresh start; the figures are medians over the iterations with their range. Needs a desktop: run
// inside scripts/x11-session.

#include "bench/Timing.h"
#include "bench/ui/Launch.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace Keyloom::Bench;

constexpr auto settleTime = std::chrono::seconds(5);
constexpr auto window = std::chrono::seconds(60);

struct Usage
{
    std::int64_t voluntary = 0;
    std::int64_t involuntary = 0;
    std::int64_t cpuNs = 0;
};

// What each thread has used so far, by thread id.
std::map<std::string, Usage> threads(pid_t pid)
{
    std::map<std::string, Usage> result;
    const std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        Usage& usage = result[task.path().filename().string()];
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            std::istringstream fields(line);
            std::string key;
            std::int64_t value = 0;
            fields >> key >> value;
            if (key == "voluntary_ctxt_switches:") {
                usage.voluntary = value;
            } else if (key == "nonvoluntary_ctxt_switches:") {
                usage.involuntary = value;
            }
        }
        std::ifstream schedstat(task.path() / "schedstat");
        schedstat >> usage.cpuNs;
    }
    return result;
}

// Adds up a process's use between samples taken every 100 ms: a thread that ends in between (an idle pool thread
// expiring) keeps what it used up to its last sample, and one that starts counts from its start.
class Meter
{
public:
    explicit Meter(pid_t pid) : m_pid(pid), m_last(threads(pid)) {}

    void sample()
    {
        std::map<std::string, Usage> now = threads(m_pid);
        for (const auto& [tid, usage] : now) {
            const auto before = m_last.find(tid);
            const Usage base = before == m_last.end() ? Usage{} : before->second;
            m_total.voluntary += usage.voluntary - base.voluntary;
            m_total.involuntary += usage.involuntary - base.involuntary;
            m_total.cpuNs += usage.cpuNs - base.cpuNs;
        }
        m_last = std::move(now);
    }
    const Usage& total() const { return m_total; }

private:
    pid_t m_pid;
    std::map<std::string, Usage> m_last;
    Usage m_total;
};

void AtRest(benchmark::State& state)
{
    Connection x;
    const ScratchFolder base("keyloom-idle-bench");
    std::vector<double> wakes;
    std::vector<double> cpu;
    std::vector<double> preempted;
    std::vector<double> baseWakes;
    std::vector<double> baseCpu;
    int run = 0;
    for (auto _ : state) {
        const std::filesystem::path home = base.path / std::to_string(run++);
        std::filesystem::create_directories(home);
        std::unique_ptr<Child> app;
        std::unique_ptr<Child> baseline;
        startToWindow(x, app, program("KEYLOOM_BENCH_APP", KEYLOOM_APP), home);
        startToWindow(x, baseline, KEYLOOM_BARE_WINDOW, home, {"--text-and-table"});
        std::this_thread::sleep_for(settleTime);
        Meter appMeter(app->pid);
        Meter baseMeter(baseline->pid);
        const auto begun = Clock::now();
        while (Clock::now() - begun < window) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            appMeter.sample();
            baseMeter.sample();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
        state.SetIterationTime(seconds);
        const Usage& own = appMeter.total();
        const Usage& base = baseMeter.total();
        wakes.push_back(static_cast<double>(own.voluntary) / seconds);
        preempted.push_back(static_cast<double>(own.involuntary) / seconds);
        cpu.push_back(static_cast<double>(own.cpuNs) / 1e6 * 60.0 / seconds);
        baseWakes.push_back(static_cast<double>(base.voluntary) / seconds);
        baseCpu.push_back(static_cast<double>(base.cpuNs) / 1e6 * 60.0 / seconds);
        app->terminate();
        baseline->terminate();
    }
    const auto report = [&](const char* name, const std::vector<double>& values) {
        state.counters[name] = median(values);
        state.counters[std::string(name) + "_min"] = *std::min_element(values.begin(), values.end());
        state.counters[std::string(name) + "_max"] = *std::max_element(values.begin(), values.end());
    };
    report("wakeups_per_s", wakes);
    report("cpu_ms_per_min", cpu);
    report("preempted_per_s", preempted);
    report("base_wakeups_per_s", baseWakes);
    report("base_cpu_ms_per_min", baseCpu);
}
BENCHMARK(AtRest)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

} // namespace
