#include "app/model/AppModel.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/ModelHarness.h"

#include "core/Schedules.h"

#include <QLocale>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using namespace std::chrono_literals;
using Test::ModelHarness;
using Test::processEvents;

// Lets background work (an autosave write) finish and its hand-over run.
void settle()
{
    QThreadPool::globalInstance()->waitForDone();
    processEvents();
}

TEST(AppModelTick, DoesNothingWhileAPanelIsOpen)
{
    ModelHarness h;
    AppModel& model = h.start();
    AppModelTestAccess::setDirty(model, true);
    model.beginModal();
    model.beginModal();
    for (int i = 0; i < 30; ++i) {
        model.tick();
    }
    model.endModal();
    model.tick();
    EXPECT_EQ(model.ticks(), 0) << "one panel is still open";
    EXPECT_EQ(model.permissionRevision(), 0);
    EXPECT_FALSE(AppModelTestAccess::lastRecovery(model));

    model.endModal();
    model.tick();
    EXPECT_EQ(model.ticks(), 1);
    EXPECT_TRUE(AppModelTestAccess::lastRecovery(model));
}

TEST(AppModelTick, PanelThatTicksWhileOpenStaysQuiet)
{
    ModelHarness h;
    AppModel& model = h.start();
    int ticksSeen = -1;
    h.fakes.panels->whileOpen = [&] {
        for (int i = 0; i < 10; ++i) {
            model.tick();
        }
        ticksSeen = static_cast<int>(model.ticks());
    };
    model.beginModal();
    h.fakes.panels->openMacro({});
    model.endModal();
    EXPECT_EQ(ticksSeen, 0);
}

TEST(AppModelTick, AutosaveSpacingIsThreeSecondsInclusive)
{
    ModelHarness h;
    AppModel& model = h.start();
    model.tick();
    EXPECT_FALSE(AppModelTestAccess::lastRecovery(model)) << "a clean document is never autosaved";

    AppModelTestAccess::setDirty(model, true);
    model.tick();
    const auto first = AppModelTestAccess::lastRecovery(model);
    ASSERT_TRUE(first) << "the first tick after a change autosaves";
    EXPECT_EQ(*first, h.fakes.clock->uptime());
    settle();

    struct Step
    {
        std::chrono::milliseconds advance;
        bool writes;
    };
    const Step steps[] = {{100ms, false}, {2800ms, false}, {99ms, false}, {1ms, true}, {2999ms, false}, {1ms, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.advance.count());
        const auto before = AppModelTestAccess::lastRecovery(model);
        h.fakes.clock->advance(step.advance);
        model.tick();
        settle();
        EXPECT_EQ(AppModelTestAccess::lastRecovery(model) != before, step.writes);
    }
}

TEST(AppModelTick, PermissionRevisionRisesOnceASecond)
{
    ModelHarness h;
    AppModel& model = h.start();
    int changes = 0;
    QObject::connect(&model, &AppModel::permissionRevisionChanged, [&] { ++changes; });
    for (int i = 0; i < 99; ++i) {
        model.tick();
    }
    EXPECT_EQ(model.permissionRevision(), 9);
    model.tick();
    EXPECT_EQ(model.permissionRevision(), 10);
    EXPECT_EQ(changes, 10);
}

