// The desktop's double-click time and key repeat as the recorder and playback read them: from a settings
// manager's XSETTINGS and the server's keyboard controls on a plain Xvfb of their own.

#include "desktop/x11/DesktopSettings.h"
#include "desktop/NativeAutomation.h"
#include "tests/support/Builders.h"
#include "tests/support/x11/InputLog.h"
#include "tests/support/x11/PrivateServer.h"
#include "tests/support/x11/ScopedDisplay.h"

#include <gtest/gtest.h>

#include <thread>

namespace Keyloom {
namespace {

namespace kt = Keyloom::Test;
using namespace std::chrono_literals;

// XSETTINGS bytes: a string setting first (so the reader must step over it), then the integers given.
std::string xsettings(bool bigEndian, const std::vector<std::pair<std::string, std::int32_t>>& integers)
{
    std::string out;
    auto card = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            out.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    };
    auto pad = [&] {
        while (out.size() % 4)
            out.push_back('\0');
    };
    out.push_back(bigEndian ? 1 : 0);
    out.append(3, '\0');
    card(7, 4);                                               // serial
    card(static_cast<std::uint32_t>(integers.size() + 1), 4); // settings
    const std::string theme = "Net/ThemeName";
    out.push_back(1); // string
    out.push_back(0);
    card(static_cast<std::uint32_t>(theme.size()), 2);
    out += theme;
    pad();
    card(0, 4);
    card(5, 4);
    out += "Adwai";
    pad();
    for (const auto& [name, value] : integers) {
        out.push_back(0); // integer
        out.push_back(0);
        card(static_cast<std::uint32_t>(name.size()), 2);
        out += name;
        pad();
        card(0, 4);
        card(static_cast<std::uint32_t>(value), 4);
    }
    return out;
}

TEST(DesktopSettings, ReadsIntegersFromXSettingsBytes)
{
    const std::string little = xsettings(false, {{"Gtk/CursorBlinkTime", 1200}, {"Net/DoubleClickTime", 650}});
    const std::string big = xsettings(true, {{"Net/DoubleClickTime", 650}});
    struct Case
    {
        const char* name;
        std::string data;
        std::optional<std::int32_t> value;
    };
    const Case cases[] = {
        {"little-endian after other settings", little, 650},
        {"big-endian", big, 650},
        {"absent", xsettings(false, {{"Net/DndDragThreshold", 8}}), std::nullopt},
        {"cut short inside the value", little.substr(0, little.size() - 2), std::nullopt},
        {"cut short inside the header", little.substr(0, 10), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(X11::xsettingsInteger(c.data, "Net/DoubleClickTime"), c.value);
    }
}

// A settings manager stand-in: owns _XSETTINGS_S0 with the given settings bytes.
class SettingsManager
{
public:
    SettingsManager(const std::string& display, const std::string& data) : m_connection(display)
    {
        m_window = xcb_generate_id(m_connection.get());
        xcb_create_window(m_connection.get(), XCB_COPY_FROM_PARENT, m_window, m_connection.root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t settings = m_connection.atom("_XSETTINGS_SETTINGS");
        xcb_change_property(m_connection.get(), XCB_PROP_MODE_REPLACE, m_window, settings, settings, 8,
                            static_cast<std::uint32_t>(data.size()), data.data());
        xcb_set_selection_owner(m_connection.get(), m_window, m_connection.atom("_XSETTINGS_S0"), XCB_CURRENT_TIME);
        m_connection.sync();
    }
    ~SettingsManager() { xcb_destroy_window(m_connection.get(), m_window); }

private:
    X11::Connection m_connection;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

TEST(DesktopSettings, DoubleClickTimeFollowsTheSettingsManager)
{
    kt::PrivateServer server;
    X11::Connection connection(server.display());
    EXPECT_EQ(X11::doubleClickNs(connection), 400'000'000) << "no settings manager";
    {
        SettingsManager manager(server.display(), xsettings(false, {{"Net/DoubleClickTime", 800}}));
        EXPECT_EQ(X11::doubleClickNs(connection), 800'000'000);
    }
    {
        SettingsManager manager(server.display(), xsettings(false, {{"Net/DoubleClickTime", 0}}));
        EXPECT_EQ(X11::doubleClickNs(connection), 400'000'000) << "a broken setting";
    }
    {
        SettingsManager manager(server.display(), "garbage");
        EXPECT_EQ(X11::doubleClickNs(connection), 400'000'000);
    }
}

TEST(DesktopSettings, KeyRepeatIsTheServers)
{
    kt::PrivateServer server;
    X11::Connection connection(server.display());
    ASSERT_EQ(server.run("xset r rate 300 25"), 0);
    X11::KeyRepeat repeat = X11::keyRepeat(connection);
    EXPECT_TRUE(repeat.enabled);
    EXPECT_EQ(repeat.delayNs, 300'000'000);
    EXPECT_EQ(repeat.intervalNs, 40'000'000);
    ASSERT_EQ(server.run("xset -r 38"), 0); // the key A on the usual keymap
    repeat = X11::keyRepeat(connection);
    EXPECT_FALSE(repeat.repeats(38));
    EXPECT_TRUE(repeat.repeats(39));
    ASSERT_EQ(server.run("xset r off"), 0);
    EXPECT_FALSE(X11::keyRepeat(connection).enabled);
}

TEST(DesktopSettings, PlaybackContinuesARunOfClicksWithinTheDesktopsDoubleClickTime)
{
    kt::PrivateServer server;
    kt::TestWindow window(kt::inputWindowOptions({.x = 0, .y = 0, .width = 200, .height = 200}), server.display());
    kt::InputLog log(window);
    kt::ScopedDisplay display(server.display());
    NativeAutomation automation;
    auto click = [&](std::int64_t count) {
        for (StepKind kind : {StepKind::MouseDown, StepKind::MouseUp}) {
            MacroStep step = kt::step(kind);
            step.x = 50;
            step.y = 50;
            step.clickCount = count;
            automation.execute(step, {});
        }
    };
    struct Case
    {
        const char* name;
        std::optional<std::int32_t> doubleClickMs;
        std::size_t presses; // a recorded double click 600 ms apart
    };
    const Case cases[] = {{"the desktop counts 800 ms", 800, 2}, {"no settings: 400 ms", std::nullopt, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SettingsManager> manager;
        if (c.doubleClickMs)
            manager.emplace(server.display(), xsettings(false, {{"Net/DoubleClickTime", *c.doubleClickMs}}));
        automation.releaseInputs();
        log.clear();
        click(1);
        std::this_thread::sleep_for(600ms);
        click(2);
        ASSERT_TRUE(log.waitForCount(kt::LoggedEvent::Type::ButtonRelease, c.presses));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(log.events(kt::LoggedEvent::Type::ButtonPress).size(), c.presses);
    }
}

} // namespace
} // namespace Keyloom
