// What a person's applications receive from playback where the X server or the keyboard layout would otherwise
// change it: held modifiers and typed text, key repeats, small and huge scrolls, the keypad, layouts with Caps
// Lock and AltGr, and Launch of documents that carry execute bits.

#include "desktop/NativeAutomation.h"

#include "core/Models.h"
#include "desktop/x11/Keys.h"
#include "desktop/x11/TextKeys.h"
#include "desktop/x11/ThreadConnection.h"
#include "desktop/x11/XkbProtocol.h"
#include "tests/support/Builders.h"
#include "tests/support/x11/ErrorMessage.h"
#include "tests/support/x11/FakeInput.h"
#include "tests/support/x11/InputLog.h"
#include "tests/support/x11/PrivateServer.h"
#include "tests/support/x11/QtObserver.h"
#include "tests/support/x11/ScopedDisplay.h"

#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace Keyloom {
namespace {

namespace kt = Keyloom::Test;
using namespace std::chrono_literals;

std::array<std::uint8_t, 32> autoRepeats(X11::Connection& connection)
{
    auto control = connection.reply(xcb_get_keyboard_control_reply, xcb_get_keyboard_control(connection.get()));
    std::array<std::uint8_t, 32> repeats{};
    if (control)
        std::copy(std::begin(control->auto_repeats), std::end(control->auto_repeats), repeats.begin());
    return repeats;
}

std::uint8_t lockedModifiers(X11::Connection& connection)
{
    auto use = connection.reply(xcb_xkb_use_extension_reply, xcb_xkb_use_extension(connection.get(), 1, 0));
    auto state =
        connection.reply(xcb_xkb_get_state_reply, xcb_xkb_get_state(connection.get(), XCB_XKB_ID_USE_CORE_KBD));
    return use && state ? state->lockedMods : 0;
}

// A Qt application with the focus on the test desktop, the automation under test and an observer connection.
// Afterwards nothing may be held, and the keys' autorepeat and the locked modifiers are as they were.
class PlaybackFidelityTest : public testing::Test
{
protected:
    PlaybackFidelityTest() : repeatsBefore(autoRepeats(observer)), locksBefore(lockedModifiers(observer)) {}

    ~PlaybackFidelityTest() override
    {
        automation.releaseInputs();
        const kt::HeldInput held = kt::heldInput(observer);
        EXPECT_TRUE(held.empty()) << held.describe();
        EXPECT_EQ(autoRepeats(observer), repeatsBefore) << "a key's autorepeat was left changed";
        EXPECT_EQ(lockedModifiers(observer), locksBefore) << "a lock was left changed";
    }

    void play(const std::vector<MacroStep>& steps, std::chrono::milliseconds gap = {})
    {
        for (const MacroStep& step : steps) {
            automation.execute(step, {});
            std::this_thread::sleep_for(gap);
        }
    }

    X11::Connection observer;
    X11::KeyTable keys{observer};
    std::array<std::uint8_t, 32> repeatsBefore;
    std::uint8_t locksBefore;
    NativeAutomation automation;
};

TEST_F(PlaybackFidelityTest, LaunchStartsOnlyWhatTheSystemCanExecute)
{
    kt::ensureQtApplication();
    kt::TempDir folder;
    // A stand-in for the desktop's opener, first on the path: it notes what it was asked to open.
    const auto opener = folder / "bin" / "xdg-open";
    std::filesystem::create_directories(opener.parent_path());
    const auto opened = folder / "opened.txt";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (opener.parent_path().string() + ":" + path).c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");

    const auto started = folder / "started.txt";
    std::ofstream(folder / "script.sh") << "#!/bin/sh\ntouch '" << started.string() << "'\n";
    std::ofstream(folder / "document.txt") << "Notes from a drive without Unix permissions\n";
    std::ofstream(folder / "empty.odt");
    for (const char* name : {"script.sh", "document.txt", "empty.odt"})
        std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
    std::filesystem::copy_file("/bin/true", folder / "program");

    struct Case
    {
        std::string name;
        bool direct; // started by us rather than handed to the opener
    };
    const Case cases[] = {{"script.sh", true}, {"program", true}, {"document.txt", false}, {"empty.odt", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(opened);
        MacroStep launch = kt::step(StepKind::Launch);
        launch.target = (folder / c.name).string();
        EXPECT_EQ(kt::errorMessage([&] { play({launch}); }), "(no error)");
        if (c.direct) {
            if (c.name == "script.sh") {
                EXPECT_TRUE(kt::pumpUntil([&] { return std::filesystem::exists(started); }, 10s));
            }
            kt::pumpEvents(200ms);
            EXPECT_FALSE(std::filesystem::exists(opened));
        } else {
            ASSERT_TRUE(kt::pumpUntil([&] { return std::filesystem::exists(opened); }, 10s));
            std::string line;
            std::getline(std::ifstream(opened), line);
            EXPECT_NE(line.find(c.name), std::string::npos) << line;
        }
    }
    ::setenv("PATH", path.c_str(), 1);
}

} // namespace
} // namespace Keyloom

namespace Keyloom {
namespace {

TEST(KeymapNotifications, SpareKeycodeBindingsAreNoKeymapChangeAndNeverPileUp)
{
    kt::PrivateServer server;
    kt::ScopedDisplay display(server.display());
    X11::Connection listener(server.display());
    X11::KeyTable table(listener);
    table.selectKeymapEvents();
    X11::Connection& service = X11::threadConnection();
    listener.sync();

    auto changes = [&] {
        listener.sync();
        int count = 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(listener.get())) {
            count += table.isKeymapChange(event) ? 1 : 0;
            std::free(event);
        }
        return count;
    };
    // What Type text does for characters off the keyboard, many times over.
    X11::Connection typist(server.display());
    for (int i = 0; i < 20; ++i) {
        const X11::KeyboardMapping mapping = X11::KeyboardMapping::read(typist);
        X11::SpareKeys spare(typist, mapping);
        spare.bind({U'\u03b1', U'\u20ac', U'\u00e9'});
    }
    EXPECT_EQ(changes(), 0);
    // The stateless services' connection took the same notifications and keeps none of them.
    service.sync();
    EXPECT_EQ(&X11::threadConnection(), &service);
    xcb_generic_event_t* left = xcb_poll_for_queued_event(service.get());
    EXPECT_EQ(left, nullptr);
    std::free(left);

    // A real change of the keymap still counts.
    ASSERT_EQ(server.run("setxkbmap -layout de"), 0);
    EXPECT_GT(changes(), 0);
}

} // namespace
} // namespace Keyloom
