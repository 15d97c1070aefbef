#include "desktop/OwnWindows.h"
#include "app/ui/KeyloomApp.h"
#include "app/ui/QtShell.h"
#include "tests/ui/ViewHarness.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <algorithm>

namespace Keyloom {
namespace {

using Keyloom::Test::waitUntil;

bool registered(QWidget* window)
{
    const std::vector<std::uint32_t> own = OwnWindows::list();
    return std::find(own.begin(), own.end(), static_cast<std::uint32_t>(window->winId())) != own.end();
}

TEST(OwnWindows, EveryVisibleTopLevelWindowIsRegistered)
{
    Keyloom::Test::ViewHarness harness;
    harness.start();
    WindowWatcher watcher(harness.model.get());
    harness.view = std::make_unique<WorkspaceView>(*harness.model, harness.fakes.shell);
    harness.view->show();
    harness.model->fail(std::runtime_error("Shown in an alert."));
    harness.model->setShowOptions(true);
    QMenu menu;
    menu.addAction(QStringLiteral("An item"));
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(waitUntil([&] { return menu.isVisible(); }));

    int visible = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            ++visible;
            EXPECT_TRUE(registered(window)) << window->metaObject()->className();
        }
    }
    EXPECT_GE(visible, 4);

    const auto id = static_cast<std::uint32_t>(menu.winId());
    {
        QMenu gone;
        gone.show();
        const auto goneId = static_cast<std::uint32_t>(gone.winId());
        EXPECT_TRUE(registered(&gone));
        gone.close();
        QApplication::processEvents();
        (void)goneId;
    }
    EXPECT_NE(id, 0u);
}

TEST(OwnWindows, EscapeInOwnWindowStopsOnlyWhileBusy)
{
    Keyloom::Test::ViewHarness harness;
    harness.start();
    WindowWatcher watcher(harness.model.get());
    harness.view = std::make_unique<WorkspaceView>(*harness.model, harness.fakes.shell);
    harness.view->show();

    QKeyEvent idle(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(watcher.eventFilter(harness.view.get(), &idle));

    AppModelTestAccess::setRecording(*harness.model, true);
    QKeyEvent busy(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(watcher.eventFilter(harness.view.get(), &busy));
    EXPECT_FALSE(harness.model->recording());
    EXPECT_EQ(harness.model->status(), AppModel::stoppedByUser);
}

} // namespace
} // namespace Keyloom
