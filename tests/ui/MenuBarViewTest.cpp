#include "app/ui/MenuBarView.h"
#include "app/ui/QtShell.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/ModelHarness.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using Item = MenuBarView::Item;

// Record, Play and Stop are the shared commands (CommandsTest); the state line and the icon are the tray's.
TEST(MenuBarView, StateLineAndIconFollowTheModel)
{
    struct Case
    {
        const char* name;
        RunState run;
        const char* icon;
    };
    const Case cases[] = {
        {"idle", RunState::Idle, "play.circle"},
        {"record countdown", RunState::Working, "play.circle"},
        {"recording", RunState::Recording, "record.circle.fill"},
        {"playing", RunState::Playing, "play.circle"},
        {"paused at a breakpoint", RunState::Paused, "play.circle"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Keyloom::Test::ModelHarness harness;
        AppModel& model = harness.start();
        MenuBarView tray(model, std::make_shared<QtShell>());
        AppModelTestAccess::setRunState(model, row.run);
        AppModelTestAccess::setState(model, StateLine::Breakpoint);

        EXPECT_EQ(tray.item(Item::State)->text(), "Breakpoint");
        EXPECT_FALSE(tray.item(Item::State)->isEnabled());
        EXPECT_EQ(tray.item(Item::Open)->text(), "Open Keyloom");
        EXPECT_TRUE(tray.item(Item::Open)->isEnabled());
        EXPECT_EQ(tray.item(Item::Quit)->text(), "Quit Keyloom");
        EXPECT_EQ(tray.item(Item::Quit)->shortcut().toString(), "Ctrl+Q");
        EXPECT_EQ(tray.item(Item::Quit)->shortcutContext(), Qt::WidgetShortcut) << "File → Quit owns the key";
        EXPECT_EQ(tray.iconName(), row.icon);
    }
}

TEST(MenuBarView, ItemsOrderedWithSeparators)
{
    Keyloom::Test::ModelHarness harness;
    MenuBarView tray(harness.start(), std::make_shared<QtShell>());
    QStringList texts;
    for (QAction* action : tray.menu()->actions()) {
        texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
    }
    EXPECT_EQ(texts, QStringList({"Ready", "Open Keyloom", "---", "Record", "Play", "Stop", "---", "Quit Keyloom"}));
}

TEST(MenuBarView, OpenMenuCountsAsFrontmost)
{
    Keyloom::Test::ModelHarness harness;
    AppModel& model = harness.start();
    auto shell = std::make_shared<QtShell>();
    MenuBarView tray(model, shell);
    EXPECT_FALSE(shell->ownPopupOpen());
    emit tray.menu()->aboutToShow();
    EXPECT_TRUE(shell->ownPopupOpen());
    emit tray.menu()->aboutToHide();
    EXPECT_FALSE(shell->ownPopupOpen());
}

TEST(MenuBarView, CommandsReachTheModel)
{
    Keyloom::Test::ModelHarness harness;
    AppModel& model = harness.start();
    MenuBarView tray(model, std::make_shared<QtShell>());
    int opens = 0;
    int quits = 0;
    QObject::connect(&tray, &MenuBarView::openRequested, [&] { ++opens; });
    QObject::connect(&tray, &MenuBarView::quitRequested, [&] { ++quits; });
    tray.item(Item::Open)->trigger();
    tray.item(Item::Quit)->trigger();
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(quits, 1);

    AppModelTestAccess::setRecording(model, true);
    tray.item(Item::Stop)->trigger();
    EXPECT_FALSE(model.recording());
    EXPECT_EQ(model.status(), AppModel::stoppedByUser);
    EXPECT_EQ(tray.item(Item::Record)->text(), "Record");
}

} // namespace
} // namespace Keyloom
