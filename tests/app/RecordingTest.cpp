#include "app/model/AppModel.h"
#include "core/Storage.h"
#include "desktop/Permissions.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/ModelHarness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace Keyloom {
namespace {

using namespace std::chrono_literals;
using Keyloom::Test::ModelHarness;
using Keyloom::Test::processEvents;
using Keyloom::Test::settleUntil;
using Keyloom::Test::step;
using Table = Keyloom::Test::FakeDesktopInfo::Table;

constexpr const char* recordingStatus = "Recording · use Stop or Ctrl+Alt+Super+Period to finish.";

void setCountdown(AppModel& model, std::int64_t seconds)
{
    AppSettings settings = model.settings();
    settings.recordCountdown = seconds;
    model.setSettings(settings);
}

// Lets the countdown's poll timer run a few times at the clock's current time.
void spin()
{
    settleUntil([] { return false; }, 60ms);
}

TEST(AppModelRecord, RefusalsStampNothingAndStoreNoSnapshot)
{
    struct Case
    {
        const char* name;
        std::function<void(MacroDocument&)> document;
        bool inputMonitoring;
        std::optional<std::string> message; // nullopt: silent (busy)
        bool busy = false;
    };
    const std::vector<Case> cases{
        {"busy", [](MacroDocument&) {}, true, std::nullopt, true},
        {"format 1", [](MacroDocument& d) { d.formatVersion = 1; }, true,
         "Convert the imported macro or create a new macro before recording."},
        {"Windows platform", [](MacroDocument& d) { d.platform = "Windows"; }, true,
         "Convert the imported macro or create a new macro before recording."},
        {"platform compared exactly", [](MacroDocument& d) { d.platform = "macos"; }, true,
         "Convert the imported macro or create a new macro before recording."},
        {"format before input monitoring", [](MacroDocument& d) { d.formatVersion = 1; }, false,
         "Convert the imported macro or create a new macro before recording."},
        {"no input monitoring", [](MacroDocument&) {}, false, Permissions::inputMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        Table table;
        table.inputMonitoring = c.inputMonitoring;
        h.fakes.desktop->set(table);
        AppModel& model = h.start();
        MacroDocument document;
        c.document(document);
        AppModelTestAccess::setDocument(model, document);
        model.setPage(WorkspacePage::Library);
        if (c.busy) {
            AppModelTestAccess::setWorking(model, true);
        }
        model.toggleRecord();
        processEvents();
        if (c.message) {
            EXPECT_EQ(model.state(), "Needs attention");
            EXPECT_EQ(model.status(), *c.message);
            EXPECT_EQ(model.error(), c.message);
        } else {
            EXPECT_EQ(model.state(), "Ready");
            EXPECT_FALSE(model.error());
        }
        EXPECT_FALSE(model.recording());
        EXPECT_EQ(model.working(), c.busy);
        EXPECT_EQ(model.page(), WorkspacePage::Library);
        EXPECT_TRUE(model.history().past().empty());
        EXPECT_TRUE(model.document().displays.empty());
        EXPECT_EQ(h.fakes.recorder->starts(), 0);
    }
}

TEST(AppModelRecord, CountdownShowsEachSecondOnTheClockThenRecords)
{
    ModelHarness h;
    AppModel& model = h.start();
    setCountdown(model, 3);
    std::vector<std::string> statuses;
    QObject::connect(&model, &AppModel::statusChanged, [&] { statuses.push_back(model.status()); });
    const std::int64_t version = model.editVersion();

    model.toggleRecord();
    EXPECT_TRUE(model.working());
    EXPECT_EQ(model.state(), "Countdown");
    EXPECT_EQ(model.status(), "Recording starts in 3…");
    EXPECT_EQ(model.history().past().size(), 1u);
    EXPECT_FALSE(model.dirty());

    for (const char* next : {"Recording starts in 2…", "Recording starts in 1…"}) {
        h.fakes.clock->advance(999ms);
        spin();
        EXPECT_NE(model.status(), next) << "not before a whole second";
        h.fakes.clock->advance(1ms);
        ASSERT_TRUE(settleUntil([&] { return model.status() == next; }));
    }
    spin();
    EXPECT_EQ(h.fakes.recorder->starts(), 0);
    h.fakes.clock->advance(1s);
    ASSERT_TRUE(settleUntil([&] { return model.recording(); }));

    EXPECT_EQ(statuses, (std::vector<std::string>{"Recording starts in 3…", "Recording starts in 2…",
                                                  "Recording starts in 1…", recordingStatus}));
    EXPECT_FALSE(model.working());
    EXPECT_EQ(model.state(), "Recording");
    EXPECT_TRUE(model.dirty()) << "changed at once, before any step arrives";
    EXPECT_EQ(model.editVersion(), version + 1);
    EXPECT_EQ(model.document().displays, h.fakes.desktop->displays());
    EXPECT_EQ(model.document().keyboardLayout, "evdev/pc105/us/");
    EXPECT_NE(model.logs().back().find("Recording started."), std::string::npos);
    EXPECT_EQ(h.fakes.shell->hides, 1);
    EXPECT_NE(h.fakes.recorder->startThread(), std::this_thread::get_id()) << "the start runs off the main thread";
    ASSERT_TRUE(h.fakes.recorder->lastOptions());
    EXPECT_FALSE(h.fakes.recorder->lastOptions()->keyboard);
    EXPECT_TRUE(h.fakes.recorder->lastOptions()->moves);
}

TEST(AppModelRecord, WithoutCountdownStartsOnALaterTurnWithTheSettingsFlags)
{
    ModelHarness h;
    AppModel& model = h.start();
    AppSettings settings = model.settings();
    settings.keyboard = true;
    settings.moves = false;
    settings.hideWhileRunning = false;
    model.setSettings(settings);
    const std::string before = model.status();

    model.toggleRecord();
    EXPECT_EQ(model.status(), before) << "no countdown line";
    EXPECT_EQ(h.fakes.recorder->starts(), 0) << "not in the turn that asked for it";
    ASSERT_TRUE(settleUntil([&] { return model.recording(); }));
    EXPECT_TRUE(h.fakes.recorder->lastOptions()->keyboard);
    EXPECT_FALSE(h.fakes.recorder->lastOptions()->moves);
    EXPECT_EQ(h.fakes.shell->hides, 0);

    model.toggleRecord();
    EXPECT_FALSE(model.recording());
    EXPECT_EQ(model.status(), "Stopped by user.");
    EXPECT_EQ(h.fakes.shell->unhides, 1);
}

// Every view refreshes on busyChanged: it fires once when a task begins and once when it is over, never in
// between, and each time the flags already hold their new values.
TEST(AppModelRecord, BusyChangesOnlyWhenTheModelStartsOrStopsBeingBusy)
{
    ModelHarness h;
    AppModel& model = h.start();
    std::vector<std::string> seen;
    QObject::connect(&model, &AppModel::busyChanged, [&] {
        seen.push_back(std::string(model.busy() ? "busy" : "idle") + (model.working() ? " working" : "") +
                       (model.recording() ? " recording" : ""));
    });

    model.toggleRecord();
    ASSERT_TRUE(settleUntil([&] { return model.recording(); }));
    EXPECT_EQ(seen, (std::vector<std::string>{"busy working"})) << "the record task's end hands over to capture";
    model.toggleRecord();
    EXPECT_EQ(seen, (std::vector<std::string>{"busy working", "idle"}));
}

TEST(AppModelRecord, StopDuringTheCountdownKeepsTheLastLineAndStampsNothing)
{
    ModelHarness h;
    AppModel& model = h.start();
    setCountdown(model, 3);
    model.toggleRecord();
    h.fakes.clock->advance(1s);
    ASSERT_TRUE(settleUntil([&] { return model.status() == "Recording starts in 2…"; }));

    model.stop(AppModel::stoppedByUser);
    EXPECT_FALSE(model.working());
    EXPECT_FALSE(model.recording());
    EXPECT_EQ(model.state(), "Stopped");
    EXPECT_EQ(model.status(), "Recording starts in 2…");
    h.fakes.clock->advance(5s);
    spin();
    EXPECT_EQ(h.fakes.recorder->starts(), 0);
    EXPECT_TRUE(model.document().steps.empty());
    EXPECT_TRUE(model.document().displays.empty());
    EXPECT_TRUE(model.document().keyboardLayout.empty());
    EXPECT_FALSE(model.dirty());
    EXPECT_EQ(model.history().past().size(), 1u);
    EXPECT_TRUE(model.logs().empty());
}

TEST(AppModelRecord, StopWhileTheRecorderStartsEndsAsCancelledOnceItReturns)
{
    ModelHarness h;
    AppModel& model = h.start();
    h.fakes.recorder->startBlocks();
    model.toggleRecord();
    ASSERT_TRUE(settleUntil([&] { return h.fakes.recorder->starts() == 1; }));

    model.stop(AppModel::stoppedByUser);
    EXPECT_TRUE(model.working()) << "the start has not returned";
    h.fakes.recorder->releaseStart();
    ASSERT_TRUE(settleUntil([&] { return !model.working(); }));
    EXPECT_FALSE(model.recording());
    EXPECT_EQ(model.state(), "Stopped");
    EXPECT_FALSE(h.fakes.recorder->capturing()) << "what the recorder had started is stopped";
    EXPECT_TRUE(model.document().displays.empty());
    EXPECT_FALSE(model.dirty());
}

TEST(AppModelRecord, EachRecorderFailureGoesThroughFail)
{
    for (const char* message :
         {"This macro is near the recording resource limit. Save it and start a new recording.",
          Permissions::inputMessage,
          "Secure Input is active. Leave the protected field or application before recording keyboard input.",
          "The recording service is already active."}) {
        SCOPED_TRACE(message);
        ModelHarness h;
        h.fakes.recorder->startThrows(MacroError(message));
        AppModel& model = h.start();
        model.toggleRecord();
        ASSERT_TRUE(settleUntil([&] { return !model.working(); }));
        EXPECT_FALSE(model.recording());
        EXPECT_EQ(model.state(), "Needs attention");
        EXPECT_EQ(model.status(), message);
        EXPECT_EQ(model.error(), message);
        EXPECT_EQ(model.logs().size(), 1u);
        EXPECT_EQ(h.fakes.recorder->stops(), 1);
        EXPECT_EQ(model.history().past().size(), 1u) << "the snapshot stays";
        EXPECT_TRUE(model.document().displays.empty());
        EXPECT_FALSE(model.dirty());
    }
}

TEST(AppModelRecord, RecorderStopCallbackIsHandedToTheMainThread)
{
    ModelHarness h;
    AppModel& model = h.start();
    model.toggleRecord();
    ASSERT_TRUE(settleUntil([&] { return model.recording(); }));
    h.fakes.recorder->stopFromCaptureThread("Recording stopped.");
    EXPECT_TRUE(model.recording()) << "nothing changes on the capture thread";
    ASSERT_TRUE(settleUntil([&] { return !model.recording(); }));
    EXPECT_EQ(model.status(), "Recording stopped.");
    EXPECT_EQ(model.state(), "Stopped");
}

TEST(AppModelRecord, EscapeRaceEndsOnceWithWhicheverStopRunsFirst)
{
    for (const bool recorderFirst : {true, false}) {
        SCOPED_TRACE(recorderFirst ? "recorder first" : "monitor first");
        ModelHarness h;
        AppModel& model = h.start();
        model.toggleRecord();
        ASSERT_TRUE(settleUntil([&] { return model.recording(); }));
        if (recorderFirst) {
            h.fakes.recorder->stopFromCaptureThread("Recording stopped.");
            h.fakes.escape->fire();
        } else {
            h.fakes.escape->fire();
            h.fakes.recorder->stopFromCaptureThread("Recording stopped.");
        }
        ASSERT_TRUE(settleUntil([&] { return !model.recording(); }));
        processEvents();
        EXPECT_EQ(model.status(), recorderFirst ? "Recording stopped." : "Stopped by user.");
        EXPECT_EQ(h.fakes.recorder->stops(), 1);
        const auto finished = std::count_if(model.logs().begin(), model.logs().end(), [](const std::string& line) {
            return line.find("Recording finished") != std::string::npos;
        });
        EXPECT_EQ(finished, 1);
    }
}

TEST(AppModelRecord, LateStopCallbackOfAnEarlierRecordingLeavesTheNextOneRunning)
{
    ModelHarness h;
    AppModel& model = h.start();
    model.toggleRecord();
    ASSERT_TRUE(settleUntil([&] { return model.recording(); }));
    h.fakes.recorder->stopFromCaptureThread("Recording stopped.");
    model.stop(AppModel::stoppedByUser);
    model.toggleRecord();
    ASSERT_TRUE(settleUntil([&] { return model.recording(); }));
    processEvents();
    EXPECT_TRUE(model.recording());
}

// The number of steps a recording stops at, and a document three steps short of it.
constexpr std::size_t stepLimit = 249'840;
void setThreeShortOfTheLimit(AppModel& model)
{
    MacroDocument document;
    document.steps.resize(stepLimit - 3, step(StepKind::Delay));
    AppModelTestAccess::setDocument(model, document);
}

TEST(AppModelRecord, TickDrainsIntoTheDocumentAndStopsAtTheStepLimit)
{
    ModelHarness h;
    AppModel& model = h.start();
    setThreeShortOfTheLimit(model);
    model.toggleRecord();
    ASSERT_TRUE(settleUntil([&] { return model.recording(); }));
    std::vector<std::pair<std::int64_t, std::int64_t>> inserted;
    QObject::connect(&model, &AppModel::stepsInserted,
                     [&](std::int64_t first, std::int64_t count) { inserted.emplace_back(first, count); });

    // Each tick here also starts an autosave of the changed document; the next tick comes once it is written,
    // as it does at 0.1 s for any document that writes in less.
    auto tick = [&] {
        ASSERT_TRUE(settleUntil([&] { return !AppModelTestAccess::recoveryWriting(model); }));
        model.tick();
    };
    const std::int64_t version = model.editVersion();
    tick();
    EXPECT_EQ(model.editVersion(), version) << "an empty drain writes nothing";
    h.fakes.recorder->queue({step(StepKind::MouseMove), step(StepKind::MouseDown)});
    tick();
    EXPECT_EQ(model.document().steps.size(), stepLimit - 1);
    EXPECT_EQ(model.editVersion(), version + 1);
    EXPECT_TRUE(model.recording()) << "249,839 steps go on";

    h.fakes.recorder->queue({step(StepKind::MouseUp)});
    tick();
    EXPECT_FALSE(model.recording()) << "249,840 steps stop within the tick";
    EXPECT_EQ(model.status(), "Recording reached the action resource limit.");
    EXPECT_EQ(model.document().steps.size(), stepLimit);
    EXPECT_EQ(model.document().steps.back().kind, StepKind::MouseUp);
    ASSERT_GE(inserted.size(), 2u);
    EXPECT_EQ(inserted[0], (std::pair<std::int64_t, std::int64_t>{stepLimit - 3, 2}));
    EXPECT_EQ(inserted[1], (std::pair<std::int64_t, std::int64_t>{stepLimit - 1, 1}));
}

// An autosave whose write waits until the test lets it go, and what it was given to write.
class HeldAutosave
{
public:
    explicit HeldAutosave(AppModel& model) : m_model(model)
    {
        AppModelTestAccess::setRecoveryWriter(model,
                                              [this](const MacroDocument& document, const std::filesystem::path&) {
                                                  std::unique_lock lock(m_mutex);
                                                  m_held = &document;
                                                  m_heldSteps = document.steps.size();
                                                  m_changed.notify_all();
                                                  m_changed.wait(lock, [this] { return m_released; });
                                              });
    }
    ~HeldAutosave() { release(); }
    HeldAutosave(const HeldAutosave&) = delete;
    HeldAutosave& operator=(const HeldAutosave&) = delete;

    // The document the write is reading, once it has started.
    const MacroDocument& held()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held != nullptr; });
        return *m_held;
    }
    std::size_t heldSteps()
    {
        held();
        std::lock_guard lock(m_mutex);
        return m_heldSteps;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
        settleUntil([&] { return !AppModelTestAccess::recoveryWriting(m_model); });
    }

