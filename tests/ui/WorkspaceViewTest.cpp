#include "app/ui/Style.h"
#include "app/ui/WorkspaceWidgets.h"
#include "tests/ui/PageFixtures.h"
#include "tests/ui/ViewHarness.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <stdexcept>

namespace Keyloom {
namespace {

using Keyloom::Test::ViewHarness;
using Keyloom::Test::waitUntil;

TEST(WorkspaceView, MenuItemsHaveTheirLinuxShortcuts)
{
    ViewHarness harness;
    WorkspaceView& view = harness.open();
    const std::pair<Command, const char*> expected[] = {
        {Command::NewMacro, "Ctrl+N"},      {Command::OpenMacro, "Ctrl+O"},
        {Command::Save, "Ctrl+S"},          {Command::SaveAs, "Ctrl+Shift+S"},
        {Command::Settings, "Ctrl+,"},      {Command::Quit, "Ctrl+Q"},
        {Command::Undo, "Ctrl+Z"},          {Command::Redo, "Ctrl+Shift+Z"},
        {Command::MacroRecord, ""},         {Command::MacroPlayPause, ""},
        {Command::MacroStop, ""},           {Command::MacroPlaybackOptions, ""},
        {Command::MacroExportPortable, ""}, {Command::Guide, ""},
        {Command::ToggleInspector, ""},
    };
    for (const auto& [command, keys] : expected) {
        SCOPED_TRACE(view.action(command)->text().toStdString());
        EXPECT_EQ(view.action(command)->shortcut().toString().toStdString(), keys);
    }
}

TEST(WorkspaceView, MenuCommandsReachTheModel)
{
    ViewHarness harness;
    WorkspaceView& view = harness.open();
    view.action(Command::Settings)->trigger();
    EXPECT_EQ(harness.model->page(), WorkspacePage::Settings);
    view.action(Command::Guide)->trigger();
    EXPECT_EQ(harness.model->page(), WorkspacePage::Guide);
    view.action(Command::MacroPlaybackOptions)->trigger();
    EXPECT_TRUE(harness.model->showOptions());
    ASSERT_NE(view.sheet(WorkspaceView::Sheet::Options), nullptr);
    EXPECT_TRUE(view.sheet(WorkspaceView::Sheet::Options)->isVisible());
    // Dismissing the sheet clears the flag.
    view.sheet(WorkspaceView::Sheet::Options)->reject();
    EXPECT_FALSE(harness.model->showOptions());

    AppModelTestAccess::setRecording(*harness.model, true);
    view.action(Command::MacroStop)->trigger();
    EXPECT_FALSE(harness.model->recording());
    EXPECT_EQ(harness.model->status(), AppModel::stoppedByUser);

    int quits = 0;
    QObject::connect(&view, &WorkspaceView::quitRequested, [&] { ++quits; });
    view.action(Command::Quit)->trigger();
    EXPECT_EQ(quits, 1);
}

TEST(WorkspaceView, SettingsWhileClosedChangesOnlyThePage)
{
    ViewHarness harness;
    WorkspaceView& view = harness.open();
    view.setTrayAvailable(true);
    view.close();
    ASSERT_FALSE(view.isVisible());
    view.action(Command::Settings)->trigger();
    EXPECT_FALSE(view.isVisible());
    view.present();
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(view.headerTitle(), "Settings");
}

TEST(WorkspaceView, HeaderFollowsPageDocumentAndState)
{
    ViewHarness harness;
    WorkspaceView& view = harness.open();
    AppModel& model = *harness.model;
    const QString name = QString::fromStdString(model.document().name);
    EXPECT_EQ(view.headerEyebrow(), "YOUR WORKSPACE");
    EXPECT_EQ(view.headerTitle(), name);
    EXPECT_EQ(view.headerSubtitle(), "Capture a routine. Fine-tune the details. Let it run.");

    AppModelTestAccess::setDirty(model, true);
    EXPECT_EQ(view.headerTitle(), name + QStringLiteral(" \u2022"));

    const std::tuple<WorkspacePage, const char*, const char*> pages[] = {
        {WorkspacePage::Library, "My macros", "Your routines live on this computer."},
        {WorkspacePage::Schedules, "Schedules", "Make time for the work that matters."},
        {WorkspacePage::Settings, "Settings", "Set up your workspace and stay in control."},
        {WorkspacePage::Guide, "Guide", "A dependable routine starts with a clear task."},
    };
    for (const auto& [page, title, subtitle] : pages) {
        SCOPED_TRACE(title);
        model.setPage(page);
        EXPECT_EQ(view.headerEyebrow(), "KEYLOOM");
        EXPECT_EQ(view.headerTitle(), title);
        EXPECT_EQ(view.headerSubtitle(), subtitle);
        EXPECT_FALSE(view.action(Command::ToggleInspector)->isVisible());
    }
    model.setPage(WorkspacePage::Recorder);
    EXPECT_TRUE(view.action(Command::ToggleInspector)->isVisible());
}

TEST(WorkspaceView, CapsuleAndDotFollowTheRun)
{
    struct Case
    {
        const char* name;
        bool recording, playing, paused;
        const char* symbol;
        QColor capsule;
        QColor dot;
    };
    ViewHarness probe;
    probe.open();
    const QColor secondary = Style::secondaryText(probe.view->palette());
    const QColor accent = Style::accent(probe.view->palette());
    const QColor red = Style::destructive(probe.view->palette());
    const Case cases[] = {
        {"idle", false, false, false, "circle.fill", accent, secondary},
        {"recording", true, false, false, "record.circle.fill", red, red},
        {"playing", false, true, false, "circle.fill", accent, accent},
        {"paused", false, true, true, "pause.circle", accent, accent},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ViewHarness harness;
        WorkspaceView& view = harness.open();
        AppModelTestAccess::setRecording(*harness.model, row.recording);
        AppModelTestAccess::setPlaying(*harness.model, row.playing);
        AppModelTestAccess::setPaused(*harness.model, row.paused);
        AppModelTestAccess::setState(*harness.model, StateLine::NeedsAttention);
        EXPECT_EQ(view.stateCapsule()->text(), "Needs attention");
        EXPECT_EQ(view.stateCapsule()->symbolName(), row.symbol);
        EXPECT_EQ(view.stateCapsule()->colour(), row.capsule);
        EXPECT_EQ(view.statusDot()->colour(), row.dot);
    }
}

TEST(WorkspaceView, SideInspectorFollowsTheWidthRule)
{
    struct Case
    {
        int width;
        bool column;
    };
    for (const Case row : {Case{1099, false}, Case{1100, true}, Case{860, false}, Case{1260, true}}) {
        SCOPED_TRACE(row.width);
        ViewHarness harness;
        WorkspaceView& view = harness.open();
        view.resize(row.width, 820);
        ASSERT_TRUE(waitUntil([&] { return view.availableWidth() == row.width; }));
        EXPECT_EQ(view.inspectorColumnShown(), row.column);
        EXPECT_EQ(view.findChild<QWidget*>("inspectorColumn")->isVisible(), row.column);

        view.action(Command::ToggleInspector)->trigger();
        if (row.column) {
            // Wide: the button flips the column.
            EXPECT_EQ(view.compactInspector(), nullptr);
            EXPECT_FALSE(view.inspectorWanted());
            EXPECT_FALSE(view.inspectorColumnShown());
        } else {
            // Narrow: the button opens the 340 × 560 sheet and leaves the wish alone.
            ASSERT_NE(view.compactInspector(), nullptr);
            EXPECT_TRUE(view.compactInspector()->isVisible());
            EXPECT_EQ(view.compactInspector()->size(), QSize(340, 560));
            EXPECT_TRUE(view.inspectorWanted());
            // Widening shows the column again without a click.
            view.compactInspector()->reject();
            view.resize(1200, 820);
            ASSERT_TRUE(waitUntil([&] { return view.availableWidth() == 1200; }));
            EXPECT_TRUE(view.inspectorColumnShown());
        }
    }
}

TEST(WorkspaceView, CompactSheetRunsItsCommandAfterClosing)
{
    ViewHarness harness;
    WorkspaceView& view = harness.open();
    view.resize(1000, 820);
    ASSERT_TRUE(waitUntil([&] { return view.availableWidth() == 1000; }));

    // "Delete action": held back, run once the sheet has gone.
    view.action(Command::ToggleInspector)->trigger();
    QPointer<QDialog> sheet = view.compactInspector();
    ASSERT_TRUE(sheet);
    int runs = 0;
    bool sheetGoneWhenRun = false;
    view.holdBack([&] {
        ++runs;
        sheetGoneWhenRun = !sheet || !sheet->isVisible();
    });
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
    EXPECT_TRUE(sheetGoneWhenRun);

    // "Done": nothing runs, even a command held back earlier is gone.
    view.action(Command::ToggleInspector)->trigger();
    sheet = view.compactInspector();
    ASSERT_TRUE(sheet);
    auto* done = sheet->findChild<QPushButton*>();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->text(), "Done");
    done->click();
    ASSERT_TRUE(waitUntil([&] { return !sheet || !sheet->isVisible(); }));
    QApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(WorkspaceView, AlertShowsEachErrorAndClearsIt)
{
    ViewHarness harness;
    WorkspaceView& view = harness.open();
    harness.model->fail(std::runtime_error("The first problem."));
    ASSERT_NE(view.alert(), nullptr);
    EXPECT_TRUE(view.alert()->isVisible());
    EXPECT_EQ(view.alert()->windowTitle(), "Keyloom");
    EXPECT_EQ(view.alert()->text(), "The first problem.");
    EXPECT_EQ(view.alert()->windowModality(), Qt::WindowModal);

    view.alert()->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(harness.model->error().has_value());
    ASSERT_TRUE(waitUntil([&] { return view.alert() == nullptr; }));

    harness.model->fail(std::runtime_error("The second problem."));
    ASSERT_NE(view.alert(), nullptr);
    EXPECT_TRUE(view.alert()->isVisible());
    EXPECT_EQ(view.alert()->text(), "The second problem.");
    // Any other dismissal clears it too.
    view.alert()->reject();
    EXPECT_FALSE(harness.model->error().has_value());
}

TEST(WorkspaceView, ClosingHidesWithATrayAndMinimisesWithout)
{
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        ViewHarness harness;
        WorkspaceView& view = harness.open();
        view.setTrayAvailable(tray);
        harness.model->setPage(WorkspacePage::Schedules);
        view.close();
        EXPECT_EQ(view.isVisible(), !tray);
        if (!tray) {
            EXPECT_TRUE(waitUntil([&] { return view.isMinimized(); }));
        }
        view.present();
        EXPECT_TRUE(view.isVisible());
        EXPECT_FALSE(view.isMinimized());
        // The same model: its page and document are still shown.
        EXPECT_EQ(view.headerTitle(), "Schedules");
    }
}

TEST(WorkspaceView, StatusLineShowsTwoSelectableLines)
{
    ViewHarness harness;
    WorkspaceView& view = harness.open();
    EXPECT_EQ(view.statusText(), AppModel::initialStatus);
    auto* status = view.findChild<QLabel*>("status");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->wordWrap());
    EXPECT_TRUE(status->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_LE(status->maximumHeight(), status->fontMetrics().lineSpacing() * 2 + 2);
    EXPECT_GE(view.findChild<QWidget*>("statusLine")->height(), 46);
    auto* hint = view.findChild<QLabel*>("emergencyHint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), "Ctrl+Alt+Super+. Emergency stop");
    harness.model->fail(std::runtime_error("A long explanation of what went wrong."));
    EXPECT_EQ(view.statusText(), QString::fromStdString(harness.model->status()));
}

TEST(WorkspaceView, SizeRules)
{
    ViewHarness harness;
    WorkspaceView& view = harness.open();
    EXPECT_EQ(view.size(), QSize(WorkspaceView::defaultWidth, WorkspaceView::defaultHeight));
    EXPECT_EQ(view.centralWidget()->minimumSizeHint(), QSize(860, 600));
    EXPECT_EQ(view.findChild<QWidget*>("sidebar")->width(), 200);
    EXPECT_EQ(view.windowTitle(), "Keyloom");
}

TEST(Style, EverySymbolIsDrawnVisibly)
{
    // With the bare fallback theme every symbol is drawn; with a desktop theme some come from it.
    const QString original = QIcon::themeName();
    QStringList themes{QStringLiteral("hicolor")};
    if (QDir(QStringLiteral("/usr/share/icons/Adwaita")).exists()) {
        themes << QStringLiteral("Adwaita");
    }
    for (const QString& theme : themes) {
        QIcon::setThemeName(theme);
        for (const QString& name : Style::symbolNames()) {
            SCOPED_TRACE((theme + " " + name).toStdString());
            for (const QIcon& icon : {Style::symbol(name), Style::drawnSymbol(name, Qt::black)}) {
                const QImage image = icon.pixmap(24, 24).toImage();
                ASSERT_FALSE(image.isNull());
                int painted = 0;
                for (int y = 0; y < image.height(); ++y) {
                    for (int x = 0; x < image.width(); ++x) {
                        painted += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
                    }
                }
                EXPECT_GT(painted, 10);
            }
        }
    }
    QIcon::setThemeName(original);
}

// Screenshots for a person to look at, in the light and the dark palette; each must show the window whole.
TEST(WorkspaceView, ScreenshotsInBothPalettes)
{
    const QPalette original = QApplication::palette();
    const QPalette dark = Keyloom::Test::darkPalette();
    const std::pair<const char*, QPalette> palettes[] = {{"light", original}, {"dark", dark}};
    QDir().mkpath(QStringLiteral(KEYLOOM_BINARY_DIR "/screenshots"));
    for (const auto& [name, palette] : palettes) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        ViewHarness harness;
        WorkspaceView& view = harness.open();
        AppModelTestAccess::setDirty(*harness.model, true);
        const QImage shot = view.grab().toImage();
        EXPECT_EQ(shot.size(), view.size() * view.devicePixelRatioF());
        EXPECT_TRUE(shot.save(QStringLiteral(KEYLOOM_BINARY_DIR "/screenshots/workspace-%1.png").arg(name)));
        // The title's text colour stands out from the window's background.
        const QColor text = view.palette().color(QPalette::WindowText);
        const QColor background = view.palette().color(QPalette::Window);
        EXPECT_GT(std::abs(text.lightness() - background.lightness()), 128);
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Keyloom
