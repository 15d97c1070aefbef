#include "core/Clock.h"
#include "core/Limits.h"
#include "core/PlaybackRun.h"
#include "tests/core/PlaybackHarness.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Keyloom;
using namespace Keyloom::Test;
using Kind = PlatformCall::Kind;

TEST(Playback, AdmissionRefusals)
{
    MacroStep disabledMove = step(StepKind::MouseMove);
    disabledMove.enabled = false;
    MacroDocument windows = quick({typeText("a")});
    windows.formatVersion = 1;
    windows.platform = "Windows";
    windows.coordinateSystem = "windowsPixels";
    MacroDocument badOptions = quick({typeText("a")});
    badOptions.playback.speed = 0;
    struct Case
    {
        const char* name;
        MacroDocument document;
        std::int64_t start;
        bool single;
        std::string error;
    };
    const Case cases[] = {
        {"empty document", quick({}), 0, false, "There are no actions to play."},
        {"start below 0", quick({typeText("a")}), -1, false, "There are no actions to play."},
        {"start past the end", quick({typeText("a")}), 1, false, "There are no actions to play."},
        {"start inside a loop", quick({loop(2), typeText("a"), step(StepKind::EndLoop)}), 1, false,
         "Start playback outside nested blocks."},
        {"start at an End loop", quick({loop(2), typeText("a"), step(StepKind::EndLoop)}), 2, false,
         "Start playback outside nested blocks."},
        {"single Loop", quick({loop(2), typeText("a"), step(StepKind::EndLoop)}), 0, true,
         "Play control-flow blocks as a sequence."},
        {"single Label", quick({make(StepKind::Label, "a")}), 0, true, "Play control-flow blocks as a sequence."},
        {"single Go to", quick({make(StepKind::Label, "a"), make(StepKind::GoTo, "a")}), 1, true,
         "Play control-flow blocks as a sequence."},
        {"validation", quick({step(StepKind::EndIf)}), 0, false, "Action 1: Block ending has no matching start."},
        {"settings", badOptions, 0, false, "Playback settings are out of range."},
        {"not executable", windows, 0, false, "Review and convert this Windows macro for this computer before playback."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        EXPECT_EQ(h.run(c.document, c.start, c.single), failure(c.error));
        EXPECT_TRUE(h.reports().empty());
        EXPECT_EQ(h.platform->calls().size(), 1u);
        EXPECT_TRUE(h.platform->releasedLast());
        EXPECT_FALSE(h.engine.running());
    }
    // A loop start at top level may begin a run.
    Harness h;
    EXPECT_EQ(h.run(quick({loop(2), typeText("a"), step(StepKind::EndLoop)}), 0), Outcome::success());
}

TEST(Playback, SecondRunIsRefusedWithoutTouchingTheFirst)
{
    Harness h;
    h.platform->blockUntilStopped(StepKind::TypeText);
    std::stop_source stop;
    Outcome first;
    std::thread runner([&] { first = h.run(quick({typeText("a")}), 0, false, std::nullopt, stop.get_token()); });
    ASSERT_TRUE(h.platform->waitForCalls(Kind::Execute, 1, std::chrono::seconds(10)));
    h.engine.setPaused(true);
    Harness other;
    EXPECT_THROW(h.engine.run(quick({typeText("b")}), 0, false, std::nullopt, {}, {}), MacroError);
    try {
        h.engine.run(quick({typeText("b")}), 0, false, std::nullopt, {}, {});
    } catch (const MacroError& e) {
        EXPECT_EQ(e.message(), "Playback is already running.");
    }
    EXPECT_TRUE(h.engine.running());
    EXPECT_TRUE(h.engine.paused());
    EXPECT_EQ(h.platform->count(Kind::ReleaseInputs), 0u);
    stop.request_stop();
    runner.join();
    EXPECT_EQ(first, cancelled());
    EXPECT_FALSE(h.engine.running());
    EXPECT_FALSE(h.engine.paused());
    EXPECT_EQ(h.platform->count(Kind::ReleaseInputs), 1u);
}

TEST(Playback, StartReportNamesTheDelayInSeconds)
{
    const std::pair<std::int64_t, std::string> cases[] = {{2000, "2.0"}, {1500, "1.5"}, {1234, "1.234"},
                                                          {50, "0.05"},  {0, "0.0"},    {3'600'000, "3600.0"}};
    for (const auto& [ms, seconds] : cases) {
        SCOPED_TRACE(ms);
        EXPECT_EQ(PlaybackRules::startMessage(ms), "Starting in " + seconds + " seconds\u2026");
    }
    Harness h;
    MacroDocument d = quick({typeText("a")});
    d.playback.startDelayMs = 1;
    ASSERT_EQ(h.run(d), Outcome::success());
    ASSERT_FALSE(h.reports().empty());
    const PlaybackProgress first = h.reports().front();
    EXPECT_EQ(first.index, -1);
    EXPECT_EQ(first.iteration, 1);
    EXPECT_EQ(first.message, "Starting in 0.001 seconds\u2026");
    EXPECT_FALSE(first.paused);
}

TEST(Playback, ReportSequenceWithBreakpointAndTwoPasses)
{
    MacroStep pauseHere = delay(5);
    pauseHere.breakpoint = true;
    MacroDocument d = quick({pauseHere, step(StepKind::MouseMove)}, 2);
    d.playback.betweenLoopsMs = 1;
    Harness h;
    std::vector<std::jthread> resumers;
    h.onReport = [&](const PlaybackProgress& p) {
        if (p.paused) {
            EXPECT_TRUE(h.engine.paused());
            resumers.emplace_back([&] { h.engine.setPaused(false); });
        }
    };
    ASSERT_EQ(h.run(d), Outcome::success());
    resumers.clear();
    struct Report
    {
        std::int64_t index;
        std::int64_t iteration;
        std::string message;
        bool paused;
    };
    const Report expected[] = {
        {-1, 1, "Starting in 0.0 seconds\u2026", false},
        {0, 1, "Breakpoint \u00b7 resume to continue", true},
        {0, 1, "Delay", false},
        {1, 1, "Move mouse", false},
        {0, 2, "Breakpoint \u00b7 resume to continue", true},
        {0, 2, "Delay", false},
        {1, 2, "Move mouse", false},
    };
    const auto reports = h.reports();
    ASSERT_EQ(reports.size(), std::size(expected));
    for (std::size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reports[i].index, expected[i].index);
        EXPECT_EQ(reports[i].iteration, expected[i].iteration);
        EXPECT_EQ(reports[i].message, expected[i].message);
        EXPECT_EQ(reports[i].paused, expected[i].paused);
    }
    std::vector<Kind> kinds;
    for (const auto& call : h.platform->calls())
        if (call.kind != Kind::SetPaused)
            kinds.push_back(call.kind);
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Execute, Kind::ReleaseInputs, Kind::Execute, Kind::ReleaseInputs,
                                        Kind::ReleaseInputs}));
    // The breakpoint never tells the platform to pause; the resume still does.
    const auto paused = h.platform->calls(Kind::SetPaused);
    ASSERT_EQ(paused.size(), 2u);
    for (const auto& call : paused)
        EXPECT_FALSE(call.paused);
}

