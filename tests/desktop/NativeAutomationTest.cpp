#include "desktop/NativeAutomation.h"

#include "core/Models.h"
#include "desktop/PixelBuffer.h"
#include "desktop/ScreenImages.h"
#include "desktop/TemplateCache.h"
#include "desktop/x11/Keys.h"
#include "desktop/x11/Synthesizer.h"
#include "desktop/x11/TextKeys.h"
#include "desktop/x11/XkbProtocol.h"
#include "tests/support/Builders.h"
#include "tests/support/x11/ErrorMessage.h"
#include "tests/support/x11/FakeInput.h"
#include "tests/support/x11/InputLog.h"
#include "tests/support/x11/PrivateServer.h"

#include <QClipboard>
#include <QGuiApplication>

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <tuple>

namespace Keyloom {
namespace {

namespace kt = Keyloom::Test;

using kt::errorMessage;
using kt::InputLog;
using kt::LoggedEvent;
using Type = LoggedEvent::Type;

constexpr std::uint64_t shiftFlag = 0x20000;
constexpr std::uint64_t controlFlag = 0x40000;
constexpr std::uint64_t commandFlag = 0x100000;

// One focused input window at a known place, the automation under test and an observer connection.
class NativeAutomationTest : public testing::Test
{
protected:
    NativeAutomationTest()
        : window(kt::inputWindowOptions(
              {.netWmName = "Synthesis target", .pid = 4000100, .x = 200, .y = 150, .width = 400, .height = 300})),
          log(window)
    {
        std::tie(originX, originY) = window.rootOrigin();
        window.focus();
    }

    ~NativeAutomationTest() override
    {
        automation.releaseInputs();
        const kt::HeldInput held = kt::heldInput(observer);
        EXPECT_TRUE(held.empty()) << held.describe();
    }

    MacroStep at(StepKind kind, double x, double y)
    {
        MacroStep step = kt::step(kind);
        step.x = originX + x;
        step.y = originY + y;
        return step;
    }

    MacroStep key(StepKind kind, std::int64_t code, std::uint64_t flags = 0)
    {
        MacroStep step = kt::step(kind);
        step.keyCode = code;
        step.flags = flags;
        return step;
    }

    // `gap` between steps as a recording has them: the window manager's click-to-focus grab swallows presses and
    // motion that follow a first press within a few milliseconds, whoever sends them.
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

    xcb_keycode_t xKey(std::uint16_t mac) { return *keys.keycode(mac); }

    kt::TestWindow window;
    InputLog log;
    NativeAutomation automation;
    X11::Connection observer;
    X11::KeyTable keys{observer};
    int originX = 0;
    int originY = 0;
};

TEST_F(NativeAutomationTest, MovesPressesAndDragsArriveWhereTheStepsSay)
{
    MacroStep down = at(StepKind::MouseDown, 10, 20);
    MacroStep up = at(StepKind::MouseUp, 60, 70);
    play({at(StepKind::MouseMove, 5, 5), down, at(StepKind::MouseMove, 30, 40), up}, std::chrono::milliseconds(30));
    ASSERT_TRUE(log.waitForCount(Type::ButtonRelease, 1));

    const auto motions = log.events(Type::Motion);
    ASSERT_GE(motions.size(), 3u);
    EXPECT_EQ(std::make_pair(motions.front().x, motions.front().y), std::make_pair(5, 5));
    const auto presses = log.events(Type::ButtonPress);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].detail, 1u);
    EXPECT_EQ(std::make_pair(presses[0].x, presses[0].y), std::make_pair(10, 20));
    // The move while the button is held is a drag: motion with the button in its state.
    bool dragged = false;
    for (const LoggedEvent& motion : motions)
        dragged = dragged || (motion.x == 30 && motion.y == 40 && (motion.state & XCB_BUTTON_MASK_1));
    EXPECT_TRUE(dragged);
    const auto releases = log.events(Type::ButtonRelease);
    EXPECT_EQ(std::make_pair(releases[0].x, releases[0].y), std::make_pair(60, 70));
}

