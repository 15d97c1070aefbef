#include "tests/core/PlaybackHarness.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Keyloom;
using namespace Keyloom::Test;
using Kind = PlatformCall::Kind;
using namespace std::chrono_literals;

namespace {

MacroStep findImage(bool click)
{
    MacroStep s = waitFor(StepKind::WaitImage, 1000);
    s.width = s.height = 10;
    s.clickFoundImage = click;
    return s;
}

// Resumes the engine from another thread after `after`.
std::jthread resumeLater(PlaybackEngine& engine, std::chrono::milliseconds after)
{
    return std::jthread([&engine, after] {
        std::this_thread::sleep_for(after);
        engine.setPaused(false);
    });
}

} // namespace

TEST(PlaybackWaits, TimeOutMessagesAndPollCount)
{
    struct Case
    {
        StepKind kind;
        std::int64_t timeoutMs;
        std::size_t checks;
        std::string message;
    };
    const Case cases[] = {
        {StepKind::WaitWindow, 180, 3, "Wait for window timed out after 180 ms."}, // at 0, 100 and 180 ms
        {StepKind::WaitPixel, 250, 4, "Wait for pixel timed out after 250 ms."},   // at 0, 100, 200 and 250 ms
        {StepKind::WaitImage, 150, 3, "Find image timed out after 150 ms."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        MacroStep s = waitFor(c.kind, c.timeoutMs);
        s.width = s.height = 10;
        Harness h;
        h.platform->matchAfter(c.kind, 0);
        EXPECT_EQ(h.run(quick({s})), failure(c.message));
        const auto checks = h.platform->calls(Kind::Check);
        ASSERT_EQ(checks.size(), c.checks);
        for (std::size_t i = 1; i < checks.size(); ++i) {
            const double planned = std::min(100.0, static_cast<double>(c.timeoutMs) - 100.0 * double(i - 1));
            EXPECT_GE(msBetween(checks[i - 1].at, checks[i].at), planned - 1.0) << i;
        }
        EXPECT_TRUE(h.platform->releasedLast());
    }
}

TEST(PlaybackWaits, CheckOutlastingTheLimitIsMadeOnceAndItsMatchCounts)
{
    struct Case
    {
        std::int64_t timeoutMs;
        std::chrono::milliseconds takes;
        bool matched;
    };
    const Case cases[] = {{1, 2ms, false}, {20, 30ms, false}, {20, 30ms, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.timeoutMs << " ms, matched " << c.matched);
        Harness h;
        h.platform->takeTime(StepKind::WaitWindow, c.takes, c.matched);
        EXPECT_EQ(h.run(quick({waitFor(StepKind::WaitWindow, c.timeoutMs)})),
                  c.matched ? Outcome::success()
                            : failure("Wait for window timed out after " + std::to_string(c.timeoutMs) + " ms."));
        EXPECT_EQ(h.platform->count(Kind::Check), 1u);
    }
}

TEST(PlaybackWaits, MatchMergesValuesAndFindImageClicks)
{
    struct Case
    {
        const char* name;
        bool click;
        Variables values;
        std::vector<StepKind> executed;
        double x;
        double y;
    };
    using K = StepKind;
    const Case cases[] = {
        {"no click", false, {{"image.x", "12.5"}, {"image.y", "40"}}, {K::TypeText}, 0, 0},
        {"click", true, {{"image.x", "12.5"}, {"image.y", "40"}}, {K::MouseDown, K::MouseUp, K::TypeText}, 12.5, 40},
        {"unreadable position clicks at 0",
         true,
         {{"image.x", "12px"}, {"image.y", ""}},
         {K::MouseDown, K::MouseUp, K::TypeText},
         0,
         0},
        {"signs", true, {{"image.x", "+-5"}, {"image.y", "+7"}}, {K::MouseDown, K::MouseUp, K::TypeText}, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.platform->matchAfter(StepKind::WaitImage, 3, c.values);
        MacroStep s = findImage(c.click);
        s.button = MouseButton::Right; // the click is always a plain left click
        s.delayMs = 1;
        // image.x from an earlier step is replaced by the match's value.
        const std::vector<MacroStep> steps = {make(StepKind::SetVariable, "image.x", "999"), s,
                                              typeText("${image.x},${image.y}")};
        ASSERT_EQ(h.run(quick(steps)), Outcome::success());
        EXPECT_EQ(h.platform->count(Kind::Check), 3u);
        EXPECT_EQ(h.platform->executedKinds(), c.executed);
        EXPECT_EQ(h.visited(), (std::vector<std::int64_t>{0, 1, 2})) << "the click steps are not reported";
        const auto executes = h.platform->calls(Kind::Execute);
        EXPECT_EQ(executes.back().step.text, c.values.at("image.x") + "," + c.values.at("image.y"));
        for (std::size_t i = 0; i + 1 < executes.size(); ++i) {
            const MacroStep& click = executes[i].step;
            EXPECT_EQ(click.button, MouseButton::Left);
            EXPECT_EQ(click.x, c.x);
            EXPECT_EQ(click.y, c.y);
            EXPECT_EQ(click.clickCount, 1);
            EXPECT_EQ(click.delayMs, 0);
            EXPECT_EQ(click.coordinates, CoordinateMode::Screen);
            EXPECT_TRUE(click.text.empty() && click.target.empty() && click.value.empty());
            EXPECT_NE(click.id, s.id);
        }
        if (executes.size() == 3) {
            EXPECT_EQ(executes[0].step.id, executes[1].step.id);
        }
    }
}

TEST(PlaybackWaits, IfChecksAreMadeOnce)
{
    for (bool matched : {true, false}) {
        SCOPED_TRACE(matched);
        Harness h;
        h.platform->matchAfter(StepKind::IfWindow, matched ? 1 : 0, {{"ignored", "1"}});
        const std::vector<MacroStep> steps = {make(StepKind::IfWindow, "w"), typeText("then"),
                                              step(StepKind::Else),          typeText("else"),
                                              step(StepKind::EndIf),         ifVariable("ignored", "Equals", ""),
                                              typeText("values ignored"),    step(StepKind::EndIf)};
        ASSERT_EQ(h.run(quick(steps)), Outcome::success());
        EXPECT_EQ(h.platform->count(Kind::Check), 1u);
        EXPECT_EQ(h.typed(), (std::vector<std::string>{matched ? "then" : "else", "values ignored"}));
    }
}

TEST(PlaybackWaits, PausedTimeIsNotPartOfADelay)
{
    Harness h;
    std::atomic<BootClock::time_point> resumed{};
    std::jthread resumer;
    h.onReport = [&](const PlaybackProgress& p) {
        if (p.index == 0) {
            h.engine.setPaused(true);
            resumer = std::jthread([&] {
                std::this_thread::sleep_for(100ms);
                resumed = BootClock::now();
                h.engine.setPaused(false);
            });
        }
    };
    MacroDocument d = quick({delay(125), typeText("after")});
    d.playback.speed = 2.0; // 62.5 ms
    const BootClock::time_point started = BootClock::now();
    ASSERT_EQ(h.run(d), Outcome::success());
    const auto executes = h.platform->calls(Kind::Execute);
    ASSERT_EQ(executes.size(), 1u);
    resumer.join();
    EXPECT_GE(executes[0].at, resumed.load());
    EXPECT_GE(msBetween(started, executes[0].at), 162.0);
    const auto paused = h.platform->calls(Kind::SetPaused);
    ASSERT_EQ(paused.size(), 2u);
    EXPECT_TRUE(paused[0].paused);
    EXPECT_FALSE(paused[1].paused);
}

TEST(PlaybackWaits, PausedTimeDoesNotUseUpAWaitsLimit)
{
    Harness h;
    std::atomic<int> polls = 0;
    std::jthread resumer;
    // Paused for 400 ms after the first check; the third check (at about 200 ms of counted time) matches.
    h.platform->onCheck(StepKind::WaitWindow, [&](const MacroStep&, std::stop_token) {
        const int n = ++polls;
        if (n == 1) {
            h.engine.setPaused(true);
            resumer = resumeLater(h.engine, 400ms);
        }
        return CheckResult{n >= 3, {}};
    });
    const BootClock::time_point started = BootClock::now();
    ASSERT_EQ(h.run(quick({waitFor(StepKind::WaitWindow, 250)})), Outcome::success());
    EXPECT_EQ(polls.load(), 3);
    EXPECT_GE(msBetween(started, BootClock::now()), 600.0);
}

TEST(PlaybackWaits, PauseGivenBeforeARunIsCleared)
{
    Harness h;
    h.engine.setPaused(true);
    EXPECT_TRUE(h.engine.paused());
    ASSERT_EQ(h.run(quick({typeText("a")})), Outcome::success());
    EXPECT_EQ(h.typed(), std::vector<std::string>{"a"});
    EXPECT_FALSE(h.engine.paused());
}

TEST(PlaybackWaits, PlatformWithoutPauseSupportStillPauses)
{
    class Minimal : public AutomationPlatform
    {
    public:
        std::atomic<int> executed = 0;
        Variables execute(const MacroStep&, std::stop_token) override
        {
            ++executed;
            return {};
        }
        CheckResult check(const MacroStep&, std::stop_token) override { return {true, {}}; }
        void releaseInputs() noexcept override {}
    };
    auto platform = std::make_shared<Minimal>();
    PlaybackEngine engine(platform);
    std::atomic<int> executedWhenResumed = -1;
    std::jthread resumer;
    MacroDocument d = quick({typeText("a"), typeText("b")});
    engine.run(d, 0, false, std::nullopt,
               [&](const PlaybackProgress& p) {
                   if (p.index == 0) {
                       engine.setPaused(true);
                       resumer = std::jthread([&] {
                           std::this_thread::sleep_for(50ms);
                           executedWhenResumed = platform->executed.load();
                           engine.setPaused(false);
                       });
                   }
               },
               {});
    resumer.join();
    EXPECT_EQ(executedWhenResumed.load(), 0);
    EXPECT_EQ(platform->executed.load(), 2);
}

TEST(PlaybackWaits, PauseAndResumeFromTwoThreadsReachThePlatformInTheirOrder)
{
    // The platform takes its time over the pause; a resume from another thread meanwhile must not overtake
    // it, or the engine ends resumed while the platform stays paused.
    class SlowPause : public AutomationPlatform
    {
    public:
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool release = false;
        std::vector<bool> received;
        Variables execute(const MacroStep&, std::stop_token) override { return {}; }
        CheckResult check(const MacroStep&, std::stop_token) override { return {true, {}}; }
        void releaseInputs() noexcept override {}
        void setPaused(bool paused) override
        {
            std::unique_lock lock(mutex);
            if (paused) {
                entered = true;
                changed.notify_all();
                changed.wait(lock, [this] { return release; });
            }
            received.push_back(paused);
        }
    };
    auto platform = std::make_shared<SlowPause>();
    PlaybackEngine engine(platform);
    std::jthread pauser([&] { engine.setPaused(true); });
    {
        std::unique_lock lock(platform->mutex);
        platform->changed.wait(lock, [&] { return platform->entered; });
    }
    std::jthread resumer([&] { engine.setPaused(false); });
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard lock(platform->mutex);
        platform->release = true;
    }
    platform->changed.notify_all();
    pauser.join();
    resumer.join();
    EXPECT_EQ(platform->received, (std::vector<bool>{true, false}));
    EXPECT_FALSE(engine.paused());
}
