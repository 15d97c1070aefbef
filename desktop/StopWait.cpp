#include "desktop/StopWait.h"

#include "core/Models.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace Keyloom {

void throwIfStopped(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw Cancelled();
}

void sleepFor(std::chrono::nanoseconds duration, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::unique_lock lock(mutex);
    for (;;) {
        throwIfStopped(stop);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return;
        const auto slice = std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(20));
        wake.wait_for(lock, stop, slice, [] { return false; });
    }
}

} // namespace Keyloom
