// What a person's applications receive from playback where the X server or the keyboard layout would otherwise
// change it: held modifiers and typed text, key repeats, small and huge scrolls, the keypad, layouts with Caps
// Lock and AltGr, and Launch of documents that carry execute bits.

#include "desktop/NativeAutomation.h"

#include "core/Models.h"
#include "core/Playback.h"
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

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace Keyloom {
namespace {

namespace kt = Keyloom::Test;
using namespace std::chrono_literals;

constexpr int qtShift = 0x02000000;
constexpr int qtKeypad = 0x20000000;

MacroStep keyStep(StepKind kind, std::int64_t code, bool repeat = false)
{
    MacroStep step = kt::step(kind);
    step.keyCode = code;
    step.keyRepeat = repeat;
    return step;
}

MacroStep typeStep(const std::string& text)
{
    MacroStep step = kt::step(StepKind::TypeText);
    step.text = text;
    return step;
}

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

    // As the engine plays them: input is not waited for, a step's delay starts once the steps before it have taken
    // effect, and so does what follows the last one.
    void play(const std::vector<MacroStep>& steps, std::chrono::milliseconds gap = {})
    {
        for (const MacroStep& step : steps) {
            automation.execute(step, {});
            if (gap.count() > 0) {
                automation.settle();
                std::this_thread::sleep_for(gap);
            }
        }
        automation.settle();
    }

    X11::Connection observer;
    X11::KeyTable keys{observer};
    std::array<std::uint8_t, 32> repeatsBefore;
    std::uint8_t locksBefore;
    NativeAutomation automation;
};

TEST_F(PlaybackFidelityTest, TypedTextCarriesNoModifierHeldByKeyDownSteps)
{
    kt::QtObserver application;
    struct Case
    {
        const char* name;
        std::vector<std::int64_t> held;
    };
    const Case cases[] = {
        {"left Control", {59}}, {"right Control", {62}}, {"left Option", {58}},
        {"right Option", {61}}, {"left Command", {55}},  {"right Command", {54}},
        {"left Shift", {56}},   {"right Shift", {60}},   {"Control and Shift", {59, 56}},
    };
    const std::string text = "wW q1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        application.clear();
        for (std::int64_t key : c.held)
            play({keyStep(StepKind::KeyDown, key)});
        play({typeStep(text)});
        // The modifiers are down again once the text is out, until their own Key up.
        const kt::HeldInput held = kt::heldInput(observer);
        for (std::int64_t key : c.held)
            EXPECT_NE(std::find(held.keycodes.begin(), held.keycodes.end(), *keys.keycode(key)), held.keycodes.end());
        for (std::int64_t key : c.held)
            play({keyStep(StepKind::KeyUp, key)});
        EXPECT_TRUE(application.waitForText(text)) << application.text();
        for (const kt::QtObserver::Key& key : application.keys()) {
            if (key.text.empty())
                continue; // the modifier keys themselves
            SCOPED_TRACE(key.text);
            EXPECT_EQ(key.modifiers & ~qtShift, 0);
        }
    }
}

// xev, the X distribution's event printer, with a window of its own that has the focus: what a client receives,
// read from the lines it prints.
class Xev
{
public:
    struct Key
    {
        bool press = false;
        std::string keysym; // the name xev prints, "Alt_L", "a"; "NoSymbol" for a key without one
        std::uint32_t state = 0;
    };

