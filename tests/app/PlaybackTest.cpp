#include "app/model/AppModel.h"
#include "core/Validation.h"
#include "desktop/Permissions.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/ModelHarness.h"

#include <gtest/gtest.h>

#include <functional>

namespace Keyloom {
namespace {

using namespace std::chrono_literals;
using Keyloom::Test::ModelHarness;
using Keyloom::Test::processEvents;
using Keyloom::Test::settleUntil;
using Keyloom::Test::step;
using Table = Keyloom::Test::FakeDesktopInfo::Table;
using Call = Keyloom::Test::PlatformCall::Kind;

constexpr const char* displaysChanged =
    "Display layout changed. Review coordinates, then choose Use current displays in the timeline menu.";
constexpr const char* layoutChanged =
    "Keyboard layout changed. Review the keys, then choose Use current displays and keyboard in the timeline menu.";

// A document that plays at once: no start delay, no pause between passes.
MacroDocument playable(std::vector<MacroStep> steps)
{
    MacroDocument document = Keyloom::Test::document(std::move(steps));
    document.playback.startDelayMs = 0;
    document.playback.betweenLoopsMs = 0;
    return document;
}

MacroStep disabled(MacroStep s)
{
    s.enabled = false;
    return s;
}

MacroStep windowCoordinates(MacroStep s)
{
    s.coordinates = CoordinateMode::Window;
    return s;
}

bool ended(const AppModel& model)
{
    return !model.playing();
}

TEST(AppModelPlay, AdmissionChecksInOrder)
{
    const Table current;
    std::vector<DisplaySnapshot> added = current.displays;
    added.push_back({"SIDE", 1920, 0, 1280, 1024, 1.0});
    std::vector<DisplaySnapshot> moved = current.displays;
    moved[0].x = 10;
    std::vector<DisplaySnapshot> rescaled = current.displays;
    rescaled[0].scale = 2.0;

    MacroDocument unbalanced = playable({step(StepKind::EndIf)});
    MacroDocument windows = playable({step(StepKind::Comment)});
    windows.formatVersion = 1;
    windows.platform = "Windows";
    const std::string unbalancedMessage = *Keyloom::Test::macroErrorOf([&] { MacroValidator::validate(unbalanced); });
    const std::string windowsMessage = *Keyloom::Test::macroErrorOf([&] { MacroValidator::executable(windows); });

    struct Case
    {
        const char* name;
        MacroDocument document;
        std::function<void(Table&)> desktop;
        std::optional<std::string> refusal; // nullopt: plays
    };
    auto withDisplays = [](std::vector<MacroStep> steps, std::vector<DisplaySnapshot> displays) {
        MacroDocument document = playable(std::move(steps));
        document.displays = std::move(displays);
        return document;
    };
    auto withLayout = [](std::vector<MacroStep> steps, std::string layout) {
        MacroDocument document = playable(std::move(steps));
        document.keyboardLayout = std::move(layout);
        return document;
    };
    auto noAccessibility = [](Table& table) { table.accessibility = false; };
    auto otherLayout = [](Table& table) { table.keyboardLayout = "evdev/pc105/de/"; };
    auto unchanged = [](Table&) {};

    const std::vector<Case> cases{
        {"validation fails", unbalanced, unchanged, unbalancedMessage},
        {"not executable here", windows, unchanged, windowsMessage},
        {"validation before executable",
         [&] {
             MacroDocument both = unbalanced;
             both.formatVersion = 1;
             both.platform = "Windows";
             return both;
         }(),
         unchanged, unbalancedMessage},
        {"mouse step without accessibility", playable({step(StepKind::MouseMove)}), noAccessibility,
         Permissions::playbackMessage},
        {"type text without accessibility", playable({step(StepKind::TypeText)}), noAccessibility,
         Permissions::playbackMessage},
        {"only step needing it is disabled", playable({disabled(step(StepKind::KeyDown)), step(StepKind::Comment)}),
         noAccessibility, std::nullopt},
        {"window coordinates on a delay", playable({windowCoordinates(step(StepKind::Delay))}), noAccessibility,
         Permissions::playbackMessage},
        {"no step needs it", playable({step(StepKind::Delay), step(StepKind::Comment)}), noAccessibility, std::nullopt},
        {"accessibility before displays", withDisplays({step(StepKind::MouseMove)}, added), noAccessibility,
         Permissions::playbackMessage},
        {"no recorded displays", playable({step(StepKind::MouseMove)}),
         [](Table& table) {
             table.displays.push_back({"SIDE", 1920, 0, 1280, 1024, 1.0});
         },
         std::nullopt},
        {"same displays", withDisplays({step(StepKind::MouseMove)}, current.displays), unchanged, std::nullopt},
        {"display added", withDisplays({step(StepKind::MouseMove)}, current.displays),
         [&](Table& table) { table.displays = added; }, displaysChanged},
        {"display removed", withDisplays({step(StepKind::MouseMove)}, added), unchanged, displaysChanged},
        {"display moved", withDisplays({step(StepKind::MouseMove)}, moved), unchanged, displaysChanged},
        {"display rescaled", withDisplays({step(StepKind::MouseMove)}, rescaled), unchanged, displaysChanged},
        {"displays before layout",
         [&] {
             MacroDocument both = withLayout({step(StepKind::KeyDown)}, "evdev/pc105/us/");
             both.displays = moved;
             return both;
         }(),
         otherLayout, displaysChanged},
        {"disabled key up needs the layout",
         withLayout({disabled(step(StepKind::KeyUp)), step(StepKind::Comment)}, "evdev/pc105/us/"), otherLayout,
         layoutChanged},
        {"no key step, any layout", withLayout({step(StepKind::MouseMove)}, "evdev/pc105/us/"), otherLayout,
         std::nullopt},
        {"no recorded layout", playable({step(StepKind::KeyDown)}), otherLayout, std::nullopt},
        {"same layout", withLayout({step(StepKind::KeyDown)}, "evdev/pc105/de/"), otherLayout, std::nullopt},
        {"layout compared exactly", withLayout({step(StepKind::KeyDown)}, "evdev/pc105/US/"), unchanged, layoutChanged},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        Table table;
        c.desktop(table);
        h.fakes.desktop->set(table);
        AppModel& model = h.start();
        AppModelTestAccess::setDocument(model, c.document);
        model.setPage(WorkspacePage::Settings);
        const std::optional<Uuid> selection = c.document.steps.front().id;
        model.setSelection(selection);

        model.play({});
        if (c.refusal) {
            EXPECT_FALSE(model.playing());
            EXPECT_EQ(model.state(), "Needs attention");
            EXPECT_EQ(model.status(), *c.refusal);
            EXPECT_EQ(model.error(), c.refusal);
            ASSERT_FALSE(model.logs().empty());
            EXPECT_NE(model.logs().back().find(*c.refusal), std::string::npos);
            EXPECT_EQ(model.page(), WorkspacePage::Settings);
            EXPECT_EQ(model.selection(), selection);
            EXPECT_EQ(h.fakes.shell->hides, 0);
            EXPECT_EQ(h.fakes.shell->unhides, 0);
            EXPECT_TRUE(h.fakes.automation->calls().empty());
        } else {
            EXPECT_TRUE(model.playing());
            EXPECT_EQ(model.state(), "Countdown");
            EXPECT_EQ(model.page(), WorkspacePage::Recorder);
            ASSERT_TRUE(settleUntil([&] { return ended(model); }));
            EXPECT_EQ(model.state(), "Complete") << model.status();
        }
    }
}

TEST(AppModelPlay, RefusesSilentlyWhileBusy)
{
    for (auto setBusy : {&AppModelTestAccess::setRecording, &AppModelTestAccess::setWorking}) {
        ModelHarness h;
        AppModel& model = h.start();
        AppModelTestAccess::setDocument(model, playable({step(StepKind::EndIf)}));
        setBusy(model, true);
        model.play({});
        model.playPause();
        EXPECT_FALSE(model.playing());
        EXPECT_EQ(model.state(), "Ready");
        EXPECT_EQ(model.status(), AppModel::initialStatus);
        EXPECT_FALSE(model.error());
        EXPECT_TRUE(model.logs().empty());
    }
}

TEST(AppModelPlay, CompletesSelectingStepsAndShowsTheAppAgain)
{
    ModelHarness h;
    AppModel& model = h.start();
    MacroDocument document = playable({step(StepKind::MouseMove), step(StepKind::Comment)});
    document.playback.repetitions = 2;
    AppModelTestAccess::setDocument(model, document);
    std::vector<std::string> statuses;
    QObject::connect(&model, &AppModel::statusChanged, [&] { statuses.push_back(model.status()); });

    model.play({});
    EXPECT_EQ(h.fakes.shell->hides, 1);
    ASSERT_TRUE(settleUntil([&] { return ended(model); }));

    EXPECT_EQ(model.state(), "Complete");
    EXPECT_EQ(model.status(), "Playback complete.");
    EXPECT_FALSE(model.paused());
    EXPECT_FALSE(model.error());
    EXPECT_NE(model.logs().back().find("Playback complete."), std::string::npos);
    EXPECT_EQ(h.fakes.shell->unhides, 1);
    EXPECT_EQ(h.fakes.automation->count(Call::Execute), 2u);
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2].rfind("Run 2 · ", 0), 0u) << statuses[statuses.size() - 2];
    // The last step report selected the last step of the run's copy.
    EXPECT_EQ(model.selection(), document.steps.back().id);
}

