#include "app/model/AppModel.h"
#include "core/Storage.h"
#include "desktop/Hotkeys.h"
#include "desktop/Sharing.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/ModelHarness.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <future>

namespace Keyloom {
namespace {

namespace fs = std::filesystem;
using Panel = Test::FakePanels::Panel;
using Test::ModelHarness;
using Test::processEvents;
using Test::writeFile;

constexpr const char* exportedStatus =
    "Portable folder exported. Review external application and file targets on the receiving computer.";

// Lets the export worker finish and its outcome reach the main thread.
void settle()
{
    QThreadPool::globalInstance()->waitForDone();
    processEvents();
}

std::vector<fs::path> exportFolders(const fs::path& destination)
{
    std::vector<fs::path> found;
    if (!fs::exists(destination)) {
        return found;
    }
    for (const auto& entry : fs::directory_iterator(destination)) {
        found.push_back(entry.path());
    }
    return found;
}

MacroStep findImage(std::string target)
{
    MacroStep s = Test::step(StepKind::WaitImage);
    s.target = std::move(target);
    s.width = 10;
    s.height = 10;
    return s;
}

// Holds the one worker of the shared pool, so that an export started meanwhile waits in the pool's queue: the
// test sees the model while the export is under way.
class PoolGate
{
public:
    PoolGate() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        m_blocker = QtConcurrent::run([opened = m_opened.get_future().share()] { opened.wait(); });
    }
    ~PoolGate()
    {
        open();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }
    PoolGate(const PoolGate&) = delete;
    PoolGate& operator=(const PoolGate&) = delete;

