#include "app/ui/RecorderPage.h"
#include "app/ui/StepTableModel.h"
#include "app/ui/Style.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/ui/ViewHarness.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using Test::ModelHarness;

// The buttons' labels and enable rules are the shared commands' (CommandsTest); the empty panel is the page's.
TEST(RecorderPage, EmptyPanelCoversTheTableUntilTheFirstStep)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    RecorderPage page(model);
    EXPECT_TRUE(page.emptyPanel()->isVisibleTo(&page));
    AppModelTestAccess::setRunState(model, RunState::Recording);
    AppModelTestAccess::append(model, {Keyloom::Test::step(StepKind::MouseMove)});
    EXPECT_FALSE(page.emptyPanel()->isVisibleTo(&page)) << "the first drained step replaces it";
}

TEST(RecorderPage, ActionCountGroupsDigitsAndStaysPlural)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "0 actions"}, {1, "1 actions"}, {1234, "1,234 actions"}, {250000, "250,000 actions"}};
    for (const auto& [steps, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(RecorderPage::countText(steps, english), QString::fromUtf8(text));
    }
    ModelHarness harness;
    AppModel& model = harness.start(false);
    RecorderPage page(model);
    page.setLocale(english);
    AppModelTestAccess::append(model, std::vector<MacroStep>(1234, Keyloom::Test::step(StepKind::Delay)));
    EXPECT_EQ(page.actionCount()->text(), QStringLiteral("1,234 actions"));
}

TEST(RecorderPage, TableSelectionIsTwoWayAndKeysAndMenusActOnTheSelection)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    RecorderPage page(model);
    page.resize(900, 600);
    page.show();
    AppModelTestAccess::append(model, {Keyloom::Test::step(StepKind::MouseMove), Keyloom::Test::step(StepKind::KeyDown),
                                       Keyloom::Test::step(StepKind::TypeText)});
    QTableView* table = page.table();

    table->selectRow(1);
    ASSERT_EQ(model.selectedIndex(), std::optional<std::size_t>(1));
    model.setSelection(model.document().steps[2].id);
    EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), 2);

    // Right-click below the last row: no menu. On a row: the menu.
    const QPoint below(10, table->viewport()->height() - 5);
    EXPECT_EQ(page.contextMenuAt(below), nullptr);
    const QPoint onRow = table->visualRect(table->model()->index(0, 0)).center();
    EXPECT_NE(page.contextMenuAt(onRow), nullptr);
    QStringList entries;
    for (QAction* action : page.contextMenuAt(onRow)->actions()) {
        if (!action->isSeparator()) {
            entries.append(action->text());
        }
    }
    EXPECT_EQ(entries, (QStringList{"Edit action\u2026", "Duplicate", "Move up", "Move down", "Play from here",
                                    "Play this action", "Toggle breakpoint", "Delete action"}));

    // Delete and Backspace delete the selected step and clear the selection.
    const Uuid kept = model.document().steps[0].id;
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_EQ(model.document().steps.size(), 2u);
    EXPECT_FALSE(model.selection().has_value());
    table->selectRow(1);
    QTest::keyClick(table, Qt::Key_Backspace);
    ASSERT_EQ(model.document().steps.size(), 1u);
    EXPECT_EQ(model.document().steps[0].id, kept);

    // With nothing selected every entry does nothing.
    page.contextMenuAt(onRow)->actions().front()->trigger();
    EXPECT_FALSE(model.editing().has_value());

    // Double-click edits the row.
    table->selectRow(0);
    const QPoint cell = table->visualRect(table->model()->index(0, 1)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
    ASSERT_TRUE(model.editing().has_value());
    EXPECT_EQ(model.editing()->id, kept);

    // Tab leaves the table for the next control instead of walking its cells.
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    table->setFocus();
    table->setCurrentIndex(table->model()->index(0, 0));
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_FALSE(table->hasFocus());
    EXPECT_EQ(table->currentIndex(), table->model()->index(0, 0));
}

TEST(RecorderPage, AddMenuOffersEveryKindAndCancelLeavesNoTrace)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    RecorderPage page(model);
    const QList<QAction*> entries = page.addMenu()->actions();
    ASSERT_EQ(entries.size(), static_cast<qsizetype>(stepKindCount));
    EXPECT_EQ(entries.front()->text(), QStringLiteral("Move mouse"));
    EXPECT_EQ(entries.back()->text(), QStringLiteral("Comment"));
    for (QAction* entry : entries) {
        EXPECT_FALSE(entry->icon().isNull()) << entry->text().toStdString();
    }
    const std::int64_t version = model.editVersion();
    entries[11]->trigger();
    ASSERT_TRUE(model.editing().has_value());
    EXPECT_EQ(model.editing()->kind, StepKind::WaitImage);
    model.setEditing(std::nullopt);
    EXPECT_EQ(model.editVersion(), version);
    EXPECT_FALSE(model.history().canUndo());
}

TEST(RecorderPage, BannersAndActivityLog)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    RecorderPage page(model);
    EXPECT_FALSE(page.conversionBanner()->isVisibleTo(&page));
    EXPECT_FALSE(page.recoveryBanner()->isVisibleTo(&page));
    EXPECT_FALSE(page.activityLog()->isVisibleTo(&page));

    AppModelTestAccess::commit(model, {[](MacroDocument& document) {
                                           document.platform = "Windows";
                                           document.formatVersion = 1;
                                       },
                                       DocumentChange::Signal::DocumentMetaChanged});
    EXPECT_TRUE(page.conversionBanner()->isVisibleTo(&page));
    page.conversionBanner()->findChild<QPushButton*>()->click();
    EXPECT_TRUE(model.showConversion());

    model.log("first");
    model.log("second");
    model.log("third");
    EXPECT_TRUE(page.activityLog()->isVisibleTo(&page));
    EXPECT_EQ(page.activityToggle()->text(), QStringLiteral("Activity \u00B7 3 entries"));
    EXPECT_FALSE(page.activityLines()->isVisibleTo(&page));
    page.activityToggle()->click();
    EXPECT_TRUE(page.activityLines()->isVisibleTo(&page));
    EXPECT_TRUE(page.activityLines()->toPlainText().endsWith(QStringLiteral("third")));
    // Looked up only once the lines show, and then in the fixed-width caption font.
    EXPECT_EQ(page.activityLines()->font(), Style::monospacedCaption());
    // Leaving the page and coming back shows it collapsed.
    model.setPage(WorkspacePage::Guide);
    model.setPage(WorkspacePage::Recorder);
    EXPECT_FALSE(page.activityLines()->isVisibleTo(&page));
    for (int i = 0; i < 150; ++i) {
        model.log("line");
    }
    EXPECT_EQ(page.activityToggle()->text(), QStringLiteral("Activity \u00B7 100 entries"));
}

TEST(RecorderPage, EveryKindHasADrawing)
{
    for (StepKind kind : allStepKinds()) {
        const std::string_view name = symbol(kind);
        SCOPED_TRACE(std::string(name));
        EXPECT_TRUE(
            Style::symbolNames().contains(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()))));
    }
}

} // namespace
} // namespace Keyloom