TEST(AppModelPlay, ShowsTheAppAgainAlsoWhenItWasNotHidden)
{
    ModelHarness h;
    AppModel& model = h.start();
    AppSettings settings = model.settings();
    settings.hideWhileRunning = false;
    model.setSettings(settings);
    AppModelTestAccess::setDocument(model, playable({step(StepKind::Comment)}));
    model.play({});
    ASSERT_TRUE(settleUntil([&] { return ended(model); }));
    EXPECT_EQ(h.fakes.shell->hides, 0);
    EXPECT_EQ(h.fakes.shell->unhides, 1);
}

TEST(AppModelPlay, StopDuringALongWaitShowsStoppingThenStoppedWithInputReleasedLast)
{
    ModelHarness h;
    AppModel& model = h.start();
    MacroStep wait = step(StepKind::WaitWindow);
    wait.target = "org.example.Never";
    wait.timeoutMs = 600000;
    h.fakes.automation->matchAfter(StepKind::WaitWindow, 0);
    AppModelTestAccess::setDocument(model, playable({step(StepKind::KeyDown), wait}));
    model.play({});
    ASSERT_TRUE(h.fakes.automation->waitForCalls(Call::Check, 1, 5000ms));

    model.stop(AppModel::stoppedByUser);
    EXPECT_EQ(model.state(), "Stopping");
    EXPECT_EQ(model.status(), "Releasing held inputs…");
    EXPECT_TRUE(model.playing());

    ASSERT_TRUE(settleUntil([&] { return ended(model); }));
    EXPECT_EQ(model.state(), "Stopped");
    EXPECT_EQ(model.status(), "Playback stopped. Held inputs released.");
    EXPECT_FALSE(model.error());
    EXPECT_TRUE(h.fakes.automation->releasedLast());
    EXPECT_EQ(h.fakes.shell->unhides, 1);
}

