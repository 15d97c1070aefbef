#include "tests/core/PlaybackHarness.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace Keyloom;
using namespace Keyloom::Test;
using Kind = PlatformCall::Kind;
using namespace std::chrono_literals;

namespace {

// No action or check after the last release of held input.
bool releasedAfterLastAction(const std::vector<PlatformCall>& calls)
{
    bool released = false;
    for (const auto& call : calls) {
        if (call.kind == Kind::ReleaseInputs)
            released = true;
        else if (call.kind == Kind::Execute || call.kind == Kind::Check)
            released = false;
    }
    return released;
}

} // namespace

TEST(PlaybackStop, EveryPhaseEndsCancelledAfterReleasingInput)
{
    struct Case
    {
        const char* phase;
        std::function<void(MacroDocument&, Harness&)> setUp;
    };
    const Case cases[] = {
        {"start delay", [](MacroDocument& d, Harness&) { d.playback.startDelayMs = 60'000; }},
        {"step delay", [](MacroDocument& d, Harness&) { d.steps[0].delayMs = 60'000; }},
        {"between passes",
         [](MacroDocument& d, Harness&) {
             d.playback.repetitions = 2;
             d.playback.betweenLoopsMs = 60'000;
         }},
        {"the person's pause",
         [](MacroDocument&, Harness& h) {
             h.onReport = [&h](const PlaybackProgress& p) {
                 if (p.index == 0)
                     h.engine.setPaused(true);
             };
         }},
        {"breakpoint", [](MacroDocument& d, Harness&) { d.steps[0].breakpoint = true; }},
        {"poll gap",
         [](MacroDocument& d, Harness& h) {
             d.steps[0] = waitFor(StepKind::WaitWindow, 60'000);
             h.platform->matchAfter(StepKind::WaitWindow, 0);
         }},
        {"check",
         [](MacroDocument& d, Harness& h) {
             d.steps[0] = waitFor(StepKind::WaitWindow, 60'000);
             h.platform->blockUntilStopped(StepKind::WaitWindow);
         }},
        {"If check",
         [](MacroDocument& d, Harness& h) {
             d.steps = {make(StepKind::IfWindow, "w"), step(StepKind::EndIf)};
             h.platform->blockUntilStopped(StepKind::IfWindow);
         }},
        {"action", [](MacroDocument&, Harness& h) { h.platform->blockUntilStopped(StepKind::TypeText); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        Harness h;
        MacroDocument d = quick({typeText("a")});
        c.setUp(d, h);
        std::stop_source stop;
        std::jthread stopper([&] {
            std::this_thread::sleep_for(30ms);
            stop.request_stop();
        });
        EXPECT_EQ(h.run(d, 0, false, std::nullopt, stop.get_token()), cancelled());
        stopper.join();
        EXPECT_TRUE(releasedAfterLastAction(h.platform->calls()));
        EXPECT_EQ(h.platform->count(Kind::ReleaseInputs), c.phase == std::string("between passes") ? 2u : 1u);
        EXPECT_FALSE(h.engine.running());
        EXPECT_FALSE(h.engine.paused());
    }
}

TEST(PlaybackStop, StopAfterTheLastActionStillCancels)
{
    Harness h;
    std::stop_source stop;
    h.platform->onExecute(StepKind::TypeText, [&](const MacroStep&, std::stop_token) {
        stop.request_stop();
        return Variables{};
    });
    EXPECT_EQ(h.run(quick({typeText("a")}), 0, false, std::nullopt, stop.get_token()), cancelled());
    EXPECT_TRUE(h.platform->releasedLast());
}

// Runs stopped at random moments from another thread: every run ends, with Cancelled or by completing, held
// input is released after the last action, and the engine is idle again.
TEST(PlaybackStop, RandomStopsFromAnotherThread)
{
    Harness h;
    h.platform->matchAfter(StepKind::WaitWindow, 2);
    h.platform->matchAfter(StepKind::IfWindow, 1);
    const std::vector<MacroStep> steps = {
        make(StepKind::SetVariable, "n", "0"),
        loop(3),
        typeText("${n}"),
        delay(1),
        waitFor(StepKind::WaitWindow, 1000),
        make(StepKind::IncrementVariable, "n", "1"),
        make(StepKind::IfWindow, "w"),
        step(StepKind::MouseDown),
        step(StepKind::MouseUp),
        step(StepKind::EndIf),
        step(StepKind::EndLoop),
    };
    MacroDocument d = quick(steps, 2);
    d.playback.betweenLoopsMs = 1;
    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> moment(0, 4000);
    int completed = 0;
    for (int run = 0; run < 1000; ++run) {
        h.platform->clear();
        std::stop_source stop;
        const auto after = std::chrono::microseconds(moment(random));
        std::jthread stopper([&stop, after] {
            std::this_thread::sleep_for(after);
            stop.request_stop();
        });
        Outcome outcome;
        try {
            outcome = h.run(d, 0, false, std::nullopt, stop.get_token());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "run " << run << " threw " << e.what();
        }
        stopper.join();
        ASSERT_TRUE(outcome.ok || outcome.cancelled) << "run " << run << ": " << outcome;
        completed += outcome.ok ? 1 : 0;
        ASSERT_TRUE(h.platform->releasedLast()) << "run " << run;
        ASSERT_FALSE(h.engine.running()) << "run " << run;
    }
    EXPECT_LT(completed, 1000) << "the stops should land inside most runs";
}
