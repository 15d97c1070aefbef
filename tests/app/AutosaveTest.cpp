#include "app/model/AppModel.h"
#include "core/Storage.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/ModelHarness.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Keyloom {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Test::ModelHarness;
using Test::processEvents;

// Lets the autosave's write finish and its ending run on the main thread.
void settle()
{
    QThreadPool::globalInstance()->waitForDone();
    processEvents();
}

DocumentChange rename(std::string name)
{
    return {[name](MacroDocument& d) { d.name = name; }, DocumentChange::Signal::DocumentMetaChanged};
}

// The autosave's writer held at its door until the test opens it; it then writes as the real one does.
class Gate
{
public:
    void install(AppModel& model)
    {
        AppModelTestAccess::setRecoveryWriter(model, [this](const MacroDocument& d, const fs::path& file) {
            std::unique_lock lock(m_mutex);
            ++m_entered;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_open; });
            lock.unlock();
            MacroStorage::save(d, file, true);
        });
    }
    void waitUntilEntered()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entered > 0; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    bool m_open = false;
};

std::optional<std::string> recoveryName(const ModelHarness& h)
{
    try {
        return MacroStorage::decode(MacroStorage::readBounded(h.data() / "Recovery.klom"), false).name;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A model holding its lock, with a saved file open and one autosave of the change "Autosaved" written.
AppModel& autosaved(ModelHarness& h)
{
    AppModel& model = h.start();
    const fs::path file = h.dir / "macro.klom";
    MacroStorage::save(MacroDocument{}, file, true);
    EXPECT_TRUE(model.open(file));
    AppModelTestAccess::commit(model, rename("Autosaved"));
    model.tick();
    settle();
    EXPECT_EQ(recoveryName(h), "Autosaved");
    return model;
}

TEST(AppModelAutosave, RecoveryFileFollowsTheEventTable)
{
    enum class File { Absent, Unchanged, Current };
    struct Case
    {
        std::string event;
        std::function<void(ModelHarness&, AppModel&)> happen;
        File file;
    };
    const std::vector<Case> cases = {
        {"the document changes: the next tick writes it",
         [](ModelHarness& h, AppModel& m) {
             AppModelTestAccess::commit(m, rename("Changed"));
             h.fakes.clock->advance(3s);
             m.tick();
         },
         File::Current},
        {"a change within 3 s of the last autosave waits",
         [](ModelHarness& h, AppModel& m) {
             AppModelTestAccess::commit(m, rename("Changed"));
             h.fakes.clock->advance(2900ms);
             m.tick();
         },
         File::Unchanged},
        {"a recording stops: written at once",
         [](ModelHarness&, AppModel& m) {
             AppModelTestAccess::commit(m, rename("Recorded"));
             AppModelTestAccess::setRecording(m, true);
             m.stop("Recording stopped.");
         },
         File::Current},
        {"save", [](ModelHarness&, AppModel& m) { EXPECT_TRUE(m.save({})); }, File::Absent},
        {"open", [](ModelHarness& h, AppModel& m) { EXPECT_TRUE(m.open(h.dir / "macro.klom")); }, File::Absent},
        {"new macro", [](ModelHarness&, AppModel& m) { m.newMacro(); }, File::Absent},
        {"recover: kept, then rewritten by the next autosave",
         [](ModelHarness& h, AppModel& m) {
             m.recover();
             EXPECT_EQ(recoveryName(h), "Autosaved");
             AppModelTestAccess::commit(m, rename("After recovery"));
             h.fakes.clock->advance(3s);
             m.tick();
         },
         File::Current},
        {"quit with a changed document",
         [](ModelHarness&, AppModel& m) {
             AppModelTestAccess::commit(m, rename("At quit"));
             m.flushForExit();
         },
         File::Current},
        {"quit with a clean document",
         [](ModelHarness&, AppModel& m) {
             EXPECT_TRUE(m.save({}));
             MacroStorage::save(MacroDocument{}, m.directory() / "Recovery.klom", true);
             m.flushForExit();
         },
         File::Unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        ModelHarness h;
        AppModel& model = autosaved(h);
        const std::string before = MacroStorage::readBounded(h.data() / "Recovery.klom");
        c.happen(h, model);
        settle();
        switch (c.file) {
        case File::Absent:
            EXPECT_FALSE(fs::exists(h.data() / "Recovery.klom"));
            break;
        case File::Unchanged:
            ASSERT_TRUE(fs::exists(h.data() / "Recovery.klom"));
            if (c.event.starts_with("quit")) {
                EXPECT_EQ(recoveryName(h), "Untitled macro");
            } else {
                EXPECT_EQ(MacroStorage::readBounded(h.data() / "Recovery.klom"), before);
            }
            break;
        case File::Current:
            EXPECT_EQ(recoveryName(h), model.document().name);
            break;
        }
    }
}

TEST(AppModelAutosave, APendingRecoveryIsSetAsideBeforeAnythingTouchesIt)
{
    struct Case
    {
        std::string event;
        std::function<void(ModelHarness&, AppModel&)> happen;
        bool recoveryAfter; // Recovery.klom holds the current document afterwards (else it is gone)
    };
    const std::vector<Case> cases = {
        {"first edit and its autosave",
         [](ModelHarness&, AppModel& m) {
             AppModelTestAccess::commit(m, rename("Edited"));
             m.tick();
         },
         true},
        {"new macro", [](ModelHarness&, AppModel& m) { m.newMacro(); }, false},
        {"open", [](ModelHarness& h, AppModel& m) { EXPECT_TRUE(m.open(h.dir / "other.klom")); }, false},
        {"save",
         [](ModelHarness& h, AppModel& m) {
             h.fakes.panels->answer(Keyloom::Test::FakePanels::Panel::SaveMacro, h.dir / "saved.klom");
             EXPECT_TRUE(m.save({}));
         },
         false},
        {"a flush at quit",
         [](ModelHarness&, AppModel& m) {
             AppModelTestAccess::commit(m, rename("Edited"));
             m.flushForExit();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        ModelHarness h;
        fs::create_directories(h.data());
        MacroDocument lastSession;
        lastSession.name = "Last session";
        MacroStorage::save(lastSession, h.data() / "Recovery.klom", true);
        const std::string pending = MacroStorage::readBounded(h.data() / "Recovery.klom");
        MacroStorage::save(MacroDocument{}, h.dir / "other.klom", true);
        AppModel& model = h.start();
        ASSERT_TRUE(model.recoveryAvailable());

        c.happen(h, model);
        settle();

        const std::vector<fs::path> archives = model.archives();
        ASSERT_EQ(archives.size(), 1u);
        EXPECT_EQ(MacroStorage::readBounded(archives[0]), pending) << "moved whole, not rewritten";
        EXPECT_FALSE(model.recoveryAvailable());
        if (c.recoveryAfter) {
            EXPECT_EQ(recoveryName(h), "Edited");
        } else {
            EXPECT_FALSE(fs::exists(h.data() / "Recovery.klom"));
        }
    }
}

TEST(AppModelAutosave, APendingRecoveryThatCannotBeSetAsideIsNeverOverwritten)
{
    ModelHarness h;
    fs::create_directories(h.data());
    MacroDocument lastSession;
    lastSession.name = "Last session";
    MacroStorage::save(lastSession, h.data() / "Recovery.klom", true);
    Keyloom::Test::writeFile(h.data() / "Recovered", "a file where the folder goes");
    AppModel& model = h.start();

    AppModelTestAccess::commit(model, rename("Edited"));
    model.tick();
    settle();
    EXPECT_EQ(model.status(), "Recovery could not be saved. Save this macro to a writable location.");
    model.newMacro(); // preserving fails too: nothing is replaced
    model.clearError();
    MacroStorage::save(MacroDocument{}, h.dir / "saved.klom", true);
    h.fakes.panels->answer(Keyloom::Test::FakePanels::Panel::SaveMacro, h.dir / "saved.klom");
    EXPECT_TRUE(model.save({}));
    model.flushForExit();

    EXPECT_EQ(recoveryName(h), "Last session");
    EXPECT_TRUE(model.recoveryAvailable()) << "still offered";
}

TEST(AppModelAutosave, SaveDuringAnAutosaveRemovesTheFileAtItsEnd)
{
    ModelHarness h;
    AppModel& model = autosaved(h);
    Gate gate;
    gate.install(model);
    AppModelTestAccess::commit(model, rename("In flight"));
    h.fakes.clock->advance(3s);
    model.tick();
    gate.waitUntilEntered();
    ASSERT_TRUE(AppModelTestAccess::recoveryWriting(model));

    EXPECT_TRUE(model.save({}));
    processEvents();
    EXPECT_EQ(recoveryName(h), "Autosaved") << "not removed while the write is in flight";
    EXPECT_FALSE(model.recoveryAvailable());

    gate.open();
    settle();
    EXPECT_FALSE(AppModelTestAccess::recoveryWriting(model));
    EXPECT_FALSE(fs::exists(h.data() / "Recovery.klom"));
}

TEST(AppModelAutosave, AnEditDuringAnAutosaveKeepsTheFileWithTheStateItCaptured)
{
    ModelHarness h;
    AppModel& model = autosaved(h);
    Gate gate;
    gate.install(model);
    AppModelTestAccess::commit(model, rename("Captured"));
    h.fakes.clock->advance(3s);
    model.tick();
    gate.waitUntilEntered();
    AppModelTestAccess::commit(model, rename("Newer"));
    model.tick(); // one write at a time
    gate.open();
    settle();
    EXPECT_EQ(recoveryName(h), "Captured");
    EXPECT_EQ(model.document().name, "Newer");

    h.fakes.clock->advance(3s);
    model.tick();
    settle();
    EXPECT_EQ(recoveryName(h), "Newer");
}

TEST(AppModelAutosave, AFailedAutosaveSetsOnlyTheStatusAndIsRetried)
{
    ModelHarness h;
    AppModel& model = h.start();
    fs::create_directories(h.data() / "Recovery.klom" / "inside");
    AppModelTestAccess::commit(model, rename("Changed"));
    const std::string state = model.state();
    const std::size_t logs = model.logs().size();
    model.tick();
    settle();
    EXPECT_EQ(model.status(), "Recovery could not be saved. Save this macro to a writable location.");
    EXPECT_EQ(model.state(), state);
    EXPECT_FALSE(model.error());
    EXPECT_EQ(model.logs().size(), logs);
    EXPECT_TRUE(model.dirty());
    EXPECT_FALSE(AppModelTestAccess::recoveryWriting(model));

    fs::remove_all(h.data() / "Recovery.klom");
    h.fakes.clock->advance(2999ms);
    model.tick();
    settle();
    EXPECT_FALSE(fs::exists(h.data() / "Recovery.klom"));
    h.fakes.clock->advance(1ms);
    model.tick();
    settle();
    EXPECT_EQ(recoveryName(h), "Changed") << "retried 3 s after the failed attempt";
}

TEST(AppModelAutosave, QuitWaitsForTheAutosaveThenWritesTheLatestState)
{
    ModelHarness h;
    AppModel& model = autosaved(h);
    Gate gate;
    gate.install(model);
    AppModelTestAccess::commit(model, rename("In flight"));
    h.fakes.clock->advance(3s);
    model.tick();
    gate.waitUntilEntered();
    AppModelTestAccess::commit(model, rename("At quit"));
    std::jthread opener([&] {
        std::this_thread::sleep_for(50ms);
        gate.open();
    });
    model.flushForExit();
    EXPECT_FALSE(AppModelTestAccess::recoveryWriting(model));
    EXPECT_EQ(recoveryName(h), "At quit");
    EXPECT_EQ(h.fakes.recorder->shutdowns(), 1);
    EXPECT_TRUE(fs::exists(h.data() / "Settings.json"));
    settle(); // the watcher's late notice changes nothing
    EXPECT_EQ(recoveryName(h), "At quit");
}

TEST(AppModelAutosave, QuitWithoutTheLockWritesNothing)
{
    ModelHarness h;
    AppModel& model = h.start(false);
    AppModelTestAccess::commit(model, rename("Changed"));
    model.flushForExit();
    EXPECT_FALSE(fs::exists(h.data()));
    EXPECT_EQ(h.fakes.recorder->shutdowns(), 0);
}

TEST(AppModelAutosave, QuitReportsAFailedWriteAndGoesOn)
{
    ModelHarness h;
    AppModel& model = h.start();
    fs::create_directories(h.data() / "Recovery.klom" / "inside");
    AppModelTestAccess::commit(model, rename("Changed"));
    model.flushForExit();
    EXPECT_EQ(model.state(), "Needs attention");
    EXPECT_TRUE(model.error());
    EXPECT_EQ(h.fakes.recorder->shutdowns(), 1);
}

TEST(AppModelAutosave, TheMainThreadOnlyHandsOverTheDocument)
{
    ModelHarness h;
    AppModel& model = h.start();
    AppModelTestAccess::commit(model, rename("Changed"));
    const MacroDocument* before = &model.document();
    Gate gate;
    gate.install(model);
    model.tick();
    gate.waitUntilEntered();
    EXPECT_EQ(&model.document(), before) << "starting the autosave copied nothing";
    AppModelTestAccess::commit(model, rename("During"));
    EXPECT_NE(&model.document(), before) << "a write during the autosave goes to a copy";
    gate.open();
    settle();
    const MacroDocument* after = &model.document();
    AppModelTestAccess::commit(model, rename("After"));
    EXPECT_EQ(&model.document(), after) << "once written, the autosave holds no reference";
}

} // namespace
} // namespace Keyloom