TEST(AppModelPlay, EngineFailureNeedsAttention)
{
    ModelHarness h;
    AppModel& model = h.start();
    h.fakes.automation->failWith(StepKind::MouseMove, MacroError("Action 1: the pointer would not move."));
    AppModelTestAccess::setDocument(model, playable({step(StepKind::MouseMove)}));
    model.play({});
    ASSERT_TRUE(settleUntil([&] { return ended(model); }));
    EXPECT_EQ(model.state(), "Needs attention");
    EXPECT_EQ(model.status(), "Action 1: the pointer would not move.");
    EXPECT_EQ(model.error(), "Action 1: the pointer would not move.");
    EXPECT_EQ(h.fakes.shell->unhides, 1);
}

TEST(AppModelPlay, BreakpointPausesAndPlayPauseContinues)
{
    ModelHarness h;
    AppModel& model = h.start();
    MacroStep held = step(StepKind::MouseMove);
    held.breakpoint = true;
    AppModelTestAccess::setDocument(model, playable({step(StepKind::Comment), held}));
    model.play({});
    ASSERT_TRUE(settleUntil([&] { return model.state() == "Breakpoint"; }));
    EXPECT_TRUE(model.paused());
    EXPECT_EQ(model.status(), "Run 1 · Breakpoint · resume to continue");
    EXPECT_EQ(model.selection(), held.id);
    EXPECT_EQ(h.fakes.automation->count(Call::Execute), 0u);

    model.playPause();
    EXPECT_FALSE(model.paused());
    EXPECT_EQ(model.state(), "Playing");
    ASSERT_TRUE(settleUntil([&] { return ended(model); }));
    EXPECT_EQ(model.state(), "Complete");
    EXPECT_EQ(h.fakes.automation->count(Call::Execute), 1u);
}