    explicit Xev(X11::Connection& connection)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"stdbuf", "-oL", "xev", "-geometry", "300x200+700+400", "-event", "keyboard", nullptr};
        const int spawned = posix_spawnp(&m_pid, "stdbuf", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("xev could not be started");
        // "Outer window is 0x..., inner window is 0x..." comes first; xev listens on the outer one.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (m_window == 0 && std::chrono::steady_clock::now() < deadline) {
            const std::string text = log();
            const auto at = text.find("Outer window is 0x");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                m_window = static_cast<xcb_window_t>(std::stoul(text.substr(at + 16), nullptr, 16));
            else
                std::this_thread::sleep_for(20ms);
        }
        // Focused directly once it is viewable (the window manager maps the outer window).
        while (std::chrono::steady_clock::now() < deadline) {
            auto attributes = connection.reply(xcb_get_window_attributes_reply,
                                               xcb_get_window_attributes(connection.get(), m_window));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
                xcb_set_input_focus(connection.get(), XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
                auto focus = connection.reply(xcb_get_input_focus_reply, xcb_get_input_focus(connection.get()));
                if (focus && focus->focus == m_window)
                    return;
            }
            std::this_thread::sleep_for(20ms);
        }
        throw std::runtime_error("xev's window did not get the focus");
    }
    ~Xev()
    {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        std::filesystem::remove(m_log);
    }
    Xev(const Xev&) = delete;
    Xev& operator=(const Xev&) = delete;

    // Every key event printed so far, in order.
    std::vector<Key> keys() const
    {
        std::vector<Key> keys;
        std::istringstream lines(log());
        std::string line;
        std::optional<Key> open;
        while (std::getline(lines, line)) {
            if (line.starts_with("KeyPress event") || line.starts_with("KeyRelease event")) {
                open = Key{line.starts_with("KeyPress"), "", 0};
            } else if (open && line.find("state 0x") != std::string::npos) {
                const auto state = line.find("state 0x");
                open->state = static_cast<std::uint32_t>(std::stoul(line.substr(state + 8), nullptr, 16));
                const auto name = line.find(", ", line.find("(keysym "));
                const auto end = line.find(')', name);
                if (name != std::string::npos && end != std::string::npos)
                    open->keysym = line.substr(name + 2, end - name - 2);
                keys.push_back(*open);
                open.reset();
            }
        }
        return keys;
    }
    // Waits until a release of `keysym` has been printed.
    bool waitForRelease(const std::string& keysym) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const Key& key : keys())
                if (!key.press && key.keysym == keysym)
                    return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    std::string log() const
    {
        std::ifstream in(m_log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path m_log =
        std::filesystem::temp_directory_path() / ("keyloom-xev-" + std::to_string(getpid()) + ".log");
    pid_t m_pid = -1;
    xcb_window_t m_window = 0;
};

TEST_F(PlaybackFidelityTest, TypingWhileAModifierIsHeldMakesNoLoneTapOfIt)
{
    Xev xev(observer);
    struct Case
    {
        const char* name;
        std::int64_t held;
        const char* keysym;
    };
    const Case cases[] = {
        {"left Option", 58, "Alt_L"},
        {"left Command", 55, "Super_L"},
        {"left Control", 59, "Control_L"},
        {"left Shift", 56, "Shift_L"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = xev.keys().size();
        play({keyStep(StepKind::KeyDown, c.held), typeStep("ab"), keyStep(StepKind::KeyUp, c.held)});
        ASSERT_TRUE(xev.waitForRelease(c.keysym));
        ASSERT_TRUE(xev.waitForRelease("b"));
        std::this_thread::sleep_for(100ms);
        std::vector<Xev::Key> keys = xev.keys();
        keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(before));
        // Between each press of the modifier and its release, some other key is pressed: no program sees a tap.
        bool down = false, other = false;
        std::string seen;
        for (const Xev::Key& key : keys) {
            seen += std::string(key.press ? " +" : " -") + key.keysym;
            if (key.keysym == c.keysym) {
                if (key.press) {
                    down = true;
                    other = false;
                } else {
                    EXPECT_TRUE(!down || other) << "a lone tap of " << c.keysym << " in" << seen;
                    down = false;
                }
            } else if (key.press) {
                other = true;
            }
            // The characters carry no modifier.
            if (key.keysym == "a" || key.keysym == "b") {
                EXPECT_EQ(key.state & 0xFF, 0u) << key.keysym << " in" << seen;
            }
        }
        EXPECT_NE(seen.find("+a -a"), std::string::npos) << seen;
        EXPECT_NE(seen.find("+b -b"), std::string::npos) << seen;
    }
}

TEST_F(PlaybackFidelityTest, AHeldKeyGivesOneCharacterPerKeyDown)
{
    kt::QtObserver application;
    struct Case
    {
        const char* name;
        int repeats;
        std::chrono::milliseconds interval;
    };
    // The test desktop's server repeats a held key after 660 ms, 25 times a second; none of that may show.
    const Case cases[] = {
        {"held 1.5 s without repeats", 0, 1500ms},
        {"30 repeats over 1.5 s", 30, 50ms},
        {"10 slow repeats", 10, 150ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        application.clear();
        play({keyStep(StepKind::KeyDown, 0)}, c.repeats == 0 ? c.interval : c.interval);
        for (int i = 0; i < c.repeats; ++i)
            play({keyStep(StepKind::KeyDown, 0, true)}, c.interval);
        play({keyStep(StepKind::KeyUp, 0)});
        const std::string expected(static_cast<std::size_t>(c.repeats + 1), 'a');
        EXPECT_TRUE(application.waitForText(expected, 5s)) << application.text().size() << " characters";
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(application.text(), expected);
        EXPECT_EQ(autoRepeats(observer), repeatsBefore);
    }
}

TEST_F(PlaybackFidelityTest, KeypadCodesGiveTheKeypadCharactersWhateverNumLock)
{
    kt::QtObserver application;
    kt::FakeInput person = kt::FakeInput::person();
    const std::uint16_t numLock = keys.modifiers().numLock;
    ASSERT_NE(numLock, 0);
    // Keypad 0–9, the decimal point, and the keys Num Lock does not touch.
    const std::vector<std::pair<std::int64_t, std::string>> keypad{
        {82, "0"}, {83, "1"}, {84, "2"}, {85, "3"}, {86, "4"}, {87, "5"}, {88, "6"}, {89, "7"},
        {91, "8"}, {92, "9"}, {65, "."}, {67, "*"}, {69, "+"}, {75, "/"}, {78, "-"}};
    for (bool numLockOn : {false, true}) {
        SCOPED_TRACE(numLockOn ? "Num Lock on" : "Num Lock off");
        application.clear();
        if (((lockedModifiers(observer) & numLock) != 0) != numLockOn)
            person.tap(kt::MacKey::numLockKey);
        ASSERT_EQ((lockedModifiers(observer) & numLock) != 0, numLockOn);
        std::string expected;
        for (const auto& [code, character] : keypad) {
            play({keyStep(StepKind::KeyDown, code), keyStep(StepKind::KeyUp, code)});
            expected += character;
        }
        // Clear has no X key: it types nothing and leaves Num Lock alone.
        play({keyStep(StepKind::KeyDown, 71), keyStep(StepKind::KeyUp, 71)});
        EXPECT_TRUE(application.waitForText(expected)) << application.text();
        EXPECT_EQ((lockedModifiers(observer) & numLock) != 0, numLockOn);
        for (const kt::QtObserver::Key& key : application.keys()) {
            if (!key.text.empty()) {
                EXPECT_TRUE(key.modifiers & qtKeypad) << key.text;
            }
        }

        // A keypad digit held across other steps keeps giving digits, and Num Lock is as it was afterwards.
        application.clear();
        play({keyStep(StepKind::KeyDown, 83), keyStep(StepKind::KeyDown, 83, true), keyStep(StepKind::KeyDown, 84),
              keyStep(StepKind::KeyUp, 83), keyStep(StepKind::KeyDown, 84, true), keyStep(StepKind::KeyUp, 84)});
        EXPECT_TRUE(application.waitForText("1122")) << application.text();
        EXPECT_EQ((lockedModifiers(observer) & numLock) != 0, numLockOn);
    }
    if (lockedModifiers(observer) & numLock)
        person.tap(kt::MacKey::numLockKey);
}

TEST_F(PlaybackFidelityTest, PixelScrollsCarryTheirRemainderWithinARun)
{
    kt::TestWindow window(kt::inputWindowOptions({.netWmName = "Scroll target", .x = 200, .y = 150}));
    kt::InputLog log(window);
    const auto [originX, originY] = window.rootOrigin();
    auto scroll = [&, originX = originX, originY = originY](double pixels) {
        MacroStep step = kt::step(StepKind::MouseWheel);
        step.x = originX + 20;
        step.y = originY + 20;
        step.wheelY = pixels;
        step.continuousScroll = true;
        return step;
    };
    struct Case
    {
        const char* name;
        std::vector<double> pixels;
        bool releaseBetween; // the run ends after the first step
        std::vector<std::uint32_t> buttons;
    };
    const Case cases[] = {
        {"ten 8-pixel steps", std::vector<double>(10, 8), false, {4, 4}},
        {"ten -8-pixel steps", std::vector<double>(10, -8), false, {5, 5}},
        {"20 then 20 pixels", {20, 20}, false, {4}},
        {"15 and 15 within a run", {15, 15}, false, {4}},
        {"15 and 15 in two runs", {15, 15}, true, {}},
        {"a remainder taken back", {30, -20, -20}, false, {4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        automation.releaseInputs();
        log.clear();
        for (std::size_t i = 0; i < c.pixels.size(); ++i) {
            play({scroll(c.pixels[i])});
            if (c.releaseBetween && i == 0)
                automation.releaseInputs();
        }
        MacroStep down = kt::step(StepKind::MouseDown);
        down.x = originX + 21;
        down.y = originY + 21;
        MacroStep up = down;
        up.kind = StepKind::MouseUp;
        play({down, up});
        ASSERT_TRUE(log.waitFor([](const std::vector<kt::LoggedEvent>& events) {
            return !events.empty() && events.back().type == kt::LoggedEvent::Type::ButtonRelease &&
                   events.back().detail == 1;
        }));
        std::vector<std::uint32_t> wheel;
        for (const kt::LoggedEvent& press : log.events(kt::LoggedEvent::Type::ButtonPress)) {
            if (press.detail != 1)
                wheel.push_back(press.detail);
        }
        EXPECT_EQ(wheel, c.buttons);
    }
}

TEST_F(PlaybackFidelityTest, AHugeScrollEndsPromptlyOnStop)
{
    kt::TestWindow window(kt::inputWindowOptions({.netWmName = "Scroll target", .x = 200, .y = 150}));
    kt::InputLog log(window);
    const auto [originX, originY] = window.rootOrigin();
    MacroStep scroll = kt::step(StepKind::MouseWheel);
    scroll.x = originX + 20;
    scroll.y = originY + 20;
    scroll.wheelY = 999'999;
    std::stop_source stop;
    auto playing = std::async(std::launch::async, [&] { automation.execute(scroll, stop.get_token()); });
    ASSERT_TRUE(log.waitForCount(kt::LoggedEvent::Type::ButtonPress, 100));
    const auto stoppedAt = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(playing.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 500ms);
    EXPECT_THROW(playing.get(), Cancelled);
    // What was posted before the stop arrives; nothing after it.
    std::this_thread::sleep_for(200ms);
    const std::size_t arrived = log.events(kt::LoggedEvent::Type::ButtonPress).size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.events(kt::LoggedEvent::Type::ButtonPress).size(), arrived);
    EXPECT_LT(arrived, 100'000u);
}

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

// A keyboard layout of its own on a plain Xvfb, a Qt application with the focus there, and playback into it.
class LayoutPlayback
{
public:
    explicit LayoutPlayback(const std::string& layout)
    {
        if (server.run("setxkbmap -layout " + layout) != 0)
            throw std::runtime_error("setxkbmap failed");
        application = std::make_unique<kt::QtObserver>(server.display());
        automation = std::make_unique<NativeAutomation>();
    }
    ~LayoutPlayback() { automation->releaseInputs(); }

    void setCapsLock(bool on)
    {
        X11::Connection connection(server.display());
        auto use = connection.reply(xcb_xkb_use_extension_reply, xcb_xkb_use_extension(connection.get(), 1, 0));
        connection.check(xcb_xkb_latch_lock_state_checked(connection.get(), XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK,
                                                          on ? XCB_MOD_MASK_LOCK : 0, 0, 0, 0, 0, 0),
                         "Setting Caps Lock");
    }

    kt::PrivateServer server;
    kt::ScopedDisplay display{server.display()};
    std::unique_ptr<kt::QtObserver> application;
    std::unique_ptr<NativeAutomation> automation;
};

TEST(LayoutPlayback, TypedTextComesOutAsWrittenOnGermanAndFrench)
{
    struct Case
    {
        const char* layout;
        bool capsLock;
        std::vector<std::int64_t> held; // modifier keys held by Key down steps around the text
        std::string text;
    };
    const Case cases[] = {
        {"fr", true, {}, "\xC3\xA9 \xC3\xA8 \xC3\xA7 \xC3\xA0 Aa"}, // é è ç à
        {"fr", false, {}, "\xC3\xA9 \xC3\xA8 \xC3\xA7 \xC3\xA0 Aa"},
        {"de",
         true,
         {},
         "Stra\xC3\x9F"
         "e \xC3\x9F \xC3\xBC\xC3\x9C Zz"}, // Straße ß üÜ
        {"de",
         false,
         {},
         "Stra\xC3\x9F"
         "e \xC3\x9F \xC3\xBC\xC3\x9C Zz"},
        {"de", false, {61}, "q@q"}, // AltGr held
        {"de", false, {59}, "w"},   // Control held
        {"fr",
         true,
         {61, 56},
         "\xC3\xA9"
         "a"}, // AltGr and Shift held
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + (c.capsLock ? " with Caps Lock" : "") + ": " + c.text);
        LayoutPlayback desktop(c.layout);
        desktop.setCapsLock(c.capsLock);
        for (std::int64_t key : c.held)
            desktop.automation->execute(keyStep(StepKind::KeyDown, key), {});
        desktop.automation->execute(typeStep(c.text), {});
        for (std::int64_t key : c.held)
            desktop.automation->execute(keyStep(StepKind::KeyUp, key), {});
        EXPECT_TRUE(desktop.application->waitForText(c.text, 10s)) << desktop.application->text();
        desktop.setCapsLock(false);
    }
}

void lockGroup(const std::string& display, std::uint8_t group)
{
    X11::Connection connection(display);
    auto use = connection.reply(xcb_xkb_use_extension_reply, xcb_xkb_use_extension(connection.get(), 1, 0));
    ASSERT_TRUE(use && use->supported);
    connection.check(
        xcb_xkb_latch_lock_state_checked(connection.get(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0),
        "Locking a group");
}

// The player was made, and has typed, before the person changes the keymap, the layout or the group: the next stroke
// must follow the change, also in the middle of a text (held there by a pause).
TEST(LayoutPlayback, ALayoutGroupOrKeymapChangeReachesTheNextStroke)
{
    // Typed on de as Qa"bßß€-Yz‹:'°M while the player still read the keys as us.
    const std::string text = "Qa@b-\xC3\x9F\xE2\x82\xAC/Zy<>|~M";
    LayoutPlayback desktop("us");
    auto automation = std::make_shared<NativeAutomation>();
    PlaybackEngine engine(automation);
    auto play = [&](const std::string& typed) {
        MacroDocument document = kt::document({typeStep(typed)});
        document.playback.startDelayMs = 0;
        desktop.application->clear();
        engine.run(document, 0, false, std::nullopt, [](const PlaybackProgress&) {}, {});
        return desktop.application->waitForText(typed, 10s);
    };
    ASSERT_TRUE(play(text)) << desktop.application->text();

    struct Case
    {
        const char* what;
        std::function<void()> change;
        bool duringText; // made while a Type text waits at its first character
    };
    const Case cases[] = {
        // The A key gives z: "a" is then off the keyboard.
        {"xmodmap", [&] { ASSERT_EQ(desktop.server.run("xmodmap -e 'keycode 38 = z Z'"), 0); }, false},
        {"setxkbmap de", [&] { ASSERT_EQ(desktop.server.run("setxkbmap -layout de"), 0); }, false},
        {"setxkbmap us", [&] { ASSERT_EQ(desktop.server.run("setxkbmap -layout us"), 0); }, false},
        {"setxkbmap fr during the text", [&] { ASSERT_EQ(desktop.server.run("setxkbmap -layout fr"), 0); }, true},
        {"setxkbmap us,de", [&] { ASSERT_EQ(desktop.server.run("setxkbmap -layout us,de"), 0); }, false},
        {"group de during the text", [&] { lockGroup(desktop.server.display(), 1); }, true},
        {"group us during the text", [&] { lockGroup(desktop.server.display(), 0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.duringText) {
            c.change();
            EXPECT_TRUE(play(text)) << desktop.application->text();
            continue;
        }
        desktop.application->clear();
        automation->setPaused(true);
        auto typing = std::async(std::launch::async, [&] { automation->execute(typeStep(text), {}); });
        EXPECT_EQ(typing.wait_for(300ms), std::future_status::timeout) << "the pause holds the first character";
        c.change();
        automation->setPaused(false);
        typing.get();
        EXPECT_TRUE(desktop.application->waitForText(text, 10s)) << desktop.application->text();
    }
    automation->releaseInputs();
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
