#include "desktop/x11/Connection.h"
#include "desktop/x11/Keys.h"
#include "desktop/x11/WindowQueries.h"
#include "tests/support/x11/PrivateServer.h"
#include "tests/support/x11/TestWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace Keyloom {
namespace {

using X11::CarbonModifier::Command;
using X11::CarbonModifier::Control;
using X11::CarbonModifier::Option;
using X11::CarbonModifier::Shift;

TEST(X11Connection, OpensDisplayWithRootAndAtoms)
{
    X11::Connection connection;
    EXPECT_NE(connection.root(), XCB_WINDOW_NONE);
    EXPECT_NE(connection.atoms()._NET_WM_NAME, XCB_ATOM_NONE);
    EXPECT_NE(connection.atoms().UTF8_STRING, XCB_ATOM_NONE);
    EXPECT_EQ(connection.atom("_NET_WM_NAME"), connection.atoms()._NET_WM_NAME);
    EXPECT_NE(connection.keySymbols(), nullptr);
}

TEST(X11Connection, ReportsUnreachableDisplay)
{
    try {
        X11::Connection connection(":4095");
        FAIL() << "opened a display that does not exist";
    } catch (const X11::X11Error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Cannot open the X display \":4095\"", 0), 0u) << error.what();
    }
}

TEST(X11Connection, CheckThrowsWithTheErrorCode)
{
    X11::Connection connection;
    // Destroying a window id that was never created is BadWindow.
    try {
        connection.check(xcb_destroy_window_checked(connection.get(), 0x1fffff), "Destroying");
        FAIL();
    } catch (const X11::X11Error& error) {
        EXPECT_EQ(error.errorCode(), XCB_WINDOW);
        EXPECT_STREQ(error.what(), "Destroying failed (X error 3)");
    }
    EXPECT_FALSE(connection.broken());
}

TEST(X11Keys, MacKeyCodesResolveBothWays)
{
    X11::Connection connection;
    X11::KeyTable keys(connection);
    std::set<xcb_keycode_t> seen;
    for (std::uint16_t mac = 0; mac <= X11::maxMacKeyCode; ++mac) {
        SCOPED_TRACE(mac);
        auto keycode = keys.keycode(mac);
        if (X11::xkbKeyName(mac).empty()) {
            EXPECT_FALSE(keycode);
            continue;
        }
        ASSERT_TRUE(keycode) << X11::xkbKeyName(mac);
        EXPECT_TRUE(seen.insert(*keycode).second) << "two codes share a key";
        EXPECT_EQ(keys.macKeyCode(*keycode), mac);
    }
    EXPECT_FALSE(keys.keycode(63)) << "Fn has no X key";
    EXPECT_FALSE(keys.keycode(128));
}

TEST(X11Keys, KnownPositionsOnTheEvdevKeymap)
{
    X11::Connection connection;
    X11::KeyTable keys(connection);
    const struct
    {
        std::uint16_t mac;
        xcb_keycode_t x;
    } cases[] = {{0, 38},   {6, 52},   {12, 24},   {18, 10},   {29, 19}, {36, 36}, {49, 65},
                 {51, 22},  {53, 9},   {55, 133},  {56, 50},   {58, 64}, {59, 37}, {117, 119},
                 {122, 67}, {111, 96}, {123, 113}, {126, 111}, {10, 94}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mac);
        EXPECT_EQ(keys.keycode(c.mac), c.x);
    }
}

TEST(X11Keys, ModifierMapAndMaskConversions)
{
    X11::Connection connection;
    X11::ModifierMap map = X11::ModifierMap::read(connection);
    ASSERT_NE(map.alt, 0);
    ASSERT_NE(map.super, 0);
    ASSERT_NE(map.numLock, 0);
    EXPECT_EQ(map.alt & map.super, 0);
    EXPECT_EQ(map.alt & map.numLock, 0);

    const std::uint16_t alt = map.alt;
    const std::uint16_t super = map.super;
    const struct
    {
        std::uint64_t quartz;
        std::uint32_t carbon;
        std::uint16_t x;
    } cases[] = {
        {0, 0, 0},
        {X11::QuartzFlag::Shift, Shift, XCB_MOD_MASK_SHIFT},
        {X11::QuartzFlag::Control, Control, XCB_MOD_MASK_CONTROL},
        {X11::QuartzFlag::Alternate, Option, alt},
        {X11::QuartzFlag::Command, Command, super},
        {X11::QuartzFlag::Command | X11::QuartzFlag::Shift, Command | Shift,
         static_cast<std::uint16_t>(super | XCB_MOD_MASK_SHIFT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quartz);
        EXPECT_EQ(map.xMaskFromQuartzFlags(c.quartz), c.x);
        EXPECT_EQ(map.quartzFlagsFromXMask(c.x), c.quartz);
        EXPECT_EQ(map.xMaskFromCarbon(c.carbon), c.x);
        EXPECT_EQ(map.carbonFromXMask(c.x), c.carbon);
    }
    // Caps Lock is read back but never synthesised; NumLock is no flag at all.
    EXPECT_EQ(map.quartzFlagsFromXMask(XCB_MOD_MASK_LOCK | map.numLock), X11::QuartzFlag::AlphaShift);
    EXPECT_EQ(map.xMaskFromQuartzFlags(X11::QuartzFlag::AlphaShift), 0);
}

TEST(X11TestWindow, MapsUnderTheWindowManager)
{
    X11::Connection connection;
    ASSERT_TRUE(X11::windowManagerRunning(connection));
    Keyloom::Test::TestWindow window({.netWmName = "Smoke", .x = 50, .y = 60, .width = 200, .height = 100});
    auto geometry = connection.reply(xcb_get_geometry_reply, xcb_get_geometry(connection.get(), window.id()));
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 200);
    EXPECT_EQ(geometry->height, 100);
}

} // namespace
} // namespace Keyloom

namespace Keyloom {
namespace {

TEST(X11Keys, ReloadFollowsAModifierMapChange)
{
    Keyloom::Test::PrivateServer server;
    X11::Connection connection(server.display());
    X11::KeyTable keys(connection);
    keys.selectKeymapEvents();
    ASSERT_EQ(keys.modifiers().super, XCB_MOD_MASK_4);

    ASSERT_EQ(server.run("xmodmap -e 'clear mod4' -e 'add mod3 = Super_L Super_R'"), 0);
    bool changed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!changed && std::chrono::steady_clock::now() < deadline) {
        X11::XReply<xcb_generic_event_t> event(xcb_poll_for_event(connection.get()));
        if (!event) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        changed = keys.isKeymapChange(event.get());
    }
    ASSERT_TRUE(changed);
    keys.reload();
    EXPECT_EQ(keys.modifiers().super, XCB_MOD_MASK_3);
    EXPECT_EQ(keys.modifiers().xMaskFromQuartzFlags(X11::QuartzFlag::Command), XCB_MOD_MASK_3);
    EXPECT_EQ(keys.keycode(55), 133) << "positions do not move with the modifier map";
}

} // namespace
} // namespace Keyloom