TEST(AppModelPlay, PauseTaskSendsTheFlagAsItIsWhenTheTaskRuns)
{
    ModelHarness h;
    AppModel& model = h.start();
    MacroStep gate = step(StepKind::WaitWindow);
    gate.target = "org.example.Gate";
    h.fakes.automation->matchAfter(StepKind::WaitWindow, 0);
    AppModelTestAccess::setDocument(model, playable({gate}));
    model.play({});
    ASSERT_TRUE(h.fakes.automation->waitForCalls(Call::Check, 1, 5000ms));

    ASSERT_TRUE(settleUntil([&] { return model.state() == "Playing"; })) << "the step report has been shown";

    model.playPause();
    EXPECT_EQ(model.state(), "Paused") << "at once";
    processEvents();
    model.playPause();
    model.playPause();
    EXPECT_EQ(model.state(), "Paused");
    processEvents();
    std::vector<bool> sent;
    for (const auto& call : h.fakes.automation->calls(Call::SetPaused)) {
        sent.push_back(call.paused);
    }
    EXPECT_EQ(sent, (std::vector<bool>{true, true, true})) << "two quick toggles send the final value twice";

    model.stop(AppModel::stoppedByUser);
    ASSERT_TRUE(settleUntil([&] { return ended(model); }));
    EXPECT_FALSE(model.paused());
    EXPECT_EQ(model.state(), "Stopped");
}

TEST(AppModelPlay, PauseGivenBeforeTheRunIsAdmittedHolds)
{
    ModelHarness h;
    AppModel& model = h.start();
    MacroDocument document = playable({step(StepKind::MouseMove)});
    document.playback.startDelayMs = 100;
    AppModelTestAccess::setDocument(model, document);

    // Paused in the same turn as play: the engine may admit the run (clearing its pause flag) after the pause
    // task has run, and the start report then gives the pause again.
    model.play({});
    model.playPause();
    EXPECT_TRUE(model.paused());
    EXPECT_EQ(model.state(), "Paused");
    ASSERT_TRUE(settleUntil([&] { return model.state() == "Countdown"; }));
    EXPECT_TRUE(model.paused());
    std::this_thread::sleep_for(300ms);
    processEvents();
    EXPECT_EQ(h.fakes.automation->count(Call::Execute), 0u) << "the run waits while paused";
    EXPECT_TRUE(model.playing());

    model.playPause();
    ASSERT_TRUE(settleUntil([&] { return ended(model); }));
    EXPECT_EQ(model.state(), "Complete");
    EXPECT_EQ(h.fakes.automation->count(Call::Execute), 1u);
}

TEST(AppModelPlay, PlayPauseStartsFromTheFirstStepAndDoesNothingWhileRecording)
{
    ModelHarness h;
    AppModel& model = h.start();
    AppModelTestAccess::setDocument(model, playable({step(StepKind::MouseMove)}));
    model.setSelection(model.document().steps[0].id);
    AppModelTestAccess::setRecording(model, true);
    model.playPause();
    EXPECT_FALSE(model.playing());
    EXPECT_EQ(model.state(), "Ready");

    AppModelTestAccess::setRecording(model, false);
    model.playPause();
    EXPECT_TRUE(model.playing());
    ASSERT_TRUE(settleUntil([&] { return ended(model); }));
    EXPECT_EQ(h.fakes.automation->count(Call::Execute), 1u);
}

