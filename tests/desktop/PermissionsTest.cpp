#include "desktop/Permissions.h"
#include "core/Models.h"
#include "desktop/x11/Connection.h"
#include "tests/support/Builders.h"
#include "tests/support/x11/PrivateServer.h"
#include "tests/support/x11/ScopedDisplay.h"

#include <gtest/gtest.h>

#include <functional>

namespace Keyloom {
namespace {

using Keyloom::Test::ScopedDisplay;

// "" when the check passes.
std::string failure(const std::function<void()>& check)
{
    return Keyloom::Test::macroErrorOf(check).value_or("");
}

const std::string playbackMessage = "Keyloom needs an X11 desktop with the XTEST extension to play actions.";
const std::string inputMessage = "Keyloom needs an X11 desktop with XInput 2.2 to record input.";
const std::string screenMessage =
    "Pixel, image and screenshot actions need an X11 desktop whose screen Keyloom can read.";

TEST(Permissions, GrantedOnTheTestDesktop)
{
    EXPECT_TRUE(Permissions::accessibility());
    EXPECT_TRUE(Permissions::inputMonitoring());
    EXPECT_TRUE(Permissions::screenRecording());
    EXPECT_TRUE(Permissions::requestInput());
    EXPECT_TRUE(Permissions::requestScreen());
    EXPECT_EQ(failure(Permissions::requirePlayback), "");
    EXPECT_EQ(failure(Permissions::requireInput), "");
    EXPECT_EQ(failure(Permissions::requireScreen), "");
}

TEST(Permissions, NoDisplayGrantsNothing)
{
    ScopedDisplay display(":4095");
    EXPECT_FALSE(Permissions::accessibility());
    EXPECT_FALSE(Permissions::inputMonitoring());
    EXPECT_FALSE(Permissions::screenRecording());
    EXPECT_FALSE(Permissions::secureInput());
    EXPECT_EQ(failure(Permissions::requirePlayback), playbackMessage);
    EXPECT_EQ(failure(Permissions::requireInput), inputMessage);
    EXPECT_EQ(failure(Permissions::requireScreen), screenMessage);
}

TEST(Permissions, AccessibilityNeedsXTest)
{
    Keyloom::Test::PrivateServer server("640x480", {"-extension", "XTEST"});
    ScopedDisplay display(server.display());
    EXPECT_FALSE(Permissions::accessibility());
    EXPECT_EQ(failure(Permissions::requirePlayback), playbackMessage);
    EXPECT_TRUE(Permissions::inputMonitoring());
    EXPECT_TRUE(Permissions::screenRecording());
}

TEST(Permissions, SecureInputFollowsAnotherClientsKeyboardGrab)
{
    X11::Connection locker;
    EXPECT_FALSE(Permissions::secureInput());

    auto grab =
        locker.reply(xcb_grab_keyboard_reply, xcb_grab_keyboard(locker.get(), 1, locker.root(), XCB_CURRENT_TIME,
                                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_TRUE(grab);
    // Fails if the earlier probe left its own grab behind.
    ASSERT_EQ(grab->status, XCB_GRAB_STATUS_SUCCESS);
    EXPECT_TRUE(Permissions::secureInput());
    EXPECT_TRUE(Permissions::secureInput()) << "probing must not take the grab over";

    xcb_ungrab_keyboard(locker.get(), XCB_CURRENT_TIME);
    locker.sync();
    EXPECT_FALSE(Permissions::secureInput());
}

TEST(Permissions, SettingsLinks)
{
    const struct
    {
        std::string pane;
        std::optional<std::string> link;
    } cases[] = {
        {"Privacy_Accessibility", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
        {"Privacy_ListenEvent", "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent"},
        {"Privacy_ScreenCapture", "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"},
        {"not a pane", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pane);
        EXPECT_EQ(Permissions::settingsLink(c.pane), c.link);
    }
}

} // namespace
} // namespace Keyloom
