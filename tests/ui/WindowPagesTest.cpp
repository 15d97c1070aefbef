// The workspace window and its pages as a person meets them: what fits at the smallest window, what the
// accessibility tree names and does, where the keyboard stops, and the look of the pages' main buttons.

#include "app/ui/RecorderPage.h"
#include "tests/ui/PageFixtures.h"
#include "tests/ui/ViewHarness.h"

#include <QAccessible>
#include <QDir>
#include <QPlainTextEdit>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using Keyloom::Test::ViewHarness;

QRect inWindow(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

TEST(WindowPages, OpenActivityLogStaysBelowTheTableAtEverySize)
{
    for (const QSize size : {QSize(WorkspaceView::minimumWidth, WorkspaceView::minimumHeight),
                             QSize(WorkspaceView::defaultWidth, WorkspaceView::defaultHeight)}) {
        SCOPED_TRACE(size.height());
        ViewHarness harness;
        WorkspaceView& view = harness.open(false);
        view.resize(size);
        std::vector<MacroStep> steps(30, Keyloom::Test::delay(10));
        AppModelTestAccess::append(*harness.model, steps);
        harness.model->log("Recording started.");
        harness.model->log("Recording finished: 30 actions.");
        auto* page = view.findChild<RecorderPage*>();
        ASSERT_NE(page, nullptr);
        page->activityToggle()->click();
        view.resize(size);
        Keyloom::Test::processEvents();
        const QRect table = inWindow(page->table()->parentWidget());
        const QRect lines = inWindow(page->activityLines());
        const QRect toggle = inWindow(page->activityToggle());
        const QRect area = inWindow(page);
        // Neither falls over the other, and the log is whole inside the page.
        EXPECT_LT(table.bottom(), toggle.top());
        EXPECT_LE(lines.bottom(), area.bottom());
        EXPECT_EQ(lines.height(), 95);
        EXPECT_GE(table.height(), 200);
    }
}

} // namespace
} // namespace Keyloom