TEST(AppModelPlay, SingleStepPlaysOnlyThatStep)
{
    ModelHarness h;
    AppModel& model = h.start();
    MacroStep first = step(StepKind::TypeText);
    first.text = "one";
    MacroStep second = step(StepKind::TypeText);
    second.text = "two";
    AppModelTestAccess::setDocument(model, playable({first, second}));
    model.play({.start = 1, .single = true});
    ASSERT_TRUE(settleUntil([&] { return ended(model); }));
    EXPECT_EQ(h.fakes.automation->executedTexts(), std::vector<std::string>{"two"});
}

TEST(AppModelPlay, EditsDuringARunDoNotReachIt)
{
    ModelHarness h;
    AppModel& model = h.start();
    MacroStep gate = step(StepKind::WaitWindow);
    gate.target = "org.example.Gate";
    h.fakes.automation->matchAfter(StepKind::WaitWindow, 0);
    AppModelTestAccess::setDocument(model, playable({gate}));
    model.play({});
    ASSERT_TRUE(h.fakes.automation->waitForCalls(Call::Check, 1, 5000ms));
    AppModelTestAccess::append(model, {step(StepKind::MouseMove)});
    model.stop(AppModel::stoppedByUser);
    ASSERT_TRUE(settleUntil([&] { return ended(model); }));
    EXPECT_EQ(h.fakes.automation->count(Call::Execute), 0u);
    EXPECT_EQ(model.document().steps.size(), 2u);
}

TEST(AppModelStop, WhileIdleDoesNothing)
{
    ModelHarness h;
    AppModel& model = h.start();
    model.stop(AppModel::stoppedByUser);
    EXPECT_EQ(model.state(), "Ready");
    EXPECT_EQ(model.status(), AppModel::initialStatus);
    EXPECT_EQ(h.fakes.recorder->stops(), 0);
    EXPECT_EQ(h.fakes.shell->unhides, 0);
}

TEST(AppModelStop, EndingARecordingAppendsTheRestLogsAndAutosavesAtOnce)
{
    ModelHarness h;
    AppModel& model = h.start();
    AppModelTestAccess::setRecording(model, true);
    h.fakes.recorder->queue({step(StepKind::KeyDown)});
    h.fakes.recorder->setReleases({step(StepKind::KeyUp), step(StepKind::MouseUp)});
    const std::int64_t version = model.editVersion();
    std::vector<std::pair<std::int64_t, std::int64_t>> inserted;
    QObject::connect(&model, &AppModel::stepsInserted,
                     [&](std::int64_t first, std::int64_t count) { inserted.emplace_back(first, count); });

    model.stop("Stopped because the screen was locked.");
    EXPECT_FALSE(model.recording());
    EXPECT_TRUE(model.dirty());
    EXPECT_EQ(model.editVersion(), version + 1);
    EXPECT_EQ(model.state(), "Stopped");
    EXPECT_EQ(model.status(), "Stopped because the screen was locked.");
    ASSERT_EQ(model.document().steps.size(), 3u);
    EXPECT_EQ(model.document().steps[2].kind, StepKind::MouseUp);
    EXPECT_EQ(inserted, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3}}));
    EXPECT_NE(model.logs().back().find("Recording finished with 3 actions."), std::string::npos);
    EXPECT_EQ(h.fakes.shell->unhides, 1);
    EXPECT_TRUE(AppModelTestAccess::lastRecovery(model)) << "autosaved without the tick's spacing";
}

TEST(AppModelStop, EndingARecordingWithNothingLeftChangesNoRows)
{
    ModelHarness h;
    AppModel& model = h.start();
    AppModelTestAccess::setRecording(model, true);
    const std::int64_t version = model.editVersion();
    int inserted = 0;
    QObject::connect(&model, &AppModel::stepsInserted, [&] { ++inserted; });
    model.stop(AppModel::stoppedByUser);
    EXPECT_EQ(inserted, 0) << "no empty row range";
    EXPECT_EQ(model.editVersion(), version + 1);
    EXPECT_TRUE(model.dirty());
    EXPECT_NE(model.logs().back().find("Recording finished with 0 actions."), std::string::npos);
}

} // namespace
} // namespace Keyloom
