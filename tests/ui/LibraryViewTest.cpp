#include "app/ui/LibraryView.h"
#include "app/model/ArchiveNames.h"
#include "app/ui/PageWidgets.h"
#include "tests/ui/PageFixtures.h"
#include "tests/ui/ViewHarness.h"

#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using namespace Keyloom::Test;

struct LibraryHarness : ModelHarness
{
    std::unique_ptr<LibraryView> view;

    LibraryView& open()
    {
        if (!model) {
            start();
        }
        view = std::make_unique<LibraryView>(*model);
        view->resize(800, 600);
        view->show();
        return *view;
    }
    void setRecent(std::vector<std::string> recent)
    {
        AppSettings settings = model->settings();
        settings.recent = std::move(recent);
        model->setSettings(settings);
    }
    // Waits for the names read off the main thread.
    bool namesRead()
    {
        return waitUntil([&] { return !view->archiveNames().reading(); });
    }
};

TEST(LibraryView, EmptyViewGivesWayToRecentRows)
{
    LibraryHarness harness;
    LibraryView& view = harness.open();
    EXPECT_TRUE(showsText(view, "Your library starts with a recording"));
    EXPECT_TRUE(showsText(view, "Save a macro and it will appear here."));
    EXPECT_FALSE(showsText(view, "Preserved unsaved macros"));
    EXPECT_FALSE(showsText(view, "Recover your last unfinished macro."));

    harness.setRecent({"/home/person/Invoices.klom", "/home/person/archive.tar.klom"});
    EXPECT_FALSE(showsText(view, "Your library starts with a recording"));
    EXPECT_EQ(labelTexts(view, "recentName"), (QStringList{"Invoices", "archive.tar"}));
    EXPECT_EQ(buttons(view, "Open").size(), 2);
}

TEST(LibraryView, HugeRecentPathsAreShownCut)
{
    LibraryHarness harness;
    LibraryView& view = harness.open();
    const std::string path = "/home/" + std::string(3 << 20, 'd') + "/" + std::string(2000, 'm') + ".klom";
    harness.setRecent({path});
    const QStringList names = labelTexts(view, "recentName");
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names[0], QString(Pages::maxShownLength, u'm') + QChar(0x2026));
    const auto* label = view.findChild<Pages::PathLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().size(), Pages::maxShownLength + 1);
    EXPECT_TRUE(label->text().startsWith("/home/ddd"));
}

TEST(LibraryView, RemoveRewritesSettingsWhilePlaying)
{
    LibraryHarness harness;
    harness.start();
    harness.setRecent({"/a/One.klom", "/a/Two.klom"});
    LibraryView& view = harness.open();
    AppModelTestAccess::setPlaying(*harness.model, true);
    for (QAbstractButton* open : buttons(view, "Open")) {
        EXPECT_FALSE(open->isEnabled());
    }
    EXPECT_FALSE(buttons(view, "New macro").front()->isEnabled());
    EXPECT_FALSE(buttons(view, "Export portable folder…").front()->isEnabled());

    QAbstractButton* remove = buttons(view, "Remove from recent files").front();
    EXPECT_EQ(remove->toolTip(), "Remove from recent files");
    ASSERT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_EQ(harness.model->settings().recent, std::vector<std::string>{"/a/Two.klom"});
    const AppSettings written = AppSettings::decode(MacroStorage::readBounded(harness.data() / "Settings.json"));
    EXPECT_EQ(written.recent, std::vector<std::string>{"/a/Two.klom"});
    EXPECT_EQ(labelTexts(view, "recentName"), QStringList{"Two"});

    AppModelTestAccess::setPlaying(*harness.model, false);
    EXPECT_TRUE(buttons(view, "Open").front()->isEnabled());
}

TEST(LibraryView, PreservedRowsShowStoredNameOrFileName)
{
    LibraryHarness harness;
    harness.start();
    preserve(*harness.model, "A.klom", "Untitled macro");
    preserve(*harness.model, "B.klom", "");
    writeInto(harness.data() / "Recovered" / "C.klom", "{\"damaged\":");
    writeInto(harness.data() / "Recovered" / "D.klom", "{\"formatVersion\":9,\"steps\":[]}");
    LibraryView& view = harness.open();
    EXPECT_TRUE(showsText(view, "Preserved unsaved macros"));
    EXPECT_TRUE(showsText(view, "Starting or opening another macro preserves your unsaved work here."));
    ASSERT_TRUE(harness.namesRead());
    EXPECT_EQ(labelTexts(view, "archiveName"), (QStringList{"Untitled macro", "", "C.klom", "D.klom"}));
    EXPECT_EQ(buttons(view, "Restore").size(), 4);
}

