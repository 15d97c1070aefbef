#include "app/ui/GuideView.h"
#include "app/ui/PageWidgets.h"
#include "app/ui/WorkspaceView.h"
#include "tests/ui/ViewHarness.h"

#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using Keyloom::Test::ViewHarness;
using Keyloom::Test::waitUntil;

TEST(GuideView, TenSectionsInOrderWithTheirSymbols)
{
    GuideView view;
    const std::vector<GuideSection>& sections = view.sections();
    ASSERT_EQ(sections.size(), 10u);
    const char* const titles[] = {"Record your first routine",   "Review, save, and play",
                                  "Edit with confidence",        "Find the right window",
                                  "Wait for the screen",         "Variables and control flow",
                                  "Schedules and sharing",       "Displays and Windows macros",
                                  "Platform limits and privacy", "Resource guards and recovery"};
    const char* const symbols[] = {
        "record.circle",         "play.circle", "slider.horizontal.3", "macwindow",   "viewfinder",
        "arrow.triangle.branch", "calendar",    "display.2",           "lock.shield", "externaldrive"};
    const QList<QGroupBox*> cards = view.findChildren<QGroupBox*>();
    ASSERT_EQ(cards.size(), 10);
    for (std::size_t index = 0; index < 10; ++index) {
        SCOPED_TRACE(index);
        EXPECT_STREQ(sections[index].title, titles[index]);
        EXPECT_STREQ(sections[index].symbol, symbols[index]);
        EXPECT_EQ(cards[static_cast<int>(index)]->objectName(), titles[index]);
        EXPECT_NE(cards[static_cast<int>(index)]->findChild<QLabel*>(symbols[index]), nullptr);
    }
}

TEST(GuideView, TextsAreWordedForLinuxAndCopyExactly)
{
    GuideView view;
    view.resize(700, 600);
    view.show();
    for (std::size_t index = 0; index < view.sections().size(); ++index) {
        const QString text = QString::fromUtf8(view.sections()[index].text);
        SCOPED_TRACE(text.toStdString());
        for (const char* mac :
             {"\\bMac\\b", "macOS", "Command", "Option", "Control–", "bundle", "Finder", "System Settings"}) {
            EXPECT_FALSE(text.contains(QRegularExpression(QString::fromUtf8(mac)))) << mac;
        }
        QLabel* label = view.textLabels()[index];
        EXPECT_TRUE(label->wordWrap());
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        label->setSelection(0, static_cast<int>(text.size()));
        EXPECT_EQ(label->selectedText(), text);
    }
    EXPECT_TRUE(QString::fromUtf8(view.sections()[5].text).contains("${name} inserts it"));
    EXPECT_TRUE(QString::fromUtf8(view.sections()[4].text).contains("#RRGGBB"));
    EXPECT_TRUE(QString::fromUtf8(view.sections()[1].text).contains("Ctrl+Alt+Super+Period stops"));
    EXPECT_FALSE(QString::fromUtf8(view.sections()[7].text).contains("primary display"));
}

TEST(GuideView, ColumnStopsAt900AndNothingIsCutAtTheMinimumWidth)
{
    ViewHarness harness;
    WorkspaceView& window = harness.open();
    harness.model->setPage(WorkspacePage::Guide);
    auto* guide = window.findChild<GuideView*>();
    ASSERT_NE(guide, nullptr);
    for (const int width : {WorkspaceView::defaultWidth + 400, WorkspaceView::minimumWidth}) {
        SCOPED_TRACE(width);
        window.resize(width, WorkspaceView::minimumHeight);
        waitUntil([] { return false; }, 100);
        EXPECT_LE(guide->column()->width(), GuideView::maxWidth);
        EXPECT_EQ(guide->column()->mapTo(guide, QPoint(0, 0)).x(), 0);
        for (QLabel* label : guide->textLabels()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            EXPECT_LE(label->mapTo(guide, QPoint(label->width(), 0)).x(), guide->width());
        }
    }
}

TEST(Pages, EveryGuideSymbolHasItsOwnDrawing)
{
    for (const GuideSection& section : GuideView::defaultSections()) {
        SCOPED_TRACE(section.symbol);
        EXPECT_TRUE(Style::symbolNames().contains(QString::fromUtf8(section.symbol)));
    }
}

} // namespace
} // namespace Keyloom
