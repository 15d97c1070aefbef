#include "app/ui/StepTableModel.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/ModelHarness.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using Test::ModelHarness;

MacroStep titled(StepKind kind, std::int64_t delayMs = 0)
{
    MacroStep made = Keyloom::Test::step(kind);
    made.delayMs = delayMs;
    return made;
}

QString cell(const StepTableModel& table, int row, int column, int role = Qt::DisplayRole)
{
    return table.data(table.index(row, column), role).toString();
}

TEST(StepTableModel, FollowsDrainInsertMoveAndDeleteWithoutReset)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    StepTableModel table(model);
    QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&table, &QAbstractItemModel::modelReset);

    // A recording's drains: every batch is appended while the model records.
    AppModelTestAccess::setRecording(model, true);
    for (int batch = 0; batch < 5; ++batch) {
        AppModelTestAccess::append(
            model, {titled(StepKind::MouseMove), titled(StepKind::MouseDown, 120), titled(StepKind::KeyDown)});
    }
    AppModelTestAccess::setRecording(model, false);
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(table.rowCount(), 15);

    // Insert in the middle (duplicate), swap neighbours (move), delete: each keeps the other rows in place.
    model.setSelection(model.document().steps[1].id);
    model.duplicate();
    ASSERT_EQ(table.rowCount(), 16);
    EXPECT_EQ(cell(table, 2, StepTableModel::ActionColumn), QStringLiteral("Mouse down"));
    model.move(+1);
    EXPECT_EQ(cell(table, 3, StepTableModel::ActionColumn), QStringLiteral("Mouse down"));
    EXPECT_EQ(cell(table, 2, StepTableModel::ActionColumn), QStringLiteral("Key down"));
    model.move(-1);
    model.deleteStep();
    EXPECT_EQ(table.rowCount(), 15);
    EXPECT_EQ(resets.count(), 0);

    // Undo replaces the document: the one reset.
    model.undo();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(table.rowCount(), static_cast<int>(model.document().steps.size()));
}

TEST(StepTableModel, CellsShowTitleDetailsAndWait)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    MacroStep disabled = titled(StepKind::TypeText, 1500);
    disabled.enabled = false;
    disabled.text = "hello";
    MacroStep stop = titled(StepKind::MouseMove);
    stop.breakpoint = true;
    AppModelTestAccess::append(model, {disabled, stop, titled(StepKind::Delay, 1234567)});
    StepTableModel table(model);

    EXPECT_EQ(cell(table, 0, StepTableModel::WaitColumn), QStringLiteral("1500 ms"));
    EXPECT_EQ(cell(table, 1, StepTableModel::WaitColumn), QStringLiteral("\u2014"));
    // No grouping in the Wait column.
    EXPECT_EQ(cell(table, 2, StepTableModel::WaitColumn), QStringLiteral("1234567 ms"));
    EXPECT_EQ(cell(table, 0, StepTableModel::ActionColumn), QStringLiteral("Type text"));
    EXPECT_EQ(cell(table, 0, StepTableModel::DetailsColumn), QString::fromStdString(disabled.summary()));
    EXPECT_TRUE(table.data(table.index(0, 0), Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_FALSE(table.data(table.index(1, 0), Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_FALSE(table.data(table.index(1, 0), Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(table.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Action"));
    EXPECT_EQ(table.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Wait"));
}

} // namespace
} // namespace Keyloom