TEST_F(NativeAutomationTest, ButtonsMapToTheirXNumbers)
{
    const std::pair<MouseButton, std::uint32_t> cases[] = {{MouseButton::Left, 1},
                                                           {MouseButton::Right, 3},
                                                           {MouseButton::Middle, 2},
                                                           {MouseButton::X1, 8},
                                                           {MouseButton::X2, 9}};
    for (auto [button, number] : cases) {
        SCOPED_TRACE(number);
        log.clear();
        MacroStep down = at(StepKind::MouseDown, 50, 50);
        down.button = button;
        MacroStep up = at(StepKind::MouseUp, 50, 50);
        up.button = button;
        // Far apart in place, so no two cases make a run of clicks.
        down.x += number;
        up.x += number;
        play({down, up});
        ASSERT_TRUE(log.waitForCount(Type::ButtonRelease, 1));
        EXPECT_EQ(log.events(Type::ButtonPress).at(0).detail, number);
    }
}

TEST_F(NativeAutomationTest, ClickCountsArriveAsThatManyPresses)
{
    struct Case
    {
        const char* name;
        std::vector<std::int64_t> counts; // one down/up pair per entry, each with that click count
        std::size_t presses;
    };
    const Case cases[] = {
        {"recorded double click", {1, 2}, 2},
        {"double click alone", {2}, 2},
        {"triple click alone", {3}, 3},
        {"recorded triple click", {1, 2, 3}, 3},
    };
    int column = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        column += 40;
        for (std::int64_t count : c.counts) {
            MacroStep down = at(StepKind::MouseDown, column, 100);
            down.clickCount = count;
            MacroStep up = at(StepKind::MouseUp, column, 100);
            up.clickCount = count;
            play({down, up}, std::chrono::milliseconds(30));
        }
        ASSERT_TRUE(log.waitForCount(Type::ButtonRelease, c.presses));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(log.events(Type::ButtonPress).size(), c.presses);
        const auto presses = log.events(Type::ButtonPress);
        EXPECT_LE(presses.back().serverTime - presses.front().serverTime, 400u);
    }
}

TEST_F(NativeAutomationTest, ScrollsBecomeWheelClicks)
{
    struct Case
    {
        const char* name;
        double wheelX, wheelY;
        std::int64_t wheelDelta;
        bool horizontalWheel, continuous;
        std::vector<std::uint32_t> buttons;
    };
    const Case cases[] = {
        {"three lines up", 0, 3, 0, false, false, {4, 4, 4}},
        {"two lines down", 0, -2, 0, false, false, {5, 5}},
        {"horizontal both ways", 1, -1, 0, false, false, {5, 6}},
        {"fallback -60 rounds away from zero", 0, 0, -60, false, false, {5}},
        {"fallback 180 is two clicks", 0, 0, 180, false, false, {4, 4}},
        {"fallback horizontal", 0, 0, -120, true, false, {7}},
        {"0.4 is no click and no fallback", 0, 0.4, 120, false, false, {}},
        {"100 pixels are three clicks", 0, 100, 0, false, true, {4, 4, 4}},
        {"15 pixels are none", 0, 15, 0, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        MacroStep scroll = at(StepKind::MouseWheel, 20, 20);
        scroll.wheelX = c.wheelX;
        scroll.wheelY = c.wheelY;
        scroll.wheelDelta = c.wheelDelta;
        scroll.horizontalWheel = c.horizontalWheel;
        scroll.continuousScroll = c.continuous;
        play({scroll, at(StepKind::MouseDown, 21, 21), at(StepKind::MouseUp, 21, 21)});
        // The left click after the scroll marks its end.
        ASSERT_TRUE(log.waitFor([](const std::vector<LoggedEvent>& events) {
            return !events.empty() && events.back().type == Type::ButtonRelease && events.back().detail == 1;
        }));
        std::vector<std::uint32_t> wheel;
        for (const LoggedEvent& press : log.events(Type::ButtonPress)) {
            if (press.detail != 1)
                wheel.push_back(press.detail);
        }
        std::sort(wheel.begin(), wheel.end());
        EXPECT_EQ(wheel, c.buttons);
    }
}

TEST_F(NativeAutomationTest, HeldAndStepModifiersReachTheKey)
{
    const std::uint16_t shiftMask = XCB_MOD_MASK_SHIFT;
    const std::uint16_t controlMask = XCB_MOD_MASK_CONTROL;
    const std::uint16_t superMask = keys.modifiers().super;

    // Shift held by a step of its own; the key between gets it in its state and then Shift goes up.
    play({key(StepKind::KeyDown, 56, shiftFlag), key(StepKind::KeyDown, 0, shiftFlag), key(StepKind::KeyUp, 0),
          key(StepKind::KeyUp, 56)});
    ASSERT_TRUE(log.waitForCount(Type::KeyRelease, 2));
    auto presses = log.events(Type::KeyPress);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].detail, xKey(56));
    EXPECT_EQ(presses[1].detail, xKey(0));
    EXPECT_TRUE(presses[1].state & shiftMask);
    EXPECT_EQ(log.typed(), "A");

    // Flags that no held key provides: Control and Command are pressed just around the key.
    log.clear();
    play({key(StepKind::KeyDown, 1, controlFlag | commandFlag), key(StepKind::KeyUp, 1)});
    ASSERT_TRUE(log.waitFor([&](const std::vector<LoggedEvent>& events) {
        return std::count_if(events.begin(), events.end(), [&](const LoggedEvent& e) { return e.detail == xKey(1); }) ==
               2;
    }));
    const auto events = log.events();
    const auto target = std::find_if(events.begin(), events.end(), [&](const LoggedEvent& e) {
        return e.type == Type::KeyPress && e.detail == xKey(1);
    });
    ASSERT_NE(target, events.end());
    EXPECT_EQ(target->state & (controlMask | superMask | shiftMask), controlMask | superMask);
    const auto release = std::find_if(events.begin(), events.end(), [&](const LoggedEvent& e) {
        return e.type == Type::KeyRelease && e.detail == xKey(1);
    });
    ASSERT_NE(release, events.end());
    EXPECT_EQ(release->state & (controlMask | superMask), 0) << "the transient modifiers outlived their key";

    // Fn has no X key: it posts nothing, and its step does not fail.
    log.clear();
    play({key(StepKind::KeyDown, 63), key(StepKind::KeyUp, 63)});
    observer.sync();
    EXPECT_TRUE(log.events().empty());
}