    void open()
    {
        if (!m_isOpen) {
            m_isOpen = true;
            m_opened.set_value();
        }
    }

private:
    int m_threads;
    std::promise<void> m_opened;
    bool m_isOpen = false;
    QFuture<void> m_blocker;
};

TEST(AppModelExport, RefusedWhileBusyWithoutAPanel)
{
    struct Case
    {
        const char* name;
        void (*set)(AppModel&, bool);
    };
    const Case cases[] = {
        {"recording", AppModelTestAccess::setRecording},
        {"playing", AppModelTestAccess::setPlaying},
        {"working", AppModelTestAccess::setWorking},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        AppModel& model = h.start();
        c.set(model, true);
        h.fakes.panels->answer(Panel::ChooseFolder, h.dir / "out");
        model.exportPortable();
        settle();
        EXPECT_TRUE(h.fakes.panels->calls.empty());
        EXPECT_EQ(model.status(), AppModel::initialStatus);
        EXPECT_FALSE(fs::exists(h.dir / "out"));
    }
}

TEST(AppModelExport, CancelledPanelChangesNothing)
{
    ModelHarness h;
    AppModel& model = h.start();
    int workingChanges = 0;
    QObject::connect(&model, &AppModel::workingChanged, [&] { ++workingChanges; });
    const auto logs = model.logs();
    int depthWhileOpen = -1;
    h.fakes.panels->whileOpen = [&] { depthWhileOpen = model.modalDepth(); };

    model.exportPortable();
    settle();

    ASSERT_EQ(h.fakes.panels->calls.size(), 1u);
    EXPECT_EQ(h.fakes.panels->calls[0].panel, Panel::ChooseFolder);
    EXPECT_EQ(depthWhileOpen, 1) << "the tick stays quiet while the panel is open";
    EXPECT_EQ(model.modalDepth(), 0);
    EXPECT_EQ(workingChanges, 0);
    EXPECT_EQ(model.status(), AppModel::initialStatus);
    EXPECT_EQ(model.state(), "Ready");
    EXPECT_FALSE(model.error());
    EXPECT_EQ(model.logs(), logs);
    EXPECT_TRUE(h.fakes.shell->revealed.empty());
}

// Saved and never-saved documents, with and without an application file: the export gets the right base
// folder and application, the folder is revealed, and the document, its path and its changed flag stay.
TEST(AppModelExport, SuccessRevealsTheFolderAndLeavesTheDocumentAlone)
{
    struct Case
    {
        const char* name;
        bool saved;
        bool application;
    };
    const Case cases[] = {
        {"saved, no application file", true, false},
        {"never saved", false, false},
        {"saved, running from an application image", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        AppModel& model = h.start();
        const fs::path destination = h.dir / "out";
        const fs::path documents = h.dir / "documents";
        fs::create_directories(documents);
        fs::create_directories(destination);
        // The same relative name in both folders: which one is copied tells which base the export got.
        writeFile(documents / "t.png", "beside the document");
        writeFile(destination / "t.png", "in the destination");
        AppModelTestAccess::append(model, {findImage("t.png")});
        AppModelTestAccess::setDirty(model, c.saved);
        const std::optional<fs::path> path =
            c.saved ? std::optional(documents / "macro.klom") : std::optional<fs::path>();
        AppModelTestAccess::setPath(model, path);
        if (c.application) {
            writeFile(h.dir / "Keyloom.AppImage", "image");
            h.fakes.shell->application = h.dir / "Keyloom.AppImage";
        }
        const MacroDocument before = model.document();
        const std::int64_t editVersion = model.editVersion();
        h.fakes.panels->answer(Panel::ChooseFolder, destination);

        model.exportPortable();
        EXPECT_TRUE(model.working());
        EXPECT_TRUE(model.busy());
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_TRUE(model.working()) << "working until the outcome is handled on the main thread";
        processEvents();

        EXPECT_FALSE(model.working());
        EXPECT_EQ(model.status(), exportedStatus);
        EXPECT_FALSE(model.error());
        EXPECT_EQ(model.state(), "Ready");
        ASSERT_EQ(h.fakes.shell->revealed.size(), 1u);
        const fs::path folder = h.fakes.shell->revealed[0];
        EXPECT_EQ(folder.parent_path(), destination);
        EXPECT_EQ(MacroStorage::readBounded(folder / "Assets/0-t.png"),
                  c.saved ? "beside the document" : "in the destination");
        EXPECT_EQ(fs::exists(folder / "Keyloom.AppImage"), c.application);
        EXPECT_EQ(model.document(), before);
        EXPECT_EQ(model.editVersion(), editVersion);
        EXPECT_EQ(model.dirty(), c.saved);
        EXPECT_EQ(model.path(), path);
    }
}

TEST(AppModelExport, FailureIsReportedAndLeavesNoFolder)
{
    ModelHarness h;
    AppModel& model = h.start();
    const fs::path destination = h.dir / "out";
    fs::create_directories(destination);
    writeFile(destination / "mine.txt", "kept");
    AppModelTestAccess::append(model, {findImage("missing.png")});
    AppModelTestAccess::setDirty(model, true);
    h.fakes.panels->answer(Panel::ChooseFolder, destination);
    std::string expected;
    try {
        MacroStorage::readBounded(destination / "missing.png");
    } catch (const std::exception& error) {
        expected = AppModel::describe(error);
    }

    model.exportPortable();
    settle();

    EXPECT_FALSE(model.working());
    EXPECT_EQ(model.state(), "Needs attention");
    EXPECT_EQ(model.status(), expected);
    EXPECT_EQ(model.error(), expected);
    ASSERT_FALSE(model.logs().empty());
    EXPECT_TRUE(model.logs().back().ends_with("  " + expected)) << model.logs().back();
    EXPECT_TRUE(h.fakes.shell->revealed.empty());
    EXPECT_EQ(exportFolders(destination), std::vector<fs::path>{destination / "mine.txt"});
    EXPECT_TRUE(model.dirty());
}

TEST(AppModelExport, ValidationFailureIsReported)
{
    ModelHarness h;
    AppModel& model = h.start();
    AppModelTestAccess::append(model, {Keyloom::Test::step(StepKind::EndLoop)});
    h.fakes.panels->answer(Panel::ChooseFolder, h.dir / "out");
    model.exportPortable();
    settle();
    EXPECT_EQ(model.state(), "Needs attention");
    EXPECT_EQ(model.error(), "Action 1: Block ending has no matching start.");
    EXPECT_FALSE(model.working());
    EXPECT_TRUE(exportFolders(h.dir / "out").empty());
}

TEST(AppModelExport, SameDestinationTwiceMakesTwoFolders)
{
    ModelHarness h;
    AppModel& model = h.start();
    const fs::path destination = h.dir / "out";
    for (int i = 0; i < 2; ++i) {
        h.fakes.panels->answer(Panel::ChooseFolder, destination);
        model.exportPortable();
        settle();
    }
    EXPECT_EQ(exportFolders(destination).size(), 2u);
    ASSERT_EQ(h.fakes.shell->revealed.size(), 2u);
    EXPECT_NE(h.fakes.shell->revealed[0], h.fakes.shell->revealed[1]);
}

// While the export is under way, nothing the person does ends it or starts another: Stop, Escape in another
// application or in our windows, the stop shortcuts, another export.
TEST(AppModelExport, CannotBeStoppedOrStartedTwice)
{
    ModelHarness h;
    AppModel& model = h.start();
    const fs::path destination = h.dir / "out";
    PoolGate gate;
    h.fakes.panels->answer(Panel::ChooseFolder, destination);
    h.fakes.panels->answer(Panel::ChooseFolder, h.dir / "second");
    model.exportPortable();
    ASSERT_TRUE(model.working());

    const std::function<void()> attempts[] = {
        [&] { model.stop(AppModel::stoppedByUser); },
        [&] { h.fakes.escape->fire(); },
        [&] { EXPECT_TRUE(model.handleLocalEscape()) << "swallowed while busy"; },
        [&] { h.fakes.hotkeys->press(Hotkeys::stopId); },
        [&] { h.fakes.hotkeys->press(Hotkeys::emergencyStopId); },
        [&] { model.exportPortable(); },
    };
    for (std::size_t i = 0; i < std::size(attempts); ++i) {
        SCOPED_TRACE(i);
        attempts[i]();
        processEvents();
        EXPECT_TRUE(model.working());
        EXPECT_EQ(model.status(), AppModel::initialStatus);
        EXPECT_EQ(model.state(), "Ready");
    }
    EXPECT_EQ(h.fakes.panels->calls.size(), 1u);

    gate.open();
    settle();
    EXPECT_FALSE(model.working());
    EXPECT_EQ(model.status(), exportedStatus);
    EXPECT_EQ(exportFolders(destination).size(), 1u);
    EXPECT_FALSE(fs::exists(h.dir / "second"));
}

// Quitting tears the model down only after the export: its destructor waits for the worker (or runs the export
// itself when it is still queued), so the folder is complete when it returns, and no outcome reaches the model
// that is gone.
TEST(AppModelExport, TeardownWaitsForTheExport)
{
    ModelHarness h;
    AppModel& model = h.start();
    const fs::path destination = h.dir / "out";
    h.fakes.panels->answer(Panel::ChooseFolder, destination);
    model.exportPortable();
    ASSERT_TRUE(model.working());
    h.model.reset();

    const auto folders = exportFolders(destination);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(fs::exists(folders[0] / "macro.klom"));
    EXPECT_TRUE(fs::exists(folders[0] / "Read me.txt"));
    settle();
    EXPECT_TRUE(h.fakes.shell->revealed.empty());
}

} // namespace
} // namespace Keyloom
