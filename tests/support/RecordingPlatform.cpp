#include "tests/support/RecordingPlatform.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace Keyloom::Test {

namespace {

// Sleeps until the stop is requested, then fails as a cancelled platform operation does.
[[noreturn]] void waitForStop(std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait(lock, stop, [] { return false; });
    throw Cancelled();
}

} // namespace

void RecordingPlatform::onExecute(StepKind kind, ExecuteScript script)
{
    std::lock_guard lock(m_mutex);
    m_executeScripts[kind] = std::move(script);
}

void RecordingPlatform::onCheck(StepKind kind, CheckScript script)
{
    std::lock_guard lock(m_mutex);
    m_checkScripts[kind] = std::move(script);
}

void RecordingPlatform::returnValues(StepKind kind, Variables values)
{
    onExecute(kind, [values = std::move(values)](const MacroStep&, std::stop_token) { return values; });
}

void RecordingPlatform::matchAfter(StepKind kind, int polls, Variables values)
{
    auto seen = std::make_shared<std::atomic<int>>(0);
    onCheck(kind, [seen, polls, values = std::move(values)](const MacroStep&, std::stop_token) {
        const int n = ++*seen;
        if (polls > 0 && n >= polls)
            return CheckResult{true, values};
        return CheckResult{false, {}};
    });
}

void RecordingPlatform::failWith(StepKind kind, const MacroError& error)
{
    onExecute(kind, [error](const MacroStep&, std::stop_token) -> Variables { throw error; });
    onCheck(kind, [error](const MacroStep&, std::stop_token) -> CheckResult { throw error; });
}

void RecordingPlatform::blockUntilStopped(StepKind kind)
{
    onExecute(kind, [](const MacroStep&, std::stop_token stop) -> Variables { waitForStop(stop); });
    onCheck(kind, [](const MacroStep&, std::stop_token stop) -> CheckResult { waitForStop(stop); });
}

void RecordingPlatform::takeTime(StepKind kind, std::chrono::milliseconds duration, bool matched)
{
    onCheck(kind, [duration, matched](const MacroStep&, std::stop_token) {
        std::this_thread::sleep_for(duration);
        return CheckResult{matched, {}};
    });
}

void RecordingPlatform::record(PlatformCall call)
{
    call.at = BootClock::now();
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    m_recorded.notify_all();
}

Variables RecordingPlatform::execute(const MacroStep& step, std::stop_token stop)
{
    record({PlatformCall::Kind::Execute, step, false, {}});
    ExecuteScript script;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_executeScripts.find(step.kind); it != m_executeScripts.end())
            script = it->second;
    }
    return script ? script(step, stop) : Variables{};
}

CheckResult RecordingPlatform::check(const MacroStep& step, std::stop_token stop)
{
    record({PlatformCall::Kind::Check, step, false, {}});
    CheckScript script;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_checkScripts.find(step.kind); it != m_checkScripts.end())
            script = it->second;
    }
    return script ? script(step, stop) : CheckResult{true, {}};
}

void RecordingPlatform::releaseInputs() noexcept
{
    record({PlatformCall::Kind::ReleaseInputs, MacroStep{}, false, {}});
}

void RecordingPlatform::setPaused(bool paused)
{
    record({PlatformCall::Kind::SetPaused, MacroStep{}, paused, {}});
}

std::vector<PlatformCall> RecordingPlatform::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<PlatformCall> RecordingPlatform::calls(PlatformCall::Kind kind) const
{
    std::lock_guard lock(m_mutex);
    std::vector<PlatformCall> out;
    for (const auto& call : m_calls)
        if (call.kind == kind)
            out.push_back(call);
    return out;
}

std::size_t RecordingPlatform::countLocked(PlatformCall::Kind kind) const
{
    return static_cast<std::size_t>(
        std::count_if(m_calls.begin(), m_calls.end(), [kind](const PlatformCall& call) { return call.kind == kind; }));
}

std::size_t RecordingPlatform::count(PlatformCall::Kind kind) const
{
    std::lock_guard lock(m_mutex);
    return countLocked(kind);
}

std::vector<StepKind> RecordingPlatform::executedKinds() const
{
    std::vector<StepKind> out;
    for (const auto& call : calls(PlatformCall::Kind::Execute))
        out.push_back(call.step.kind);
    return out;
}

std::vector<std::string> RecordingPlatform::executedTexts() const
{
    std::vector<std::string> out;
    for (const auto& call : calls(PlatformCall::Kind::Execute))
        out.push_back(call.step.text);
    return out;
}

bool RecordingPlatform::releasedLast() const
{
    std::lock_guard lock(m_mutex);
    return !m_calls.empty() && m_calls.back().kind == PlatformCall::Kind::ReleaseInputs;
}

void RecordingPlatform::clear()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

bool RecordingPlatform::waitForCalls(PlatformCall::Kind kind, std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_recorded.wait_for(lock, timeout, [&] { return countLocked(kind) >= n; });
}

} // namespace Keyloom::Test
