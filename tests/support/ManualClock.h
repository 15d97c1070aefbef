#pragma once

// A Clock that moves only when the test says so: wall time and uptime advance together.

#include "core/Clock.h"

#include <chrono>
#include <mutex>

namespace Keyloom::Test {

class ManualClock final : public Clock
{
public:
    // 2026-01-05 09:00:00 UTC and an uptime of one hour, unless set otherwise.
    ManualClock()
        : m_now(std::chrono::system_clock::time_point(std::chrono::seconds(1'767'603'600))),
          m_uptime(BootClock::time_point(std::chrono::hours(1)))
    {
    }

    std::chrono::system_clock::time_point now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    BootClock::time_point uptime() const override
    {
        std::lock_guard lock(m_mutex);
        return m_uptime;
    }

    void advance(std::chrono::nanoseconds by)
    {
        std::lock_guard lock(m_mutex);
        m_now += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
        m_uptime += by;
    }
    void setNow(std::chrono::system_clock::time_point now)
    {
        std::lock_guard lock(m_mutex);
        m_now = now;
    }

private:
    mutable std::mutex m_mutex;
    std::chrono::system_clock::time_point m_now;
    BootClock::time_point m_uptime;
};

} // namespace Keyloom::Test
