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
