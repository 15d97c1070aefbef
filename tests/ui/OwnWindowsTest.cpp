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

TEST(OwnWindows, ShellFramesFollowWindowsShownMovedResizedAndGone)
{
    Keyloom::Test::ViewHarness harness;
    QtShell shell;
    const auto has = [&](QWidget& window) {
        const QRect area = window.frameGeometry();
        const qreal ratio = window.devicePixelRatioF();
        const Rect frame{area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio};
        const std::vector<Rect> frames = shell.ownFrames();
        return std::find(frames.begin(), frames.end(), frame) != frames.end();
    };
    const std::size_t before = shell.ownFrames().size();
    QWidget window;
    window.setGeometry(120, 140, 320, 200);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return has(window); })) << "a window shown is collected again";
    window.move(400, 300);
    ASSERT_TRUE(waitUntil([&] { return has(window); })) << "and moved";
    window.resize(360, 240);
    ASSERT_TRUE(waitUntil([&] { return has(window); })) << "and resized";
    window.hide();
    ASSERT_TRUE(waitUntil([&] { return shell.ownFrames().size() == before; })) << "a hidden window leaves";
    {
        QWidget gone;
        gone.setGeometry(10, 10, 100, 100);
        gone.show();
        ASSERT_TRUE(waitUntil([&] { return has(gone); }));
    }
    EXPECT_EQ(shell.ownFrames().size(), before) << "a window deleted while shown leaves too";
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