TEST_F(NativeAutomationTest, TypesTextOnAndOffTheKeyboardAndRestoresTheKeymap)
{
    const std::vector<std::uint32_t> before = kt::keyboardMapping(observer);
    const std::string text =
        "Hi, you!\n"
        "\xC3\xA9"         // é
        "\xC3\x9F"         // ß
        "\xE2\x82\xAC"     // €
        "\xF0\x9F\x98\x80" // an emoji above U+FFFF
        "e\xCC\x81"        // e and a combining acute: two scalars
        "\xE2\x82\xAC"     // a repeat reuses its spare key
        // More distinct letters off the keyboard than it has spare keycodes: bound in turns.
        "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4\xCE\xB5\xCE\xB6\xCE\xB7\xCE\xB8\xCE\xB9\xCE\xBA\xCE\xBB\xCE\xBC"
        "\xCE\xBD\xCE\xBE\xCE\xBF\xCF\x80\xCF\x81\xCF\x83\xCF\x84\xCF\x85\xCF\x86\xCF\x87\xCF\x88\xCF\x89";
    MacroStep type = kt::step(StepKind::TypeText);
    type.text = text;
    play({type});
    ASSERT_TRUE(log.waitForTyped(text)) << "typed: " << log.typed();
    EXPECT_EQ(kt::keyboardMapping(observer), before);

    // An empty text posts nothing.
    log.clear();
    type.text.clear();
    play({type});
    observer.sync();
    EXPECT_TRUE(log.events().empty());
}