private:
    AppModel& m_model;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const MacroDocument* m_held = nullptr;
    std::size_t m_heldSteps = 0;
    bool m_released = false;
};

TEST(AppModelRecord, DrainReachesTheDocumentWhileAnAutosaveStillReadsIt)
{
    ModelHarness h;
    AppModel& model = h.start();
    HeldAutosave autosave(model);
    model.toggleRecord();
    ASSERT_TRUE(settleUntil([&] { return model.recording(); }));

    h.fakes.recorder->queue({step(StepKind::MouseMove)});
    model.tick(); // drains, then the recording's first autosave begins and holds the document
    ASSERT_TRUE(AppModelTestAccess::recoveryWriting(model));
    const MacroDocument& held = autosave.held();
    ASSERT_EQ(&held, &model.document());

    h.fakes.recorder->queue({step(StepKind::MouseDown), step(StepKind::MouseUp)});
    model.tick();
    ASSERT_EQ(model.document().steps.size(), 3u) << "captured steps reach the document within the tick";
    EXPECT_EQ(model.document().steps[2].kind, StepKind::MouseUp);
    EXPECT_TRUE(AppModelTestAccess::recoveryWriting(model));
    EXPECT_EQ(held.steps.size(), 1u) << "the autosave keeps the value it took";
    EXPECT_EQ(&held.steps[0], &model.document().steps[0]) << "the steps are shared, not copied";
    autosave.release();
}

