#include "desktop/Displays.h"
#include "desktop/x11/DisplayQueries.h"
#include "desktop/x11/XkbProtocol.h"
#include "tests/support/x11/PrivateServer.h"
#include "tests/support/x11/ScopedDisplay.h"

#include <gtest/gtest.h>

#include <optional>

namespace Keyloom {
namespace {

using Keyloom::Test::ScopedDisplay;

TEST(Displays, TwoMonitorsSortByIdAndContainHalfOpen)
{
    Keyloom::Test::PrivateServer server("1280x800");
    // Named so that id order is the reverse of position order.
    ASSERT_EQ(server.run("xrandr --setmonitor B-left 640/169x800/211+0+0 none >/dev/null 2>&1"), 0);
    ASSERT_EQ(server.run("xrandr --setmonitor A-right 640/169x800/211+640+0 screen >/dev/null 2>&1"), 0);
    ScopedDisplay display(server.display());

    const std::vector<DisplaySnapshot> expected{{"A-right", 640, 0, 640, 800, 1.0}, {"B-left", 0, 0, 640, 800, 1.0}};
    EXPECT_EQ(Displays::current(), expected);

    const struct
    {
        Point point;
        bool inside;
    } cases[] = {
        {{0, 0}, true},      {{639.5, 10}, true}, {{640, 10}, true},   {{1279.9, 799.9}, true},
        {{1280, 10}, false}, {{10, 800}, false},  {{-0.1, 10}, false}, {{10, -1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
        EXPECT_EQ(Displays::contains(c.point), c.inside);
    }
}

TEST(Displays, UnreachableDisplayGivesNothing)
{
    ScopedDisplay display(":4095");
    EXPECT_TRUE(Displays::current().empty());
    EXPECT_FALSE(Displays::contains({0, 0}));
    EXPECT_EQ(Displays::layoutID(), "");
}

TEST(Displays, EdidIdIsStableUpperCaseUuid)
{
    const std::uint8_t edidA[] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x10, 0xac};
    const std::uint8_t edidB[] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x10, 0xad};
    const std::string id = X11::edidDisplayId(edidA);
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos) << id;
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[14], '5') << "name-based (SHA-1) version";
    EXPECT_EQ(X11::edidDisplayId(edidA), id);
    EXPECT_NE(X11::edidDisplayId(edidB), id);
}

TEST(Displays, LayoutIdFromRulesNames)
{
    using namespace std::string_view_literals;
    const struct
    {
        std::string_view names;
        unsigned group;
        std::string expected;
    } cases[] = {
        {""sv, 0, ""},
        {"evdev\0pc105\0us\0\0"sv, 0, "evdev/pc105/us/"},
        {"evdev\0pc105\0us,de\0,nodeadkeys\0grp:alt_shift_toggle"sv, 1, "evdev/pc105/de/nodeadkeys"},
        {"evdev\0pc105\0us,de\0\0"sv, 1, "evdev/pc105/de/"},
        {"evdev\0pc105\0us\0\0"sv, 2, "evdev/pc105//"},
        {"base\0pc104"sv, 0, "base/pc104//"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(X11::layoutIdFromRulesNames(c.names, c.group), c.expected);
    }
}

TEST(Displays, LayoutFollowsSetxkbmapAndTheCurrentGroup)
{
    Keyloom::Test::PrivateServer server;
    ScopedDisplay display(server.display());
    EXPECT_EQ(Displays::layoutID(), "evdev/pc105/us/");

    ASSERT_EQ(server.run("setxkbmap de"), 0);
    EXPECT_EQ(Displays::layoutID(), "evdev/pc105/de/");

    ASSERT_EQ(server.run("setxkbmap -layout us,de -variant ,nodeadkeys"), 0);
    EXPECT_EQ(Displays::layoutID(), "evdev/pc105/us/");
    X11::Connection connection(server.display());
    auto use = connection.reply(xcb_xkb_use_extension_reply, xcb_xkb_use_extension(connection.get(), 1, 0));
    ASSERT_TRUE(use && use->supported);
    connection.check(xcb_xkb_latch_lock_state_checked(connection.get(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, 1, 0, 0, 0),
                     "Locking group 2");
    EXPECT_EQ(Displays::layoutID(), "evdev/pc105/de/nodeadkeys");
}

} // namespace
} // namespace Keyloom
