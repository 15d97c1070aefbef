#pragma once

// An AutomationPlatform for tests: it records every call it receives (with the step, the time on the boot
// clock and the pause value) and answers from scripts set per step kind. Without a script, execute returns no
// values and check matches at once. Safe to use from several threads: the engine calls it on its run thread
// while a test pauses or stops from another; scripts run outside the platform's lock, so they may call back
// into the engine.

#include "core/Clock.h"
#include "core/Playback.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Keyloom::Test {

struct PlatformCall
{
    enum class Kind { Execute, Check, ReleaseInputs, SetPaused };
    Kind kind = Kind::Execute;
    MacroStep step;      // execute and check
    bool paused = false; // setPaused
    BootClock::time_point at;
};

class RecordingPlatform : public AutomationPlatform
{
public:
    using ExecuteScript = std::function<Variables(const MacroStep&, std::stop_token)>;
    using CheckScript = std::function<CheckResult(const MacroStep&, std::stop_token)>;

    // Scripts for one kind; a later script for the same kind replaces the earlier one.
    void onExecute(StepKind kind, ExecuteScript script);
    void onCheck(StepKind kind, CheckScript script);

    // Ready-made scripts.
    void returnValues(StepKind kind, Variables values);               // execute answers these values
    void matchAfter(StepKind kind, int polls, Variables values = {}); // checks match from the Nth on (0: never)
    void failWith(StepKind kind, const MacroError& error);            // execute and check throw it
    void blockUntilStopped(StepKind kind);                            // execute and check wait for the stop
    void takeTime(StepKind kind, std::chrono::milliseconds duration, bool matched); // a check that is slow

    Variables execute(const MacroStep& step, std::stop_token stop) override;
    CheckResult check(const MacroStep& step, std::stop_token stop) override;
    void releaseInputs() noexcept override;
    void setPaused(bool paused) override;

    std::vector<PlatformCall> calls() const;
    std::vector<PlatformCall> calls(PlatformCall::Kind kind) const;
    std::size_t count(PlatformCall::Kind kind) const;
    std::vector<StepKind> executedKinds() const;
    std::vector<std::string> executedTexts() const; // `text` of every executed step, in order
    // True when at least one call was made and the last one was releaseInputs.
    bool releasedLast() const;
    void clear();

    // Blocks until a call of `kind` has been made `n` times in all, or the timeout passes; returns whether it was.
    bool waitForCalls(PlatformCall::Kind kind, std::size_t n, std::chrono::milliseconds timeout) const;

private:
    void record(PlatformCall call);
    std::size_t countLocked(PlatformCall::Kind kind) const; // m_mutex held

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recorded;
    std::vector<PlatformCall> m_calls;
    std::map<StepKind, ExecuteScript> m_executeScripts;
    std::map<StepKind, CheckScript> m_checkScripts;
};

} // namespace Keyloom::Test