TEST(AppModelTick, RestsWhileNothingIsDueAndWakesForWhatBecomesDue)
{
    struct Case
    {
        const char* name;
        std::function<void(AppModel&, bool)> set;
    };
    const Case cases[] = {
        {"an edit leaves an autosave pending", [](AppModel& m, bool on) { AppModelTestAccess::setDirty(m, on); }},
        {"a recording", [](AppModel& m, bool on) { AppModelTestAccess::setRecording(m, on); }},
        {"a run", [](AppModel& m, bool on) { AppModelTestAccess::setPlaying(m, on); }},
        {"a countdown or a recorder start", [](AppModel& m, bool on) { AppModelTestAccess::setWorking(m, on); }},
        {"a page shows the permission states", [](AppModel& m, bool on) { m.watchPermissions(on); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        AppModel& model = h.start();
        EXPECT_TRUE(AppModelTestAccess::timerRunning(model)) << "start-up starts the tick";
        model.tick();
        EXPECT_FALSE(AppModelTestAccess::timerRunning(model)) << "nothing is due";
        EXPECT_EQ(AppModelTestAccess::restingFor(model), 10s) << "without a schedule it looks again now and then";

        c.set(model, true);
        EXPECT_TRUE(AppModelTestAccess::timerRunning(model));
        for (int i = 0; i < 12; ++i) {
            model.tick();
        }
        EXPECT_TRUE(AppModelTestAccess::timerRunning(model)) << "it keeps beating while the duty lasts";
        settle();
        c.set(model, false);
        model.tick();
        EXPECT_FALSE(AppModelTestAccess::timerRunning(model));
        settle();
    }
}

TEST(AppModelTick, ARestingTicksCountersReadAsIfItHadRun)
{
    ModelHarness h;
    AppModel& model = h.start();
    int changes = 0;
    QObject::connect(&model, &AppModel::permissionRevisionChanged, [&] { ++changes; });
    model.tick();
    ASSERT_FALSE(AppModelTestAccess::timerRunning(model));
    h.fakes.clock->advance(9950ms);
    model.watchPermissions(true);
    EXPECT_EQ(model.ticks(), 100) << "the beats of the rest are counted";
    EXPECT_EQ(model.permissionRevision(), 10);
    EXPECT_EQ(changes, 0) << "told on a later turn, not inside the operation that woke it";
    processEvents();
    EXPECT_EQ(changes, 1);
    model.tick();
    EXPECT_EQ(model.ticks(), 101);
}

TEST(AppModelTick, AScheduleEnteringItsLastSecondWakesTheRestingTickOnItsBeat)
{
    ModelHarness h;
    AppModel& model = h.start();
    AppSettings settings = model.settings();
    settings.schedules.emplace_back("s", (h.dir / "m.klom").string(), referenceSeconds(h.fakes.clock->now()) + 10.05,
                                    false);
    model.setSettings(settings);
    model.tick();
    ASSERT_FALSE(AppModelTestAccess::timerRunning(model));
    EXPECT_EQ(AppModelTestAccess::restingFor(model), 9100ms) << "on the first beat of the schedule's last second";

    h.fakes.clock->advance(9100ms);
    AppModelTestAccess::fireWake(model);
    EXPECT_TRUE(AppModelTestAccess::timerRunning(model));
    EXPECT_EQ(model.ticks(), 91);
    EXPECT_EQ(model.permissionRevision(), 9);

    // From here it beats as a running tick would: the schedule is examined on the first whole second after
    // its time, tick 110 (10.9 s after the first).
    std::int64_t examinedAt = 0;
    while (model.ticks() < 200 && examinedAt == 0) {
        model.tick();
        if (model.settings().schedules[0].lastResult != "Not run yet") {
            examinedAt = model.ticks();
        }
        h.fakes.clock->advance(100ms);
    }
    EXPECT_EQ(examinedAt, 110);
    EXPECT_EQ(model.settings().schedules[0].lastResult, "Skipped: session was not enabled or became unavailable");
    model.tick();
    EXPECT_FALSE(AppModelTestAccess::timerRunning(model)) << "the one-off schedule is done; nothing is due";
}

TEST(AppModelLog, LinesCarryTheLocalTimeAndKeepAtMostAHundred)
{
    ModelHarness h;
    AppModel& model = h.start(false);
    model.log("first");
    // The manual clock reads 09:00:00 UTC; the tests run with TZ=UTC and the C locale.
    EXPECT_EQ(model.logs().back(), "09:00:00  first");
    for (int i = 2; i <= 100; ++i) {
        h.fakes.clock->advance(1s);
        model.log("line " + std::to_string(i));
    }
    EXPECT_EQ(model.logs().size(), 100u);
    EXPECT_EQ(model.logs().front(), "09:00:00  first");
    model.log("line 101");
    EXPECT_EQ(model.logs().size(), 100u);
    EXPECT_EQ(model.logs().front(), "09:00:01  line 2");
    EXPECT_EQ(model.logs().back(), "09:01:39  line 101");
}

TEST(AppModelLog, TimeFollowsTheLocaleWithSecondsAndNoTimeZone)
{
    const struct
    {
        const char* locale;
        const char* line;
    } cases[] = {
        {"C", "13:05:09  x"},     {"en_US", "1:05:09 PM  x"}, {"de_DE", "13:05:09  x"},
        {"ja_JP", "13:05:09  x"}, {"fi_FI", "13.05.09  x"},   {"en_GB", "13:05:09  x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        ModelHarness h;
        h.fakes.clock->advance(4h + 5min + 9s); // 13:05:09 UTC
        AppModel& model = h.start(false);
        model.log("x");
        EXPECT_EQ(model.logs().back(), c.line);
    }
    QLocale::setDefault(QLocale::system());
}

TEST(AppModelFail, SetsStateStatusErrorAndOneLogLine)
{
    struct Case
    {
        const char* name;
        std::function<void(AppModel&)> failWith;
        std::string text;
    };
    const Case cases[] = {
        {"macro error", [](AppModel& m) { m.fail(MacroError("X.")); }, "X."},
        {"file system error",
         [](AppModel& m) {
             m.fail(std::filesystem::filesystem_error("cannot", "/tmp/f",
                                                      std::make_error_code(std::errc::is_a_directory)));
         },
         "\"/tmp/f\": Is a directory"},
        {"carried from another thread", [](AppModel& m) { m.fail(std::make_exception_ptr(MacroError("Y."))); }, "Y."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        AppModel& model = h.start(false);
        c.failWith(model);
        EXPECT_EQ(model.state(), "Needs attention");
        EXPECT_EQ(model.status(), c.text);
        EXPECT_EQ(model.error(), c.text);
        ASSERT_EQ(model.logs().size(), 1u);
        EXPECT_TRUE(model.logs()[0].ends_with("  " + c.text));
    }
}

TEST(AppModel, SelectedIndexFollowsTheSelectedStep)
{
    ModelHarness h;
    AppModel& model = h.start(false);
    std::vector<MacroStep> steps{Keyloom::Test::step(StepKind::Delay), Keyloom::Test::step(StepKind::Comment),
                                 Keyloom::Test::step(StepKind::Delay)};
    AppModelTestAccess::append(model, steps);
    EXPECT_FALSE(model.selectedIndex());
    model.setSelection(steps[1].id);
    EXPECT_EQ(model.selectedIndex(), 1u);
    model.setSelection(Uuid::random());
    EXPECT_FALSE(model.selectedIndex()) << "no step has that id";
}

TEST(AppModel, WritesCloneOnlyWhileTheDocumentIsShared)
{
    ModelHarness h;
    AppModel& model = h.start(false);
    std::vector<std::pair<std::int64_t, std::int64_t>> inserted;
    QObject::connect(&model, &AppModel::stepsInserted,
                     [&](std::int64_t first, std::int64_t count) { inserted.emplace_back(first, count); });
    const MacroDocument* before = model.documentPointer().get();
    AppModelTestAccess::append(model, {Keyloom::Test::step(StepKind::Delay)});
    EXPECT_EQ(model.documentPointer().get(), before) << "nobody else held it";
    EXPECT_EQ(model.editVersion(), 1);
    EXPECT_TRUE(model.dirty());

    const std::shared_ptr<const MacroDocument> held = model.documentPointer();
    AppModelTestAccess::append(model, {Keyloom::Test::step(StepKind::Comment)});
    EXPECT_NE(model.documentPointer().get(), held.get());
    EXPECT_EQ(held->steps.size(), 1u) << "the holder keeps the value it took";
    EXPECT_EQ(model.document().steps.size(), 2u);
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected{{0, 1}, {1, 1}};
    EXPECT_EQ(inserted, expected);
}

// --- System events -------------------------------------------------------------------------------------------

TEST(AppModelEvents, ShortcutsThreeAndAboveStop)
{
    for (int id : {Hotkeys::stopId, Hotkeys::emergencyStopId, 0, 9}) {
        SCOPED_TRACE(id);
        ModelHarness h;
        AppModel& model = h.start();
        AppModelTestAccess::setRecording(model, true);
        h.fakes.hotkeys->press(id);
        EXPECT_FALSE(model.recording());
        EXPECT_EQ(model.status(), "Stopped by user.");
        EXPECT_EQ(h.fakes.recorder->stops(), 1);
    }
}

TEST(AppModelEvents, GlobalEscapeStopsOnALaterTurnAndIdleChangesNothing)
{
    ModelHarness h;
    AppModel& model = h.start();
    h.fakes.escape->fire();
    processEvents();
    EXPECT_EQ(model.state(), "Ready");
    EXPECT_EQ(model.status(), "Ready when you are.");
    EXPECT_EQ(h.fakes.recorder->stops(), 0);

    AppModelTestAccess::setRecording(model, true);
    h.fakes.escape->fire();
    EXPECT_TRUE(model.recording()) << "handed to the main thread as a new task";
    processEvents();
    EXPECT_FALSE(model.recording());
    EXPECT_EQ(model.state(), "Stopped");
    EXPECT_EQ(model.status(), "Stopped by user.");

    // A second request finds nothing running.
    h.fakes.escape->fire();
    processEvents();
    EXPECT_EQ(h.fakes.recorder->stops(), 1);
}

TEST(AppModelEvents, LocalEscapeIsSwallowedOnlyWhileBusy)
{
    ModelHarness h;
    AppModel& model = h.start();
    EXPECT_FALSE(model.handleLocalEscape());
    EXPECT_EQ(model.state(), "Ready");

    AppModelTestAccess::setPlaying(model, true);
    EXPECT_TRUE(model.handleLocalEscape());
    EXPECT_EQ(model.state(), "Stopping") << "stopped at once, not on a later turn";
    EXPECT_EQ(model.status(), "Releasing held inputs…");
}

TEST(AppModelEvents, SessionEventsCloseTheScheduleSessionAndStop)
{
    struct Case
    {
        SessionEvent event;
        const char* reason;
    };
    const Case cases[] = {
        {SessionEvent::WillSleep, "Stopped because the desktop became unavailable."},
        {SessionEvent::ScreensDidSleep, "Stopped because the desktop became unavailable."},
        {SessionEvent::SessionResigned, "Stopped because the desktop became unavailable."},
        {SessionEvent::ScreenLocked, "Stopped because the screen was locked."},
        {SessionEvent::ScreenSaverStarted, "Stopped because the screen was locked."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ModelHarness h;
        AppModel& model = h.start();

        // Idle: only the schedule switch falls back.
        model.setScheduleSessionReady(true);
        h.fakes.session->fire(c.event);
        processEvents();
        EXPECT_FALSE(model.scheduleSessionReady());
        EXPECT_EQ(model.state(), "Ready");

        model.setScheduleSessionReady(true);
        AppModelTestAccess::setRecording(model, true);
        h.fakes.session->fire(c.event);
        EXPECT_TRUE(model.scheduleSessionReady()) << "handed over as a new task";
        processEvents();
        EXPECT_FALSE(model.scheduleSessionReady());
        EXPECT_FALSE(model.recording());
        EXPECT_EQ(model.status(), c.reason);
    }
}

TEST(AppModelEvents, BusyChangedFollowsTheThreeFlags)
{
    ModelHarness h;
    AppModel& model = h.start(false);
    int changes = 0;
    QObject::connect(&model, &AppModel::busyChanged, [&] { ++changes; });
    AppModelTestAccess::setPlaying(model, true);
    AppModelTestAccess::setWorking(model, true); // already busy
    AppModelTestAccess::setPlaying(model, false);
    AppModelTestAccess::setWorking(model, false);
    EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace Keyloom
