// What a keyboard grab on the test desktop is taken for: popup menus and combo lists of a real Qt application
// explain theirs; a password prompt's grab, a locker's and one dressed up as a tooltip do not.

#include "desktop/x11/KeyboardGrabs.h"

#include "tests/support/x11/PasswordPrompt.h"
#include "tests/support/x11/PrivateServer.h"
#include "tests/support/x11/QtObserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace Keyloom {
namespace {

namespace kt = Keyloom::Test;
using X11::KeyboardGrab;

// The toolkit maps and grabs for its popup a moment after it says it opened it; a loaded machine makes that longer.
bool eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(KeyboardGrabs, PopupMenusExplainTheirGrabAndNothingElseDoes)
{
    X11::Connection connection;
    ASSERT_TRUE(eventually([&] { return X11::probeKeyboardGrab(connection) == KeyboardGrab::Free; }));
    EXPECT_FALSE(X11::popupMenuMapped(connection));
    {
        kt::QtObserver application;
        application.openMenu(400, 300);
        EXPECT_TRUE(eventually([&] { return X11::probeKeyboardGrab(connection) == KeyboardGrab::Grabbed; }));
        EXPECT_TRUE(X11::popupMenuMapped(connection)) << "a Qt popup menu";
        application.closePopup();
        EXPECT_TRUE(eventually([&] { return X11::probeKeyboardGrab(connection) == KeyboardGrab::Free; }));
        application.openComboList();
        EXPECT_TRUE(eventually([&] { return X11::probeKeyboardGrab(connection) == KeyboardGrab::Grabbed; }));
        EXPECT_TRUE(X11::popupMenuMapped(connection)) << "a Qt combo list";
        application.closePopup();
        EXPECT_TRUE(eventually([&] { return !X11::popupMenuMapped(connection); }));
    }
    struct Case
    {
        const char* name;
        kt::PromptOptions options;
        bool explained;
    };
    const Case cases[] = {
        {"a password prompt's managed window", {}, false},
        {"a locker's bare unmanaged window", {.overrideRedirect = true}, false},
        {"a tooltip transient for a window", {true, "_NET_WM_WINDOW_TYPE_TOOLTIP", true}, false},
        {"a notification", {true, "_NET_WM_WINDOW_TYPE_NOTIFICATION", false}, false},
        {"a toolkit's typed popup menu", {true, "_NET_WM_WINDOW_TYPE_POPUP_MENU", false}, true},
        {"a toolkit's combo list", {true, "_NET_WM_WINDOW_TYPE_COMBO", false}, true},
        {"an untyped transient unmanaged window, as Qt menus are", {true, std::nullopt, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kt::PasswordPrompt prompt(c.options);
        EXPECT_EQ(X11::probeKeyboardGrab(connection), KeyboardGrab::Grabbed);
        EXPECT_EQ(X11::popupMenuMapped(connection), c.explained);
    }
    EXPECT_TRUE(eventually([&] { return X11::probeKeyboardGrab(connection) == KeyboardGrab::Free; }));
    EXPECT_FALSE(X11::screenSaverOn(connection));
}

} // namespace
} // namespace Keyloom

namespace Keyloom {
namespace {

TEST(KeyboardGrabs, AnActiveScreenSaverIsSeen)
{
    Keyloom::Test::PrivateServer server;
    X11::Connection connection(server.display());
    EXPECT_FALSE(X11::screenSaverOn(connection));
    ASSERT_EQ(server.run("xset s activate"), 0);
    EXPECT_TRUE(X11::screenSaverOn(connection));
    ASSERT_EQ(server.run("xset s reset"), 0);
    EXPECT_FALSE(X11::screenSaverOn(connection));
}

} // namespace
} // namespace Keyloom

#include "desktop/Permissions.h"
#include "desktop/Session.h"

namespace Keyloom {
namespace {

TEST(KeyboardGrabs, AnOpenMenuLeavesTheDesktopAvailableAndAPromptDoesNot)
{
    kt::QtObserver application;
    application.openMenu(400, 300);
    X11::Connection connection;
    ASSERT_TRUE(eventually([&] { return X11::probeKeyboardGrab(connection) == KeyboardGrab::Grabbed; }));
    EXPECT_FALSE(Permissions::secureInput());
    EXPECT_TRUE(DesktopSession::available()) << "a schedule would be skipped while a menu is open";
    application.closePopup();
    ASSERT_TRUE(eventually([&] { return X11::probeKeyboardGrab(connection) == KeyboardGrab::Free; }));
    kt::PasswordPrompt prompt;
    EXPECT_TRUE(Permissions::secureInput());
    EXPECT_FALSE(DesktopSession::available());
}

} // namespace
} // namespace Keyloom