TEST(AppModelRecord, StepLimitCountsEveryCapturedStepWhileAnAutosaveRuns)
{
    ModelHarness h;
    AppModel& model = h.start();
    setThreeShortOfTheLimit(model);
    HeldAutosave autosave(model);
    model.toggleRecord();
    ASSERT_TRUE(settleUntil([&] { return model.recording(); }));

    h.fakes.recorder->queue({step(StepKind::MouseMove)});
    model.tick();
    ASSERT_EQ(autosave.heldSteps(), stepLimit - 2);
    h.fakes.recorder->queue({step(StepKind::MouseDown), step(StepKind::MouseUp)});
    model.tick();
    EXPECT_FALSE(model.recording()) << "249,840 captured steps stop within the tick";
    EXPECT_EQ(model.status(), "Recording reached the action resource limit.");
    EXPECT_EQ(model.document().steps.size(), stepLimit);
    EXPECT_EQ(model.document().steps.back().kind, StepKind::MouseUp);
    autosave.release();
}

TEST(AppModelRecord, UndoAfterARecordingRestoresTheDocumentFromBeforeIt)
{
    ModelHarness h;
    AppModel& model = h.start();
    model.toggleRecord();
    ASSERT_TRUE(settleUntil([&] { return model.recording(); }));
    h.fakes.recorder->queue({step(StepKind::MouseMove)});
    model.stop(AppModel::stoppedByUser);
    ASSERT_EQ(model.history().past().size(), 1u);
    const MacroDocument before = MacroStorage::decode(model.history().past().back(), false);
    EXPECT_TRUE(before.steps.empty());
    EXPECT_TRUE(before.displays.empty());
    EXPECT_TRUE(before.keyboardLayout.empty());
}

} // namespace
} // namespace Keyloom
