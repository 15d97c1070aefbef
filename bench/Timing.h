#pragma once

// The one timing rule of the benchmarks: the measured code and its baseline run interleaved (A B A B …) over the
// same number of repetitions, and the figure reported is the median of the paired ratios with their minimum and
// maximum beside it. A load spike then hits one pair, not a whole side, and shows up in the range instead of
// moving the median.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace Keyloom::Bench {

template <typename Work>
double seconds(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Which way a ratio is stated: the measured time over the baseline's ("x_…", smaller is better) or the
// baseline's over the measured ("speed-up", larger is better).
enum class Ratio { OwnOverBaseline, BaselineOverOwn };

// Times of the measured code and one baseline, taken in pairs.
class Paired
{
public:
    void add(double ownSeconds, double baselineSeconds)
    {
        m_own.push_back(ownSeconds);
        m_baseline.push_back(baselineSeconds);
    }

    // One pair: the measured code, then the baseline. Returns the measured time.
    template <typename Own, typename Baseline>
    double time(Own&& own, Baseline&& baseline)
    {
        const double ownSeconds = seconds(own);
        add(ownSeconds, seconds(baseline));
        return ownSeconds;
    }

    std::size_t size() const { return m_own.size(); }
    double ownMedian() const { return median(m_own); }
    double baselineMedian() const { return median(m_baseline); }

    std::vector<double> ratios(Ratio direction = Ratio::OwnOverBaseline) const
    {
        std::vector<double> out;
        out.reserve(m_own.size());
        for (std::size_t i = 0; i < m_own.size(); ++i)
            out.push_back(direction == Ratio::OwnOverBaseline ? m_own[i] / m_baseline[i] : m_baseline[i] / m_own[i]);
        return out;
    }

    // Counters <name> (median of the paired ratios), <name>_min and <name>_max, and the median milliseconds of
    // each side as <ownMs> and <baselineMs> (left out when empty).
    void report(benchmark::State& state, const std::string& name, Ratio direction = Ratio::OwnOverBaseline,
                const std::string& ownMs = "ms", const std::string& baselineMs = "baseline_ms") const
    {
        if (m_own.empty())
            return;
        const std::vector<double> r = ratios(direction);
        state.counters[name] = median(r);
        state.counters[name + "_min"] = *std::min_element(r.begin(), r.end());
        state.counters[name + "_max"] = *std::max_element(r.begin(), r.end());
        if (!ownMs.empty())
            state.counters[ownMs] = 1000 * ownMedian();
        if (!baselineMs.empty())
            state.counters[baselineMs] = 1000 * baselineMedian();
    }

private:
    std::vector<double> m_own;
    std::vector<double> m_baseline;
};

// One pair per iteration of the benchmark loop; the iteration's time is the measured side's, so the benchmark
// must be declared with UseManualTime().
template <typename Own, typename Baseline>
Paired interleave(benchmark::State& state, Own&& own, Baseline&& baseline)
{
    Paired paired;
    for (auto _ : state)
        state.SetIterationTime(paired.time(own, baseline));
    return paired;
}

} // namespace Keyloom::Bench
