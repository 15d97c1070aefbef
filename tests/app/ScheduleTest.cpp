#include "app/model/AppModel.h"
#include "core/Schedules.h"
#include "core/Storage.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/ModelHarness.h"

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using namespace std::chrono_literals;
using Keyloom::Test::ModelHarness;
using Keyloom::Test::processEvents;
using Keyloom::Test::settleUntil;
using Keyloom::Test::step;
using Panel = Keyloom::Test::FakePanels::Panel;
using Table = Keyloom::Test::FakeDesktopInfo::Table;

constexpr const char* missed = "Skipped: scheduled time was missed";
constexpr const char* unavailable = "Skipped: session was not enabled or became unavailable";
constexpr const char* occupied = "Skipped: another task or unsaved macro is active";

// The manual clock starts at 2026-01-05 09:00:00 UTC; the tests run in UTC.
const std::chrono::system_clock::time_point nine = std::chrono::system_clock::time_point(1'767'603'600s);

struct ScheduleHarness : ModelHarness
{
    std::filesystem::path macro;

    AppModel& begin(bool sessionReady = true)
    {
        macro = dir.path() / "Morning.klom";
        MacroDocument document = Keyloom::Test::document({step(StepKind::MouseMove)});
        document.playback.startDelayMs = 0;
        MacroStorage::save(document, macro, false);
        AppModel& m = start();
        m.setScheduleSessionReady(sessionReady);
        return m;
    }

    MacroSchedule add(std::string name, std::chrono::system_clock::time_point when, bool daily,
                      std::optional<std::filesystem::path> file = std::nullopt)
    {
        MacroSchedule schedule(std::move(name), (file ? *file : macro).string(), referenceSeconds(when), daily);
        AppSettings settings = model->settings();
        settings.schedules.push_back(schedule);
        model->setSettings(settings);
        return schedule;
    }

    const MacroSchedule& schedule(std::size_t index) const { return model->settings().schedules.at(index); }

    AppSettings saved() const { return AppSettings::decode(MacroStorage::readBounded(data() / "Settings.json")); }

    void at(std::chrono::system_clock::time_point now) { fakes.clock->setNow(now); }
};

TEST(AppModelSchedules, DueWithinAMinuteStartsLaterIsMissed)
{
    struct Case
    {
        const char* name;
        std::chrono::seconds late;
        bool daily;
        bool starts;
    };
    const std::vector<Case> cases{
        {"on time", 0s, false, true},           {"59 s late", 59s, false, true},
        {"59 s late, daily", 59s, true, true},  {"61 s late", 61s, false, false},
        {"61 s late, daily", 61s, true, false}, {"a day late, daily", 24h, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleHarness h;
        AppModel& model = h.begin();
        h.add("Morning", nine, c.daily);
        h.at(nine + c.late);
        AppModelTestAccess::checkSchedules(model);

        const MacroSchedule& schedule = h.schedule(0);
        EXPECT_EQ(schedule.enabled, c.daily) << "a one-time schedule is disabled either way";
        if (c.daily) {
            // Days missed are not caught up: the next 09:00 after now.
            const auto expected = nine + std::chrono::ceil<std::chrono::days>(c.late + 1s);
            EXPECT_DOUBLE_EQ(schedule.nextRun, referenceSeconds(expected));
        } else {
            EXPECT_DOUBLE_EQ(schedule.nextRun, referenceSeconds(nine));
        }
        EXPECT_EQ(model.playing(), c.starts);
        if (c.starts) {
            EXPECT_EQ(schedule.lastResult.rfind("Started ", 0), 0u) << schedule.lastResult;
            EXPECT_GT(schedule.lastResult.size(), std::string("Started ").size());
            EXPECT_EQ(h.saved().schedules.at(0).lastResult, schedule.lastResult) << "saved at once";
            ASSERT_TRUE(settleUntil([&] { return !model.playing(); }));
            EXPECT_EQ(h.schedule(0).lastResult, "Playback complete.");
            EXPECT_EQ(h.saved().schedules.at(0).lastResult, "Playback complete.");
        } else {
            EXPECT_EQ(schedule.lastResult, missed);
            EXPECT_NE(model.logs().back().find(std::string("Morning: ") + missed), std::string::npos);
            EXPECT_EQ(h.saved().schedules.at(0), schedule);
            EXPECT_FALSE(model.path());
        }
    }
}

TEST(AppModelSchedules, NotYetDueOrDisabledIsLeftAlone)
{
    ScheduleHarness h;
    AppModel& model = h.begin();
    h.add("Later", nine + 1s, false);
    h.add("Off", nine - 10s, false);
    AppSettings settings = model.settings();
    settings.schedules[1].enabled = false;
    model.setSettings(settings);
    const AppSettings before = model.settings();
    AppModelTestAccess::checkSchedules(model);
    EXPECT_EQ(model.settings(), before);
    EXPECT_FALSE(model.playing());
    EXPECT_TRUE(model.logs().empty());
}

TEST(AppModelSchedules, SkipReasonsInTheirOrder)
{
    struct Case
    {
        const char* name;
        bool sessionReady;
        bool available;
        std::function<void(AppModel&)> prepare;
        std::chrono::seconds late;
        const char* reason;
    };
    auto nothing = [](AppModel&) {};
    const std::vector<Case> cases{
        {"session switch off", false, true, nothing, 0s, unavailable},
        {"desktop unavailable", true, false, nothing, 0s, unavailable},
        {"missed before the session", false, false, nothing, 61s, missed},
        {"session before busy", false, true, [](AppModel& m) { AppModelTestAccess::setWorking(m, true); }, 0s,
         unavailable},
        {"recording", true, true, [](AppModel& m) { AppModelTestAccess::setRecording(m, true); }, 0s, occupied},
        {"working", true, true, [](AppModel& m) { AppModelTestAccess::setWorking(m, true); }, 0s, occupied},
        {"unsaved changes", true, true, [](AppModel& m) { AppModelTestAccess::setDirty(m, true); }, 0s, occupied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleHarness h;
        Table table;
        table.available = c.available;
        h.fakes.desktop->set(table);
        AppModel& model = h.begin(c.sessionReady);
        h.add("Backup run", nine, false);
        c.prepare(model);
        h.at(nine + c.late);
        AppModelTestAccess::checkSchedules(model);

        EXPECT_EQ(h.schedule(0).lastResult, c.reason);
        EXPECT_FALSE(h.schedule(0).enabled);
        EXPECT_EQ(h.saved().schedules.at(0).lastResult, c.reason);
        ASSERT_FALSE(model.logs().empty());
        const std::string& line = model.logs().back();
        EXPECT_EQ(line.substr(line.size() - std::string(c.reason).size() - 12), std::string("Backup run: ") + c.reason);
        EXPECT_FALSE(model.path()) << "nothing was opened";
        EXPECT_EQ(h.fakes.automation->count(Keyloom::Test::PlatformCall::Kind::Execute), 0u);
    }
}

TEST(AppModelSchedules, TwoDueInOnePassTheFirstRunsTheSecondIsBusy)
{
    ScheduleHarness h;
    AppModel& model = h.begin();
    h.add("First", nine, false);
    h.add("Second", nine - 30s, true);
    h.at(nine + 5s);
    AppModelTestAccess::checkSchedules(model);
    EXPECT_TRUE(model.playing());
    EXPECT_EQ(h.schedule(0).lastResult.rfind("Started ", 0), 0u);
    EXPECT_EQ(h.schedule(1).lastResult, occupied);
    EXPECT_TRUE(h.schedule(1).enabled);
    ASSERT_TRUE(settleUntil([&] { return !model.playing(); }));
    EXPECT_EQ(h.schedule(0).lastResult, "Playback complete.");
    EXPECT_EQ(h.schedule(1).lastResult, occupied) << "only the schedule that started the run gets its result";
}

TEST(AppModelSchedules, StartedRunOpensTheFileAsTheCurrentDocument)
{
    ScheduleHarness h;
    AppModel& model = h.begin();
    model.setPage(WorkspacePage::Schedules);
    h.add("Morning", nine, true);
    AppModelTestAccess::checkSchedules(model);
    ASSERT_TRUE(model.playing());
    EXPECT_EQ(model.path(), std::filesystem::absolute(h.macro));
    EXPECT_EQ(model.document().name, "Untitled macro");
    EXPECT_EQ(model.page(), WorkspacePage::Recorder);
    ASSERT_FALSE(model.settings().recent.empty());
    EXPECT_EQ(model.settings().recent.front(), std::filesystem::absolute(h.macro).string());
    ASSERT_TRUE(settleUntil([&] { return !model.playing(); }));
    EXPECT_EQ(h.fakes.automation->count(Keyloom::Test::PlatformCall::Kind::Execute), 1u);
}

TEST(AppModelSchedules, StopOfAScheduledRunIsItsResult)
{
    ScheduleHarness h;
    MacroDocument document = Keyloom::Test::document({step(StepKind::WaitWindow)});
    document.steps[0].target = "org.example.Never";
    document.playback.startDelayMs = 0;
    h.fakes.automation->matchAfter(StepKind::WaitWindow, 0);
    AppModel& model = h.begin();
    MacroStorage::save(document, h.macro, false);
    h.add("Morning", nine, false);
    AppModelTestAccess::checkSchedules(model);
    ASSERT_TRUE(h.fakes.automation->waitForCalls(Keyloom::Test::PlatformCall::Kind::Check, 1, 5000ms));
    model.stop(AppModel::stoppedByUser);
    ASSERT_TRUE(settleUntil([&] { return !model.playing(); }));
    EXPECT_EQ(h.schedule(0).lastResult, "Playback stopped. Held inputs released.");
}

TEST(AppModelSchedules, FailureToStartIsFailedWithTheMessage)
{
    struct Case
    {
        const char* name;
        std::function<void(ScheduleHarness&)> prepare;
        std::string message;
    };
    const std::vector<Case> cases{
        {"display layout changed",
         [](ScheduleHarness& h) {
             MacroDocument document = Keyloom::Test::document({step(StepKind::MouseMove)});
             document.displays = {{"OTHER", 0, 0, 1280, 800, 1.0}};
             MacroStorage::save(document, h.macro, false);
         },
         "Display layout changed. Review coordinates, then choose Use current displays in the timeline menu."},
        {"file gone", [](ScheduleHarness& h) { std::filesystem::remove(h.macro); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleHarness h;
        AppModel& model = h.begin();
        c.prepare(h);
        h.add("Morning", nine, true);
        AppModelTestAccess::checkSchedules(model);
        EXPECT_FALSE(model.playing());
        EXPECT_EQ(model.state(), "Needs attention");
        if (!c.message.empty()) {
            EXPECT_EQ(model.status(), c.message);
        }
        EXPECT_EQ(h.schedule(0).lastResult, "Failed: " + model.status());
        EXPECT_EQ(h.saved().schedules.at(0).lastResult, "Failed: " + model.status());
        EXPECT_TRUE(h.schedule(0).enabled) << "a daily schedule moves on";
    }
}

TEST(AppModelSchedules, RunStartedByThePersonLeavesSchedulesAlone)
{
    ScheduleHarness h;
    AppModel& model = h.begin();
    h.add("Morning", nine + 1h, false);
    ASSERT_TRUE(model.open(h.macro));
    model.play({});
    ASSERT_TRUE(settleUntil([&] { return !model.playing(); }));
    EXPECT_EQ(model.state(), "Complete");
    EXPECT_EQ(h.schedule(0).lastResult, "Not run yet");
}

TEST(AppModelAddSchedule, RefusalsCreateNothing)
{
    for (const auto late : {0s, 1s}) {
        SCOPED_TRACE(late.count());
        ScheduleHarness h;
        AppModel& model = h.begin();
        ASSERT_TRUE(model.open(h.macro));
        const std::string status = model.status();
        const std::size_t lines = model.logs().size();
        model.addSchedule("Morning", nine - late, false);
        EXPECT_EQ(model.error(), "Choose a future date and time.");
        EXPECT_EQ(model.status(), status);
        EXPECT_EQ(model.state(), "Ready");
        EXPECT_EQ(model.logs().size(), lines);
        EXPECT_TRUE(model.settings().schedules.empty());
    }

    for (auto setBusy :
         {&AppModelTestAccess::setRecording, &AppModelTestAccess::setPlaying, &AppModelTestAccess::setWorking}) {
        ScheduleHarness h;
        AppModel& model = h.begin();
        ASSERT_TRUE(model.open(h.macro));
        setBusy(model, true);
        model.addSchedule("Morning", nine - 1s, false);
        model.addSchedule("Morning", nine + 1h, false);
        EXPECT_FALSE(model.error());
        EXPECT_TRUE(model.settings().schedules.empty());
        EXPECT_TRUE(h.fakes.panels->calls.empty());
    }
}

TEST(AppModelAddSchedule, SavedDocumentGetsAnEnabledScheduleNotRunYet)
{
    for (const std::string name : {"Weekly report", "", "  spaced  "}) {
        SCOPED_TRACE(name);
        ScheduleHarness h;
        AppModel& model = h.begin();
        ASSERT_TRUE(model.open(h.macro));
        model.addSchedule(name, nine + 1h, true);
        ASSERT_EQ(model.settings().schedules.size(), 1u);
        const MacroSchedule& schedule = h.schedule(0);
        EXPECT_EQ(schedule.name, name.empty() ? "Untitled macro" : name);
        EXPECT_EQ(schedule.path, model.path()->string());
        EXPECT_DOUBLE_EQ(schedule.nextRun, referenceSeconds(nine + 1h));
        EXPECT_TRUE(schedule.daily);
        EXPECT_TRUE(schedule.enabled);
        EXPECT_EQ(schedule.lastResult, "Not run yet");
        EXPECT_EQ(h.saved().schedules, model.settings().schedules);
        EXPECT_EQ(model.status(), "Schedule saved. Keep Keyloom running and enable this session below.");
        EXPECT_TRUE(h.fakes.panels->calls.empty());
    }
}

TEST(AppModelAddSchedule, UnsavedDocumentIsSavedFirst)
{
    {
        SCOPED_TRACE("changed, with a file: saved to it");
        ScheduleHarness h;
        AppModel& model = h.begin();
        ASSERT_TRUE(model.open(h.macro));
        AppModelTestAccess::append(model, {step(StepKind::Comment)});
        model.addSchedule("", nine + 1h, false);
        EXPECT_FALSE(model.dirty());
        EXPECT_EQ(MacroStorage::decode(MacroStorage::readBounded(h.macro), false).steps.size(), 2u);
        EXPECT_EQ(model.settings().schedules.size(), 1u);
    }
    {
        SCOPED_TRACE("no file, panel cancelled: nothing");
        ScheduleHarness h;
        AppModel& model = h.begin();
        model.addSchedule("Morning", nine + 1h, false);
        ASSERT_EQ(h.fakes.panels->calls.size(), 1u);
        EXPECT_EQ(h.fakes.panels->calls[0].panel, Panel::SaveMacro);
        EXPECT_TRUE(model.settings().schedules.empty());
        EXPECT_NE(model.status(), "Schedule saved. Keep Keyloom running and enable this session below.");
    }
    {
        SCOPED_TRACE("no file, saved through the panel: named after the file");
        ScheduleHarness h;
        AppModel& model = h.begin();
        const std::filesystem::path chosen = h.dir.path() / "Evening.klom";
        h.fakes.panels->answer(Panel::SaveMacro, chosen);
        model.addSchedule("", nine + 1h, false);
        ASSERT_EQ(model.settings().schedules.size(), 1u);
        EXPECT_EQ(h.schedule(0).name, "Evening");
        EXPECT_EQ(h.schedule(0).path, chosen.string());
        EXPECT_TRUE(std::filesystem::exists(chosen));
    }
}

// A clock whose uptime moves on by a millisecond at every reading, as the real one does while a pass works.
class WorkingClock final : public Clock
{
public:
    explicit WorkingClock(std::chrono::system_clock::time_point now) : m_now(now) {}
    std::chrono::system_clock::time_point now() const override { return m_now; }
    BootClock::time_point uptime() const override { return m_uptime += 1ms; }

private:
    std::chrono::system_clock::time_point m_now;
    mutable BootClock::time_point m_uptime{std::chrono::hours(1)};
};

// A file of many overdue schedules: a pass publishes and writes its results once, not once per schedule, and a
// pass that has worked for 200 ms leaves the rest due for the next one, so that the window answers in between.
TEST(AppModelSchedules, ManyOverdueSchedulesArePublishedOncePerPass)
{
    constexpr std::size_t count = 1000;
    for (const bool working : {false, true}) {
        SCOPED_TRACE(working ? "uptime moving" : "uptime still");
        ScheduleHarness h;
        AppModel& first = h.begin();
        AppSettings settings = first.settings();
        for (std::size_t i = 0; i < count; ++i) {
            settings.schedules.emplace_back("Routine " + std::to_string(i), h.macro.string(),
                                            referenceSeconds(nine - 1h) + double(i), false);
        }
        first.setSettings(settings);
        first.saveSettings();
        if (working) {
            Services services = h.fakes.services();
            services.clock = std::make_shared<WorkingClock>(nine);
            h.model.reset();
            h.model =
                std::make_unique<AppModel>(AppModelOptions{.dataDirectory = h.data(), .startServices = true}, services);
        } else {
            h.at(nine);
        }
        AppModel& model = *h.model;
        int published = 0;
        QObject::connect(&model, &AppModel::settingsChanged, [&] { ++published; });

        int passes = 0;
        std::size_t done = 0;
        while (done < count && passes < 50) {
            AppModelTestAccess::checkSchedules(model);
            ++passes;
            const std::size_t before = done;
            done = 0;
            for (const MacroSchedule& schedule : model.settings().schedules) {
                done += schedule.lastResult == missed ? 1 : 0;
            }
            ASSERT_GT(done, before) << "every pass gets on";
            // The schedules a pass reached are a prefix: the order of the file is kept.
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(model.settings().schedules[i].lastResult == missed, i < done) << i;
            }
            EXPECT_EQ(h.saved(), model.settings());
        }
        EXPECT_EQ(done, count);
        EXPECT_EQ(published, passes);
        if (working) {
            EXPECT_GE(passes, 4);
        } else {
            EXPECT_EQ(passes, 1);
        }
        EXPECT_EQ(model.logs().size(), AppModel::maxLogLines);
        EXPECT_TRUE(model.logs().back().ends_with("Routine 999: " + std::string(missed)));
    }
}

} // namespace
} // namespace Keyloom