TEST_F(NativeAutomationTest, TypedTextIgnoresCapsLockAndHeldShift)
{
    // The person's Caps Lock, toggled by a press of the key.
    auto toggleCapsLock = [&] {
        xcb_test_fake_input(observer.get(), XCB_KEY_PRESS, xKey(57), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_test_fake_input(observer.get(), XCB_KEY_RELEASE, xKey(57), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        observer.sync();
    };
    struct Case
    {
        const char* name;
        bool capsLock;
        std::int64_t heldShift; // a Shift key held by an earlier Key down step, 0 for none
    };
    const Case cases[] = {
        {"Caps Lock on", true, 0},
        {"left Shift held", false, 56},
        {"right Shift held", false, 60},
        {"Caps Lock on and Shift held", true, 56},
    };
    MacroStep type = kt::step(StepKind::TypeText);
    type.text = "Hello, World 42";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        if (c.capsLock)
            toggleCapsLock();
        if (c.heldShift)
            play({key(StepKind::KeyDown, c.heldShift, shiftFlag)});
        play({type});
        if (c.heldShift) {
            // The Shift key is still down once the text is out, until its own Key up.
            const kt::HeldInput held = kt::heldInput(observer);
            EXPECT_NE(std::find(held.keycodes.begin(), held.keycodes.end(), xKey(c.heldShift)), held.keycodes.end());
            play({key(StepKind::KeyUp, c.heldShift)});
        }
        if (c.capsLock)
            toggleCapsLock();
        EXPECT_TRUE(log.waitForTyped(type.text)) << log.typed();
    }
}

TEST_F(NativeAutomationTest, PauseHoldsTypingAndAStopDuringThePauseTypesNoMore)
{
    MacroStep type = kt::step(StepKind::TypeText);
    type.text = "abc";

    automation.setPaused(true);
    auto resumed = std::async(std::launch::async, [&] { automation.execute(type, {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log.typed(), "");
    automation.setPaused(false);
    resumed.get();
    ASSERT_TRUE(log.waitForTyped("abc"));

    log.clear();
    automation.setPaused(true);
    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&] { automation.execute(type, stop.get_token()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
    EXPECT_THROW(stopped.get(), Cancelled);
    automation.setPaused(false);
    observer.sync();
    EXPECT_EQ(log.typed(), "");
}

TEST_F(NativeAutomationTest, AProcessEndingMidRunLetsGoOfWhatTheRunHolds)
{
    // As when Qt ends the program on losing its own X connection: exit() while the play thread is in the middle of
    // a long Type text, with Shift and the left button held by earlier steps.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            play({key(StepKind::KeyDown, 56), at(StepKind::MouseDown, 40, 40)});
            MacroStep type = kt::step(StepKind::TypeText);
            type.text = std::string(5000, 'a');
            std::thread player([&] {
                try {
                    automation.execute(type, {});
                } catch (const Cancelled&) {
                }
            });
            player.detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::exit(3);
        },
        testing::ExitedWithCode(3), "");
    const kt::HeldInput held = kt::heldInput(observer);
    EXPECT_TRUE(held.empty()) << held.describe();
}

TEST_F(NativeAutomationTest, ReleaseLetsGoThroughANewConnectionWhenThePlayersOwnBroke)
{
    X11::Synthesizer synthesizer;
    ASSERT_TRUE(synthesizer.usable());
    synthesizer.key(key(StepKind::KeyDown, 56));
    synthesizer.key(key(StepKind::KeyDown, 59));
    synthesizer.mouse(at(StepKind::MouseDown, 40, 40), originX + 40, originY + 40);
    ASSERT_FALSE(kt::heldInput(observer).empty());
    // The server drops the connection, as it does a killed client's; what it pressed stays down.
    ::shutdown(synthesizer.connection().fd(), SHUT_RDWR);
    synthesizer.releaseAll();
    EXPECT_TRUE(synthesizer.connection().broken());
    const kt::HeldInput held = kt::heldInput(observer);
    EXPECT_TRUE(held.empty()) << held.describe();
}

TEST_F(NativeAutomationTest, InputOnABrokenConnectionFailsAndWhatItLetGoOfIsReleasedLater)
{
    X11::Synthesizer synthesizer;
    ASSERT_TRUE(synthesizer.usable());
    synthesizer.key(key(StepKind::KeyDown, 56));
    synthesizer.mouse(at(StepKind::MouseDown, 40, 40), originX + 40, originY + 40);
    synthesizer.settle();
    ASSERT_FALSE(kt::heldInput(observer).empty());
    ::shutdown(synthesizer.connection().fd(), SHUT_RDWR);
    // The last steps of a run: their events reach nobody, and the run must not end as if they had.
    EXPECT_THROW(synthesizer.key(key(StepKind::KeyUp, 56)), X11::X11Error);
    EXPECT_THROW(synthesizer.mouse(at(StepKind::MouseUp, 40, 40), originX + 40, originY + 40), X11::X11Error);
    synthesizer.releaseAll();
    const kt::HeldInput held = kt::heldInput(observer);
    EXPECT_TRUE(held.empty()) << held.describe();
}

TEST_F(NativeAutomationTest, ReleaseInputsLetsGoOfHeldKeysAndButtons)
{
    MacroStep down = at(StepKind::MouseDown, 40, 40);
    down.button = MouseButton::Right;
    play({key(StepKind::KeyDown, 56), key(StepKind::KeyDown, 0), down, at(StepKind::MouseDown, 41, 41)});
    EXPECT_FALSE(kt::heldInput(observer).empty());
    automation.releaseInputs();
    const kt::HeldInput held = kt::heldInput(observer);
    EXPECT_TRUE(held.empty()) << held.describe();

    // With nothing held it posts nothing.
    ASSERT_TRUE(log.waitForCount(Type::ButtonRelease, 2));
    log.clear();
    automation.releaseInputs();
    observer.sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(log.events().empty());

    // It also ends a pause: the next Type text runs at once.
    automation.setPaused(true);
    automation.releaseInputs();
    MacroStep type = kt::step(StepKind::TypeText);
    type.text = "z";
    auto typing = std::async(std::launch::async, [&] { automation.execute(type, {}); });
    const bool finished = typing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    automation.setPaused(false);
    typing.get();
    EXPECT_TRUE(finished) << "releaseInputs left playback paused";
    EXPECT_TRUE(log.waitForTyped("z")) << log.typed();
}

TEST_F(NativeAutomationTest, FailuresCarryTheirMessages)
{
    MacroStep outside = kt::step(StepKind::MouseMove);
    outside.x = 1e6;
    MacroStep gone = kt::step(StepKind::MouseMove);
    gone.coordinates = CoordinateMode::Window;
    gone.target = "No such window anywhere";
    MacroStep launchEmpty = kt::step(StepKind::Launch);
    MacroStep launchFtp = kt::step(StepKind::Launch);
    launchFtp.target = "ftp://example.com/file";
    MacroStep launchArguments = kt::step(StepKind::Launch);
    launchArguments.target = "HTTPS://example.com";
    launchArguments.text = "--flag";
    MacroStep launchPathArguments = kt::step(StepKind::Launch);
    launchPathArguments.target = "relative/tool";
    launchPathArguments.text = "x";
    MacroStep launchMissing = kt::step(StepKind::Launch);
    launchMissing.target = "/nonexistent/keyloom-nothing-here";

    const std::string arguments =
        "Launch arguments are not supported. Clear the Text field and open an application, document or URL.";
    const std::pair<MacroStep, std::string> cases[] = {
        {kt::step(StepKind::Delay), "Unsupported native action Delay."},
        {kt::step(StepKind::WaitImage), "Unsupported native action Find image."},
        {outside, "The action is outside connected displays. Review its coordinates."},
        {gone, "Window 'No such window anywhere' is unavailable."},
        {launchEmpty, "Choose an application, document or URL."},
        {launchFtp, "Only HTTP/HTTPS URLs and local paths can be opened."},
        {launchArguments, arguments},
        {launchPathArguments, arguments},
        {launchMissing, "The desktop could not open this target."},
    };
    for (const auto& [step, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(errorMessage([&, &step = step] { automation.execute(step, {}); }), message);
    }
    EXPECT_EQ(errorMessage([&] { automation.check(kt::step(StepKind::Delay), {}); }), "Unsupported condition.");
    MacroStep pixelOfGone = gone;
    pixelOfGone.kind = StepKind::WaitPixel;
    pixelOfGone.value = "#000000";
    EXPECT_EQ(errorMessage([&] { automation.check(pixelOfGone, {}); }),
              "Window 'No such window anywhere' is unavailable.");
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(automation.execute(kt::step(StepKind::MouseMove), stopped.get_token()), Cancelled);
    EXPECT_THROW(automation.check(kt::step(StepKind::IfFile), stopped.get_token()), Cancelled);
}

TEST_F(NativeAutomationTest, PositionsAreFlooredBeforeTheDisplayTest)
{
    const double right = observer.screen()->width_in_pixels;
    const double bottom = observer.screen()->height_in_pixels;
    MacroStep corner = kt::step(StepKind::MouseMove);
    corner.x = right - 0.4;
    corner.y = bottom - 0.1;
    play({corner});
    auto pointer = observer.reply(xcb_query_pointer_reply, xcb_query_pointer(observer.get(), observer.root()));
    EXPECT_EQ(std::make_pair(double(pointer->root_x), double(pointer->root_y)), std::make_pair(right - 1, bottom - 1));
    corner.x = right;
    EXPECT_EQ(errorMessage([&] { play({corner}); }),
              "The action is outside connected displays. Review its coordinates.");
}

TEST_F(NativeAutomationTest, FileAndWindowConditions)
{
    kt::TempDir folder;
    std::ofstream(folder / "present.txt") << "x";
    struct Case
    {
        StepKind kind;
        std::string target;
        bool matched;
    };
    const Case cases[] = {
        {StepKind::IfFile, (folder / "present.txt").string(), true},
        {StepKind::IfFile, folder.path().string(), false},
        {StepKind::IfFile, (folder / "missing.txt").string(), false},
        {StepKind::IfFile, "", false},
        {StepKind::IfWindow, "Synthesis target", true},
        {StepKind::WaitWindow, "synthesis TARGET", true},
        {StepKind::WaitWindow, "   ", false},
        {StepKind::IfWindow, "No such window anywhere", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        MacroStep step = kt::step(c.kind);
        step.target = c.target;
        const CheckResult result = automation.check(step, {});
        EXPECT_EQ(result.matched, c.matched);
        EXPECT_TRUE(result.values.empty());
    }
}

TEST_F(NativeAutomationTest, ScreenshotWritesThePngAfterTheCaptureChecks)
{
    kt::TempDir folder;
    log.fill(0, 0, 8, 6, 0x336699);
    MacroStep shot = kt::step(StepKind::Screenshot);
    shot.x = originX;
    shot.y = originY;
    shot.width = 8;
    shot.height = 6;
    shot.target = (folder / "out" / "shot.png").string();
    play({shot});
    const PixelBuffer written = ScreenImages::load(shot.target);
    EXPECT_EQ(std::make_pair(written.width(), written.height()), std::make_pair(std::int64_t{8}, std::int64_t{6}));
    EXPECT_EQ(written.color(7, 5), "#336699");

    // The capture's own checks come before the missing target.
    shot.target.clear();
    EXPECT_EQ(errorMessage([&] { play({shot}); }), "Choose a screenshot output path.");
    shot.width = 0;
    EXPECT_EQ(errorMessage([&] { play({shot}); }), "Choose a capture region up to 64 megapixels.");
}

TEST_F(NativeAutomationTest, FindImageReadsATemplateOncePerPass)
{
    // Two 4 × 4 patterns side by side; the template file is switched from one to the other within a pass.
    log.fill(20, 20, 4, 4, 0xC03030);
    log.fill(60, 20, 4, 4, 0x3030C0);
    kt::TempDir folder;
    const auto file = folder / "template.png";
    auto capture = [&](int x) { return ScreenImages::capture(Rect{double(originX + x), double(originY + 20), 4, 4}); };
    ScreenImages::save(capture(20), file);

    MacroStep find = kt::step(StepKind::WaitImage);
    find.x = originX;
    find.y = originY;
    find.width = 100;
    find.height = 60;
    find.target = file.string();
    find.tolerance = 0;
    auto expectFoundAt = [&](int x) {
        const CheckResult result = automation.check(find, {});
        ASSERT_TRUE(result.matched);
        // An even-sized template's centre is a whole number, written with one zero after the point.
        const Variables expected{{"image.x", std::to_string(originX + x + 2) + ".0"},
                                 {"image.y", std::to_string(originY + 22) + ".0"}};
        EXPECT_EQ(result.values, expected);
    };
    expectFoundAt(20);
    ScreenImages::save(capture(60), file);
    expectFoundAt(20);
    automation.releaseInputs();
    expectFoundAt(60);

    // A template that fails to load is not cached: once the file is there, the next check reads it.
    find.target = (folder / "later.png").string();
    EXPECT_THROW(automation.check(find, {}), std::exception);
    ScreenImages::save(capture(20), find.target);
    EXPECT_TRUE(automation.check(find, {}).matched);
}

TEST_F(NativeAutomationTest, ClipboardStepsAndTheirVariable)
{
    // On the main thread the work runs at once, so no event loop needs serving here.
    kt::ensureQtApplication();
    MacroStep set = kt::step(StepKind::SetClipboard);
    set.text = "Copied text";
    MacroStep read = kt::step(StepKind::ReadClipboard);
    read.target = "MixedCase.Name";
    play({set});
    EXPECT_EQ(automation.execute(read, {}), (Variables{{"mixedcase.name", "Copied text"}}));

    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(automation.execute(read, {}), (Variables{{"mixedcase.name", ""}}));

    read.target = "not a name";
    std::string expected;
    try {
        PlaybackEngine::variableName(read.target);
    } catch (const MacroError& error) {
        expected = error.message();
    }
    EXPECT_EQ(errorMessage([&] { automation.execute(read, {}); }), expected);
}

TEST_F(NativeAutomationTest, StepFlagsHoldModifiersJustAroundAClick)
{
    MacroStep down = at(StepKind::MouseDown, 30, 30);
    down.flags = shiftFlag | controlFlag;
    MacroStep up = at(StepKind::MouseUp, 30, 30);
    up.flags = shiftFlag | controlFlag;
    play({down, up}, std::chrono::milliseconds(30));
    ASSERT_TRUE(log.waitForCount(Type::ButtonRelease, 1));
    const auto press = log.events(Type::ButtonPress).at(0);
    EXPECT_EQ(press.state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL), XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL);
    // Each step pressed Shift and Control around its own event and let both go again.
    const auto keyReleases = log.events(Type::KeyRelease);
    EXPECT_EQ(keyReleases.size(), 4u);
}

TEST(TypedTextKeys, EveryKeyFoundTypesItsCharacterInTheActiveGroup)
{
    // Three layouts whose letters sit in different places: typing must follow the group that is active.
    kt::PrivateServer server;
    ASSERT_EQ(server.run("setxkbmap -layout us,de,fr"), 0);
    X11::Connection connection(server.display());
    auto use = connection.reply(xcb_xkb_use_extension_reply, xcb_xkb_use_extension(connection.get(), 1, 0));
    ASSERT_TRUE(use && use->supported);
    for (std::uint8_t group : {0, 1, 2}) {
        SCOPED_TRACE(int(group));
        connection.check(
            xcb_xkb_latch_lock_state_checked(connection.get(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0),
            "Locking a group");
        const X11::KeyboardMapping mapping = X11::KeyboardMapping::read(connection);
        const X11::KeyTable keys(connection);
        int found = 0;
        for (char32_t scalar : std::u32string(U"qazyQAZY19")) {
            SCOPED_TRACE(std::uint32_t(scalar));
            const auto stroke = mapping.find(scalar);
            if (!stroke)
                continue; // typed through a spare keycode
            ++found;
            const xkb_keysym_t* syms = nullptr;
            const int count =
                xkb_keymap_key_get_syms_by_level(keys.keymap(), stroke->keycode, group, stroke->shift ? 1 : 0, &syms);
            ASSERT_EQ(count, 1);
            EXPECT_EQ(xkb_keysym_to_utf32(syms[0]), std::uint32_t(scalar));
        }
        // The first two groups are read from the core map: their letters are on the keyboard.
        if (group < 2) {
            EXPECT_EQ(found, 10);
            continue;
        }
        // What is not taken from the keyboard goes through spare keycodes, whose keysym holds in every group.
        X11::SpareKeys spare(connection, mapping);
        const std::vector<char32_t> scalars{U'q', U'Q', U'1'};
        const std::vector<xcb_keycode_t> keycodes = spare.bind(scalars);
        ASSERT_EQ(keycodes.size(), scalars.size());
        const X11::KeyTable bound(connection);
        xkb_state* state = xkb_state_new(bound.keymap());
        const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(bound.keymap(), XKB_MOD_NAME_SHIFT);
        for (std::size_t i = 0; i < scalars.size(); ++i) {
            const X11::KeyboardMapping::Stroke stroke = mapping.spareStroke(scalars[i], keycodes[i]);
            xkb_state_update_mask(state, stroke.shift ? 1u << shiftIndex : 0, 0, 0, 0, 0, group);
            EXPECT_EQ(xkb_state_key_get_utf32(state, stroke.keycode), std::uint32_t(scalars[i]));
        }
        xkb_state_unref(state);
    }
}

TEST(TypedTextKeys, SpareKeysTypeLettersInTheirCaseWithCapsLockOnOrOff)
{
    kt::PrivateServer server;
    X11::Connection connection(server.display());
    auto use = connection.reply(xcb_xkb_use_extension_reply, xcb_xkb_use_extension(connection.get(), 1, 0));
    ASSERT_TRUE(use && use->supported);
    // Off the keyboard: small and capital letters, a letter without cases, a sign; then on the keyboard.
    const std::vector<char32_t> scalars{U'\u00e9', U'\u00c9', U'\u03b1', U'\u0391', U'\u05d0', U'\u20ac', U'q', U'Q'};
    for (bool capsLock : {false, true}) {
        SCOPED_TRACE(capsLock ? "Caps Lock on" : "Caps Lock off");
        const std::uint8_t lock = capsLock ? XCB_MOD_MASK_LOCK : 0;
        connection.check(xcb_xkb_latch_lock_state_checked(connection.get(), XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK,
                                                          lock, 0, 0, 0, 0, 0),
                         "Setting Caps Lock");
        const X11::KeyboardMapping mapping = X11::KeyboardMapping::read(connection);
        X11::SpareKeys spare(connection, mapping);
        const std::vector<xcb_keycode_t> keycodes = spare.bind(scalars);
        ASSERT_EQ(keycodes.size(), scalars.size());
        const X11::KeyTable bound(connection);
        xkb_state* state = xkb_state_new(bound.keymap());
        const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(bound.keymap(), XKB_MOD_NAME_SHIFT);
        const xkb_mod_index_t lockIndex = xkb_keymap_mod_get_index(bound.keymap(), XKB_MOD_NAME_CAPS);
        for (std::size_t i = 0; i < scalars.size(); ++i) {
            SCOPED_TRACE(std::uint32_t(scalars[i]));
            const X11::KeyboardMapping::Stroke stroke = mapping.spareStroke(scalars[i], keycodes[i]);
            xkb_state_update_mask(state, stroke.shift ? 1u << shiftIndex : 0, 0, capsLock ? 1u << lockIndex : 0, 0, 0,
                                  0);
            EXPECT_EQ(xkb_state_key_get_utf32(state, stroke.keycode), std::uint32_t(scalars[i]));
        }
        xkb_state_unref(state);
    }
}

TEST(TemplateCache, DropsTheOldestTemplatesBeyondItsLimit)
{
    auto pixels = [](std::int64_t side) {
        return PixelBuffer(side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side * side * 4)));
    };
    TemplateCache cache(200); // room for three 4 × 4 templates (64 bytes each)
    cache.insert("a", pixels(4));
    cache.insert("b", pixels(4));
    cache.insert("c", pixels(4));
    EXPECT_EQ(cache.size(), 3u);
    cache.insert("d", pixels(4));
    EXPECT_FALSE(cache.find("a"));
    EXPECT_TRUE(cache.find("b") && cache.find("d"));
    EXPECT_EQ(cache.bytes(), 192);

    // One larger than the whole limit is handed back but not kept, and keeps the others.
    EXPECT_EQ(cache.insert("huge", pixels(8))->width(), 8);
    EXPECT_FALSE(cache.find("huge"));
    EXPECT_EQ(cache.size(), 3u);
    cache.clear();
    EXPECT_EQ(std::make_pair(cache.size(), cache.bytes()), std::make_pair(std::size_t{0}, std::int64_t{0}));
}

} // namespace
} // namespace Keyloom