TEST(LibraryView, ChangedPreservedFileIsReadAgain)
{
    LibraryHarness harness;
    harness.start();
    const auto file = preserve(*harness.model, "A.klom", "First");
    LibraryView& view = harness.open();
    ASSERT_TRUE(harness.namesRead());
    EXPECT_EQ(labelTexts(view, "archiveName"), QStringList{"First"});
    preserve(*harness.model, "A.klom", "Second name, longer");
    view.rebuild();
    ASSERT_TRUE(harness.namesRead());
    EXPECT_EQ(labelTexts(view, "archiveName"), QStringList{"Second name, longer"});
    std::filesystem::remove(file);
    view.rebuild();
    EXPECT_FALSE(showsText(view, "Preserved unsaved macros"));
}

TEST(LibraryView, RedrawsAndWarmRebuildsReadNoFile)
{
    LibraryHarness harness;
    harness.start();
    for (int index = 0; index < 200; ++index) {
        preserve(*harness.model, "macro-" + std::to_string(1000 + index) + ".klom", "Macro " + std::to_string(index));
    }
    LibraryView& view = harness.open();
    ASSERT_TRUE(harness.namesRead());
    const std::int64_t reads = ArchiveNames::readCount();
    view.grab();
    view.rebuild();
    view.grab();
    // Unrelated model changes that rebuild the page.
    harness.setRecent({"/x/Y.klom"});
    AppModelTestAccess::setRecoveryAvailable(*harness.model, true);
    EXPECT_EQ(ArchiveNames::readCount(), reads);
    const QStringList names = labelTexts(view, "archiveName");
    ASSERT_EQ(names.size(), 200);
    EXPECT_EQ(names.front(), "Macro 0");
    EXPECT_TRUE(showsText(view, "Recover your last unfinished macro."));
}

TEST(LibraryView, HiddenPageWaitsUntilShown)
{
    LibraryHarness harness;
    LibraryView& view = harness.open();
    view.hide();
    const int before = view.rebuildCount();
    harness.setRecent({"/x/Y.klom"});
    harness.setRecent({"/x/Z.klom"});
    EXPECT_EQ(view.rebuildCount(), before);
    view.show();
    EXPECT_EQ(view.rebuildCount(), before + 1);
    EXPECT_EQ(labelTexts(view, "recentName"), QStringList{"Z"});
}

TEST(LibraryView, RecoverAndNewFollowTheModel)
{
    LibraryHarness harness;
    MacroDocument unfinished = document({delay(10)});
    unfinished.name = "Unfinished";
    writeInto(harness.data() / "Recovery.klom", MacroStorage::encode(unfinished));
    harness.start();
    LibraryView& view = harness.open();
    ASSERT_TRUE(harness.model->recoveryAvailable());
    EXPECT_TRUE(showsText(view, "Recover your last unfinished macro."));
    buttons(view, "Recover").front()->click();
    EXPECT_FALSE(harness.model->recoveryAvailable());
    EXPECT_FALSE(showsText(view, "Recover your last unfinished macro."));
    // The model moved to the Recorder page; the Library page, shown again, finds the recovered macro preserved
    // once New replaces it.
    EXPECT_FALSE(showsText(view, "Preserved unsaved macros"));
    buttons(view, "New macro").front()->click();
    ASSERT_TRUE(harness.namesRead());
    EXPECT_EQ(labelTexts(view, "archiveName"), QStringList{"Unfinished"});
}

TEST(LibraryView, OpeningADeletedRecentFileReportsTheFailure)
{
    LibraryHarness harness;
    harness.start();
    harness.setRecent({(harness.dir.path() / "Gone.klom").string()});
    LibraryView& view = harness.open();
    buttons(view, "Open").front()->click();
    EXPECT_TRUE(harness.model->error().has_value());
    EXPECT_EQ(labelTexts(view, "recentName"), QStringList{"Gone"});
}

} // namespace
} // namespace Keyloom
