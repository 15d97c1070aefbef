#pragma once

// The monotonic clock that keeps counting while the computer sleeps (CLOCK_BOOTTIME), and the small
// interface through which "now" and uptime are injected so tests can advance time instead of sleeping.

#include <chrono>
#include <cstdint>
#include <ctime>

namespace Keyloom {

struct BootClock
{
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept
    {
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
    static std::int64_t nowNs() noexcept { return now().time_since_epoch().count(); }
};

// "Now" (wall clock) and uptime, injectable.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    virtual BootClock::time_point uptime() const = 0;
};

class SystemClock final : public Clock
{
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    BootClock::time_point uptime() const override { return BootClock::now(); }
};

} // namespace Keyloom
