#include "core/PlaybackRun.h"

#include "core/Clock.h"

#include <charconv>
#include <cmath>

namespace Keyloom {

namespace {

constexpr std::chrono::milliseconds pauseStep{20};
constexpr double waitSliceMs = 20.0;
constexpr double pollGapMs = 100.0;

double millisecondsSince(BootClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(BootClock::now() - t0).count();
}

// The whole text as a real; anything else (an unset variable included) is 0.
double coordinate(const Variables& variables, std::string_view name)
{
    auto it = variables.find(name);
    if (it == variables.end() || it->second.empty())
        return 0.0;
    std::string_view text = it->second;
    // from_chars takes no "+"; dropping it must not let a second sign through ("+-5" is no number).
    if (text.front() == '+' && text.size() > 1 && text[1] != '-')
        text.remove_prefix(1);
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return 0.0;
    return value;
}

} // namespace

void PlaybackRun::checkStop() const
{
    if (m_stop.stop_requested())
        throw Cancelled();
}

void PlaybackRun::pause()
{
    if (m_engine.m_paused.load(std::memory_order_acquire))
        m_platform.settle();
    while (m_engine.m_paused.load(std::memory_order_acquire)) {
        std::unique_lock lock(m_engine.m_mutex);
        m_engine.m_wake.wait_for(lock, m_stop, pauseStep,
                                 [this] { return !m_engine.m_paused.load(std::memory_order_acquire); });
        if (m_stop.stop_requested())
            throw Cancelled();
    }
}

void PlaybackRun::holdPointSlowly()
{
    checkStop();
    pause();
    checkStop();
}

void PlaybackRun::sleepFor(std::chrono::nanoseconds duration)
{
    std::unique_lock lock(m_engine.m_mutex);
    m_engine.m_wake.wait_for(lock, m_stop, duration, [] { return false; });
    if (m_stop.stop_requested())
        throw Cancelled();
}

void PlaybackRun::pausableWait(double ms)
{
    if (ms > 0)
        m_platform.settle();
    double remaining = ms;
    while (remaining > 0) {
        holdPoint();
        const BootClock::time_point t0 = BootClock::now();
        const double slice = remaining < waitSliceMs ? remaining : waitSliceMs;
        sleepFor(std::chrono::nanoseconds(static_cast<std::int64_t>(slice * 1'000'000.0)));
        // Measured, so oversleeping does not add up; paused time lies outside the measured spans.
        remaining -= millisecondsSince(t0);
    }
}

void PlaybackRun::breakpointStop(std::int64_t index)
{
    {
        std::lock_guard lock(m_engine.m_mutex);
        m_engine.m_paused.store(true, std::memory_order_release);
    }
    report(index, "Breakpoint \u00b7 resume to continue", true);
    holdPoint();
}

void PlaybackRun::waitStep(const MacroStep& copy)
{
    checkStop();
    const auto timeoutMs = static_cast<double>(copy.timeoutMs);
    double total = 0.0;
    for (;;) {
        pause();
        checkStop();
        const BootClock::time_point t0 = BootClock::now();
        CheckResult result = m_platform.check(copy, m_stop);
        const double d = millisecondsSince(t0);
        holdPoint();
        if (result.matched) {
            merge(result.values);
            if (copy.kind == StepKind::WaitImage && copy.clickFoundImage)
                clickFoundImage();
            return;
        }
        if (total + d >= timeoutMs)
            throw MacroError(std::string(title(copy.kind)) + " timed out after " + std::to_string(copy.timeoutMs) +
                             " ms.");
        const double gap = std::min(timeoutMs - (total + d), pollGapMs);
        pausableWait(gap);
        holdPoint();
        total += d + gap;
    }
}

void PlaybackRun::clickFoundImage()
{
    MacroStep click;
    click.kind = StepKind::MouseDown;
    click.x = coordinate(m_variables, "image.x");
    click.y = coordinate(m_variables, "image.y");
    m_platform.execute(click, m_stop);
    click.kind = StepKind::MouseUp;
    m_platform.execute(click, m_stop);
}

} // namespace Keyloom