TEST(Playback, ControlFlowTrace)
{
    std::vector<MacroStep> steps = {
        make(StepKind::SetVariable, "n", "2"),       // 0
        loop(2),                                     // 1
        make(StepKind::IncrementVariable, "n", "1"), // 2
        step(StepKind::EndLoop),                     // 3
        ifVariable("n", "Equals", "4"),              // 4
        typeText("yes"),                             // 5
        step(StepKind::Else),                        // 6
        typeText("no"),                              // 7
        step(StepKind::EndIf),                       // 8
    };
    Harness h;
    ASSERT_EQ(h.run(quick(steps)), Outcome::success());
    EXPECT_EQ(h.visited(), (std::vector<std::int64_t>{0, 1, 2, 3, 2, 3, 4, 5, 6}));
    EXPECT_EQ(h.typed(), std::vector<std::string>{"yes"});

    // What the trace leaves behind: n is 4 and the finished loop took "loop.index" with it.
    steps.push_back(typeText("${n}"));
    steps.push_back(make(StepKind::Comment, {}, {}, "${loop.index}"));
    Harness after;
    EXPECT_EQ(after.run(quick(steps)), failure("Variable 'loop.index' has not been set."));
    EXPECT_EQ(after.typed(), (std::vector<std::string>{"yes", "4"}));
    EXPECT_TRUE(after.platform->releasedLast());
}

