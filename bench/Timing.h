#pragma once

// Wall time of one piece of work, for benchmarks that time a baseline beside the measured code in each
// iteration and report the ratio.

#include <chrono>

namespace Keyloom::Bench {

template <typename Work>
double seconds(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace Keyloom::Bench