TEST(Playback, PassesStartAfreshFromTheStartStep)
{
    std::vector<MacroStep> steps;
    for (int i = 0; i < 5; ++i)
        steps.push_back(make(StepKind::Comment));
    steps.push_back(typeText("${iteration}"));      // 5
    steps.push_back(ifVariable("x", "Equals", "")); // 6: an unset variable reads as empty text
    steps.push_back(typeText("fresh"));             // 7
    steps.push_back(step(StepKind::EndIf));         // 8
    steps.push_back(make(StepKind::SetVariable, "x", "1"));
    Harness h;
    ASSERT_EQ(h.run(quick(steps, 3), 5), Outcome::success());
    EXPECT_EQ(h.typed(), (std::vector<std::string>{"1", "fresh", "2", "fresh", "3", "fresh"}));
    std::vector<std::int64_t> iterations;
    for (const auto& r : h.reports())
        if (r.index == 5)
            iterations.push_back(r.iteration);
    EXPECT_EQ(iterations, (std::vector<std::int64_t>{1, 2, 3}));
    // Release after every pass and once more at the end.
    EXPECT_EQ(h.platform->count(Kind::ReleaseInputs), 4u);
}

TEST(Playback, RepetitionsZeroRunsUntilStopped)
{
    Harness h;
    std::stop_source stop;
    h.onReport = [&](const PlaybackProgress& p) {
        if (p.iteration == 5 && p.index == 0)
            stop.request_stop();
    };
    MacroDocument d = quick({typeText("${iteration}")}, 0);
    d.playback.betweenLoopsMs = 1;
    EXPECT_EQ(h.run(d, 0, false, std::nullopt, stop.get_token()), cancelled());
    EXPECT_EQ(h.typed(), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_TRUE(h.platform->releasedLast());
}

TEST(Playback, SkipFiltersAndDisabledSteps)
{
    MacroStep disabled = typeText("disabled");
    disabled.enabled = false;
    disabled.delayMs = 60'000; // a skipped step gets no delay
    const std::vector<MacroStep> steps = {
        step(StepKind::MouseMove),
        step(StepKind::MouseDown),
        step(StepKind::MouseWheel),
        step(StepKind::KeyDown),
        typeText("t"),
        disabled,
        make(StepKind::Launch, "/bin/true"),
    };
    struct Case
    {
        const char* name;
        bool moves;
        bool mouse;
        bool keyboard;
        std::vector<StepKind> executed;
    };
    using K = StepKind;
    const Case cases[] = {
        {"none", false, false, false, {K::MouseMove, K::MouseDown, K::MouseWheel, K::KeyDown, K::TypeText, K::Launch}},
        {"moves", true, false, false, {K::MouseDown, K::MouseWheel, K::KeyDown, K::TypeText, K::Launch}},
        {"mouse", false, true, false, {K::KeyDown, K::TypeText, K::Launch}},
        {"keyboard", false, false, true, {K::MouseMove, K::MouseDown, K::MouseWheel, K::Launch}},
        {"all", true, true, true, {K::Launch}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MacroDocument d = quick(steps);
        d.playback.skipMouseMoves = c.moves;
        d.playback.skipMouse = c.mouse;
        d.playback.skipKeyboard = c.keyboard;
        Harness h;
        ASSERT_EQ(h.run(d), Outcome::success());
        EXPECT_EQ(h.platform->executedKinds(), c.executed);
        EXPECT_EQ(h.visited().size(), c.executed.size()) << "skipped steps are not reported";
    }
}

TEST(Playback, SingleStepPlaysOneAndEnds)
{
    MacroStep disabled = typeText("off");
    disabled.enabled = false;
    MacroStep withBreakpoint = typeText("b");
    withBreakpoint.breakpoint = true;
    const std::vector<MacroStep> steps = {disabled, withBreakpoint, typeText("c")};
    Harness h;
    ASSERT_EQ(h.run(quick(steps, 3), 0, true), Outcome::success());
    EXPECT_EQ(h.typed(), std::vector<std::string>{"b"}); // the next playable step, breakpoint ignored
    EXPECT_FALSE(h.engine.paused());
    EXPECT_EQ(h.platform->count(Kind::ReleaseInputs), 2u);
    EXPECT_EQ(h.visited(), std::vector<std::int64_t>{1});
}

TEST(Playback, StepDelaysAreScaledByTheSpeedAndStartDelaysAreNot)
{
    MacroDocument d = quick({delay(2000), typeText("a")});
    d.playback.speed = 20.0;
    d.playback.startDelayMs = 50;
    d.playback.betweenLoopsMs = 50;
    d.playback.repetitions = 2;
    Harness h;
    std::vector<BootClock::time_point> at;
    h.onReport = [&](const PlaybackProgress&) { at.push_back(BootClock::now()); };
    ASSERT_EQ(h.run(d), Outcome::success());
    const auto executes = h.platform->calls(Kind::Execute);
    ASSERT_EQ(at.size(), 5u);
    ASSERT_EQ(executes.size(), 2u);
    EXPECT_GE(msBetween(at[0], at[1]), 50.0);           // start delay, unscaled
    EXPECT_GE(msBetween(at[1], executes[0].at), 100.0); // 2000 ms at speed 20
    EXPECT_LT(msBetween(at[1], executes[0].at), 2000.0);
    EXPECT_GE(msBetween(executes[0].at, at[3]), 50.0); // between passes, unscaled
}

TEST(Playback, GoToLandsAfterItsLabel)
{
    MacroStep nowhere = make(StepKind::GoTo, "missing");
    nowhere.enabled = false;
    struct Case
    {
        const char* name;
        std::vector<MacroStep> steps;
        std::vector<std::string> typed;
        std::vector<std::int64_t> visited;
    };
    const Case cases[] = {
        {"the label is followed by the last step: that step plays next",
         {make(StepKind::GoTo, "End"), typeText("skipped"), make(StepKind::Label, "end"), typeText("last")},
         {"last"},
         {0, 3}},
        {"the label is the last step: the pass ends",
         {make(StepKind::GoTo, "x"), typeText("skipped"), make(StepKind::Label, "x")},
         {},
         {0}},
        // Validation does not look a disabled Go to's label up, so it is skipped like any disabled step.
        {"a disabled Go to, whatever its label", {nowhere, typeText("after")}, {"after"}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ASSERT_EQ(h.run(quick(c.steps)), Outcome::success());
        EXPECT_EQ(h.typed(), c.typed);
        EXPECT_EQ(h.visited(), c.visited);
    }
}

TEST(Playback, TenMillionVisitsPerPass)
{
    const std::string limit = "Stopped after 10 million interpreted actions. Check loops and labels.";
    const auto skippedMove = [] {
        MacroStep s = step(StepKind::MouseMove);
        s.enabled = false;
        return s;
    };
    {
        SCOPED_TRACE("a Go to loop without waits, skipped steps counted");
        Harness h;
        EXPECT_EQ(h.run(quick({make(StepKind::Label, "top"), skippedMove(), make(StepKind::GoTo, "top")})),
                  failure(limit));
        EXPECT_TRUE(h.platform->releasedLast());
    }
    // 1 + 999,999 × 10 visits in the loop, then `trailing` steps: 9 reach the limit exactly, 10 pass it.
    for (int trailing : {9, 10}) {
        SCOPED_TRACE(trailing);
        std::vector<MacroStep> steps = {loop(999'999)};
        for (int i = 0; i < 9; ++i)
            steps.push_back(i % 2 == 0 ? skippedMove() : make(StepKind::Comment));
        steps.push_back(step(StepKind::EndLoop));
        for (int i = 0; i < trailing; ++i)
            steps.push_back(skippedMove());
        Harness h;
        EXPECT_EQ(h.run(quick(steps)), trailing == 9 ? Outcome::success() : failure(limit));
    }
    {
        SCOPED_TRACE("the count is per pass");
        std::vector<MacroStep> steps = {loop(1'000'000)};
        for (int i = 0; i < 5; ++i)
            steps.push_back(skippedMove());
        steps.push_back(step(StepKind::EndLoop));
        Harness h;
        EXPECT_EQ(h.run(quick(steps, 2)), Outcome::success());
    }
}

TEST(Playback, ExpansionAndRelativeTargetsReachThePlatform)
{
    MacroStep image = waitFor(StepKind::WaitImage, 100);
    image.width = image.height = 10;
    struct Case
    {
        StepKind kind;
        std::string target;
        std::optional<std::filesystem::path> base;
        std::string arrives;
    };
    const Case cases[] = {
        {StepKind::WaitImage, "img/t.png", "/Users/a/M", "/Users/a/M/img/t.png"},
        {StepKind::WaitImage, "../t.png", "/Users/a/M", "/Users/a/t.png"},
        {StepKind::WaitImage, "./img/../t.png", "/Users/a/M", "/Users/a/M/t.png"},
        {StepKind::IfFile, "data/", "/Users/a/M", "/Users/a/M/data"}, // a file URL's path: no trailing "/"
        {StepKind::IfFile, "..", "/Users/a/M", "/Users/a"},
        {StepKind::IfFile, "../..", "/Users", "/"},
        {StepKind::WaitImage, "/abs/t.png", "/Users/a/M", "/abs/t.png"},
        {StepKind::WaitImage, "file://x/t.png", "/Users/a/M", "file://x/t.png"},
        {StepKind::WaitImage, "img/t.png", std::nullopt, "img/t.png"},
        {StepKind::WaitImage, "${dir}/t.png", "/Users/a/M", "/Users/a/M/sub/t.png"},
        {StepKind::Screenshot, "out.png", "/Users/a/M", "/Users/a/M/out.png"},
        {StepKind::Launch, "Tool.app", "/Users/a/M", "/Users/a/M/Tool.app"},
        {StepKind::Launch, "https://example.com/a/../b", "/Users/a/M", "https://example.com/a/../b"},
        {StepKind::IfFile, "data.txt", "/Users/a/M", "/Users/a/M/data.txt"},
        {StepKind::FocusWindow, "rel/title", "/Users/a/M", "rel/title"}, // not a file target
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        MacroStep s = image;
        s.kind = c.kind;
        s.target = c.target;
        s.text = "${dir}";
        s.value = c.kind == StepKind::WaitImage ? "" : "v=${dir}";
        std::vector<MacroStep> steps = {make(StepKind::SetVariable, "dir", "sub"), s};
        if (c.kind == StepKind::IfFile)
            steps.push_back(step(StepKind::EndIf));
        Harness h;
        ASSERT_EQ(h.run(quick(steps), 0, false, c.base), Outcome::success());
        auto calls = h.platform->calls();
        ASSERT_GE(calls.size(), 1u);
        const MacroStep& received = calls.front().step;
        EXPECT_EQ(received.target, c.arrives);
        EXPECT_EQ(received.text, "sub");
        EXPECT_EQ(received.value, c.kind == StepKind::WaitImage ? "" : "v=sub");
        EXPECT_EQ(received.id, s.id);
    }
}

TEST(Playback, VariableKindsInARun)
{
    struct Case
    {
        const char* name;
        std::vector<MacroStep> steps;
        std::vector<std::string> typed;
        std::string error;
    };
    const std::string numberMessage = "Numeric values must be finite decimals using a period, without other text.";
    const std::string largest = std::string(38, '9') + std::string(127, '0');
    const Case cases[] = {
        {"increment of an unset variable",
         {make(StepKind::IncrementVariable, "Total", "2.5"), typeText("${total}")},
         {"2.5"},
         ""},
        {"increment of text",
         {make(StepKind::SetVariable, "t", "abc"), make(StepKind::IncrementVariable, "t", "1")},
         {},
         numberMessage},
        {"increment by text", {make(StepKind::IncrementVariable, "t", "1 kg")}, {}, numberMessage},
        {"increment overflow",
         {make(StepKind::SetVariable, "t", largest), make(StepKind::IncrementVariable, "t", largest)},
         {},
         "Increment overflowed the numeric range."},
        {"set name checked as written",
         {make(StepKind::SetVariable, "a b", "1")},
         {},
         "Variable names use letters, numbers, underscores, hyphens and periods."},
        {"set with an expanded name",
         {make(StepKind::SetVariable, "k", "v"), make(StepKind::SetVariable, "${k}", "x"), typeText("${V}")},
         {"x"},
         ""},
        {"read clipboard values are merged",
         {step(StepKind::ReadClipboard), typeText("${clip}")},
         {"from clipboard"},
         ""},
        {"comment naming an unset variable",
         {make(StepKind::Comment, {}, {}, "${nope}")},
         {},
         "Variable 'nope' has not been set."},
        {"numeric if",
         {make(StepKind::SetVariable, "n", "10"), ifVariable("n", "Greater than", "9"), typeText("gt"),
          step(StepKind::EndIf)},
         {"gt"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.platform->returnValues(StepKind::ReadClipboard, {{"clip", "from clipboard"}});
        Outcome outcome = h.run(quick(c.steps));
        EXPECT_EQ(outcome, c.error.empty() ? Outcome::success() : failure(c.error));
        std::vector<std::string> typed;
        for (const auto& call : h.platform->calls(Kind::Execute))
            if (call.step.kind == StepKind::TypeText)
                typed.push_back(call.step.text);
        EXPECT_EQ(typed, c.typed);
    }
}

TEST(Playback, VariablesStayWithinThirtyTwoMegabytes)
{
    // Doubling a value: 2^25 bytes is the limit itself, the next doubling passes it.
    Harness h;
    MacroStep twice = make(StepKind::SetVariable, "x", "${x}${x}");
    ASSERT_EQ(h.run(quick({make(StepKind::SetVariable, "x", "a"), loop(30), twice, step(StepKind::EndLoop)})),
              failure("Variable values are limited to 32 MB."));
    // A platform value over the limit fails as well.
    Harness clip;
    clip.platform->returnValues(StepKind::ReadClipboard,
                                {{"clip", std::string(static_cast<std::size_t>(Limits::maxVariableBytes) + 1, 'x')}});
    EXPECT_EQ(clip.run(quick({step(StepKind::ReadClipboard)})), failure("Variable values are limited to 32 MB."));
}

TEST(Playback, PlatformFailuresEndTheRun)
{
    Harness h;
    h.platform->failWith(StepKind::FocusWindow, MacroError("No window matches."));
    EXPECT_EQ(h.run(quick({typeText("a"), make(StepKind::FocusWindow, "w"), typeText("b")})),
              failure("No window matches."));
    EXPECT_EQ(h.platform->executedKinds(), (std::vector<StepKind>{StepKind::TypeText, StepKind::FocusWindow}));
    EXPECT_TRUE(h.platform->releasedLast());
    EXPECT_FALSE(h.engine.running());
}
