#include "desktop/Recording.h"

#include "core/Clock.h"
#include "core/Models.h"
#include "core/Storage.h"
#include "desktop/Hotkeys.h"
#include "desktop/OwnWindows.h"
#include "desktop/x11/Connection.h"
#include "desktop/x11/Keys.h"
#include "tests/support/x11/FakeInput.h"
#include "tests/support/x11/TestWindow.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>

#include <mutex>
#include <thread>

namespace Keyloom {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t shiftFlag = 0x20000;
using namespace Test::MacKey;

// What a step says, in a form that prints well when a test fails.
struct Seen
{
    StepKind kind;
    double x = 0;
    double y = 0;
    MouseButton button = MouseButton::Left;
    std::int64_t keyCode = 0;
    std::uint64_t flags = 0;
    double wheelX = 0;
    double wheelY = 0;

    friend bool operator==(const Seen&, const Seen&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Seen& s)
    {
        return out << rawValue(s.kind) << " (" << s.x << ", " << s.y << ") button " << rawValue(s.button) << " key "
                   << s.keyCode << " flags " << std::hex << s.flags << std::dec << " wheel " << s.wheelX << "/"
                   << s.wheelY;
    }
};

std::vector<Seen> seen(const std::vector<MacroStep>& steps)
{
    std::vector<Seen> result;
    for (const MacroStep& step : steps) {
        Seen s{step.kind, step.x, step.y, step.button, step.keyCode, step.flags, step.wheelX, step.wheelY};
        if (!isMouse(step.kind) || step.kind == StepKind::MouseWheel)
            s.button = MouseButton::Left;
        result.push_back(s);
    }
    return result;
}

Seen mouse(StepKind kind, double x, double y, MouseButton button = MouseButton::Left)
{
    return {kind, x, y, button};
}

Seen key(StepKind kind, double x, double y, std::int64_t code, std::uint64_t flags)
{
    return {kind, x, y, MouseButton::Left, code, flags};
}

Seen wheel(double x, double y, double wheelX, double wheelY)
{
    return {StepKind::MouseWheel, x, y, MouseButton::Left, 0, 0, wheelX, wheelY};
}

class RecorderE2E : public testing::Test
{
protected:
    void SetUp() override
    {
        // The desktop under test follows the person's pointer only when it moves, and a test before may have moved
        // the desktop's pointer on its own: move off and back, then wait until the desktop has it there.
        person.move(101, 101);
        person.move(100, 100);
        X11::Connection desktop;
        ASSERT_TRUE(Keyloom::Test::pumpUntil([&] {
            auto pointer = desktop.reply(xcb_query_pointer_reply, xcb_query_pointer(desktop.get(), desktop.root()));
            return pointer && pointer->root_x == 100 && pointer->root_y == 100;
        }));
    }

    void TearDown() override
    {
        for (std::uint16_t code : {shiftKey, controlKey, optionKey, commandKey})
            person.key(code, false);
    }

    void begin(bool keyboard, bool moves = true)
    {
        recorder.start({.keyboard = keyboard, .moves = moves}, MacroDocument{}, [this](const std::string& reason) {
            std::lock_guard lock(mutex);
            reasons.push_back(reason);
        });
    }

    // Starts as soon as the capture thread of the previous recording has ended.
    void beginWhenFree(bool keyboard)
    {
        ASSERT_TRUE(Keyloom::Test::pumpUntil([&] {
            try {
                begin(keyboard);
                return true;
            } catch (const MacroError& error) {
                EXPECT_EQ(error.message(), "The recording service is already active.");
                return false;
            }
        }));
    }

    // Drains into `taken` until it holds `count` steps (or three seconds pass).
    void take(std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (taken.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::vector<MacroStep> more = recorder.drain();
            taken.insert(taken.end(), more.begin(), more.end());
            Keyloom::Test::pumpEvents(2ms);
        }
    }

    // Acts, waits for the steps the action makes, then a little more: every action reaches the recorder on
    // its own, however busy the machine, and moves stay more than 8 ms apart.
    template <typename Action>
    void act(Action action, std::size_t steps)
    {
        action();
        take(taken.size() + steps);
        pace();
    }

    // Drains until `expected` steps have come, waits a little longer for strays, then stops.
    std::vector<MacroStep> collect(std::size_t expected)
    {
        take(expected);
        Keyloom::Test::pumpEvents(100ms);
        std::vector<MacroStep> steps = std::exchange(taken, {});
        std::vector<MacroStep> more = recorder.drain();
        steps.insert(steps.end(), more.begin(), more.end());
        std::vector<MacroStep> rest = recorder.stop();
        steps.insert(steps.end(), rest.begin(), rest.end());
        return steps;
    }

    std::vector<std::string> reasonsSoFar()
    {
        std::lock_guard lock(mutex);
        return reasons;
    }

    // Between actions, so each reaches the recorder on its own and moves stay more than 8 ms apart.
    static void pace() { std::this_thread::sleep_for(15ms); }

    // The hot keys of a test that has them, whose held keys the recorder's Secure Input probes allow for, as
    // the application model wires them; until the returned guard goes (before the hot keys do).
    [[nodiscard]] auto useHotkeys(const Hotkeys& hotkeys)
    {
        std::lock_guard lock(hotkeysMutex);
        ownHotkeys = &hotkeys;
        auto forget = [this](void*) {
            std::lock_guard lock(hotkeysMutex);
            ownHotkeys = nullptr;
        };
        return std::unique_ptr<void, decltype(forget)>(this, forget);
    }

    Keyloom::Test::FakeInput person = Keyloom::Test::FakeInput::person();
    std::mutex hotkeysMutex;
    const Hotkeys* ownHotkeys = nullptr;
    InputRecorder recorder{[this] {
        std::lock_guard lock(hotkeysMutex);
        return ownHotkeys ? ownHotkeys->heldKeys() : 0;
    }};
    std::mutex mutex;
    std::vector<std::string> reasons;
    std::vector<MacroStep> taken;
};

TEST_F(RecorderE2E, RecordsThePersonsMovesDragsClicksScrollsAndKeys)
{
    begin(true);
    act([&] { person.move(200, 150); }, 1);
    act([&] { person.move(220, 160); }, 1);
    act([&] { person.button(1, true); }, 1);
    act([&] { person.move(260, 180); }, 1);
    act([&] { person.move(300, 200); }, 1);
    act([&] { person.button(1, false); }, 1);
    for (int button : {3, 4, 5, 6, 8}) {
        const bool wheel = button >= 4 && button <= 7;
        act([&] { person.button(button, true); }, 1);
        act([&] { person.button(button, false); }, wheel ? 0 : 1);
    }
    act([&] { person.key(shiftKey, true); }, 1);
    act([&] { person.key(aKey, true); }, 1);
    act([&] { person.key(aKey, false); }, 1);
    person.key(shiftKey, false);

    const std::vector<Seen> expected{
        mouse(StepKind::MouseMove, 200, 150),
        mouse(StepKind::MouseMove, 220, 160),
        mouse(StepKind::MouseDown, 220, 160),
        mouse(StepKind::MouseMove, 260, 180),
        mouse(StepKind::MouseMove, 300, 200),
        mouse(StepKind::MouseUp, 300, 200),
        mouse(StepKind::MouseDown, 300, 200, MouseButton::Right),
        mouse(StepKind::MouseUp, 300, 200, MouseButton::Right),
        wheel(300, 200, 0, 1),
        wheel(300, 200, 0, -1),
        wheel(300, 200, 1, 0),
        mouse(StepKind::MouseDown, 300, 200, MouseButton::X1),
        mouse(StepKind::MouseUp, 300, 200, MouseButton::X1),
        key(StepKind::KeyDown, 300, 200, shiftKey, shiftFlag),
        key(StepKind::KeyDown, 300, 200, aKey, shiftFlag),
        key(StepKind::KeyUp, 300, 200, aKey, shiftFlag),
        key(StepKind::KeyUp, 300, 200, shiftKey, 0),
    };
    EXPECT_EQ(seen(collect(expected.size())), expected);
    EXPECT_TRUE(reasonsSoFar().empty());
}

TEST_F(RecorderE2E, DragsCarryTheirButton)
{
    const struct
    {
        int xButton;
        MouseButton button;
    } cases[] = {{3, MouseButton::Right}, {2, MouseButton::Middle}, {8, MouseButton::X1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xButton);
        person.move(100, 100);
        pace();
        beginWhenFree(false);
        act([&] { person.button(c.xButton, true); }, 1);
        act([&] { person.move(150, 120); }, 1);
        act([&] { person.button(c.xButton, false); }, 1);
        act([&] { person.move(160, 130); }, 1);
        EXPECT_EQ(
            seen(collect(4)),
            (std::vector{mouse(StepKind::MouseDown, 100, 100, c.button), mouse(StepKind::MouseMove, 150, 120, c.button),
                         mouse(StepKind::MouseUp, 150, 120, c.button), mouse(StepKind::MouseMove, 160, 130)}));
    }
}

// A document with room for exactly one more recorded step.
MacroDocument documentWithRoomForOneStep()
{
    MacroDocument document;
    document.steps.emplace_back();
    document.steps[0].note = std::string(1, 'x'); // moved in: GCC 12 at -O3 reports a false overlap for a literal
    const auto base = static_cast<std::int64_t>(MacroStorage::encode(document).size()) - 1;
    const std::int64_t room = (MacroStorage::recordingCleanupActions + 1) * MacroStorage::recordingEventBytes;
    document.steps[0].note.assign(
        static_cast<std::size_t>(Limits::maxBytes - MacroStorage::recordingMarginBytes - room - base), 'x');
    return document;
}

TEST_F(RecorderE2E, AtTheLimitEvenAKeyWithoutAMacCodeEndsTheRecording)
{
    const MacroDocument document = documentWithRoomForOneStep();
    ASSERT_EQ(MacroStorage::recordingCapacity(document), 1);
    X11::Connection desktop;
    X11::KeyTable keys(desktop);
    std::optional<xcb_keycode_t> uncoded;
    for (int code = xcb_get_setup(desktop.get())->min_keycode; !uncoded && code <= 255; ++code)
        if (!keys.macKeyCode(static_cast<xcb_keycode_t>(code)))
            uncoded = static_cast<xcb_keycode_t>(code);
    ASSERT_TRUE(uncoded);

    recorder.start({.keyboard = false, .moves = true}, document, [this](const std::string& reason) {
        std::lock_guard lock(mutex);
        reasons.push_back(reason);
    });
    act([&] { person.button(1, true); }, 1);
    person.xKey(*uncoded, true);
    person.xKey(*uncoded, false);
    ASSERT_TRUE(Keyloom::Test::pumpUntil([&] { return !reasonsSoFar().empty(); }));
    EXPECT_EQ(reasonsSoFar(), std::vector<std::string>{"Recording reached the storage resource limit. Save this macro "
                                                       "and start a new recording."});
    person.button(1, false);
    // The release at the end is neither counted nor refused.
    EXPECT_EQ(seen(collect(1)),
              (std::vector{mouse(StepKind::MouseDown, 100, 100), mouse(StepKind::MouseUp, 100, 100)}));
}

TEST_F(RecorderE2E, InjectedInputIsNotRecorded)
{
    Keyloom::Test::FakeInput player("");
    begin(true);
    player.move(400, 300);
    pace();
    player.click(1);
    pace();
    player.click(4);
    player.tap(bKey);
    pace();
    person.move(410, 310);
    // Only the person's move: everything the player injected came from an XTEST device.
    EXPECT_EQ(seen(collect(1)), std::vector{mouse(StepKind::MouseMove, 410, 310)});
}

TEST_F(RecorderE2E, InputIsJudgedByTheWindowItWentToWhenItWasMade)
{
    // One of the program's windows under the pointer, with the focus, another program's window beside it, and
    // a menu of the program's (override-redirect, as menus are), not shown yet.
    Keyloom::Test::TestWindowOptions options;
    options.x = 100, options.y = 100, options.width = 300, options.height = 200;
    Keyloom::Test::TestWindow own(options);
    options.x = 600, options.pid = 0;
    Keyloom::Test::TestWindow other(options);
    X11::Connection desktop;
    const xcb_window_t menu = xcb_generate_id(desktop.get());
    const std::uint32_t overrideRedirect = 1;
    desktop.check(xcb_create_window_checked(desktop.get(), XCB_COPY_FROM_PARENT, menu, desktop.root(), 150, 450, 200,
                                            100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                            XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect),
                  "create the menu");
    const auto forget = [](std::vector<xcb_window_t>* ids) {
        for (xcb_window_t id : *ids)
            OwnWindows::remove(id);
    };
    std::vector<xcb_window_t> ours{own.id(), menu};
    const std::unique_ptr<std::vector<xcb_window_t>, decltype(forget)> registered(&ours, forget);
    for (xcb_window_t id : ours)
        OwnWindows::add(id);
    const auto [ownX, ownY] = own.rootOrigin();
    const auto [otherX, otherY] = other.rootOrigin();
    own.focus();
    person.move(ownX + 40, ownY + 40);

    const auto buttonDown = [&] {
        auto pointer = desktop.reply(xcb_query_pointer_reply, xcb_query_pointer(desktop.get(), desktop.root()));
        return pointer && (pointer->mask & XCB_BUTTON_MASK_1);
    };
    const auto viewable = [&](bool shown) {
        return [&, shown] {
            auto attributes =
                desktop.reply(xcb_get_window_attributes_reply, xcb_get_window_attributes(desktop.get(), menu));
            return attributes && (attributes->map_state == XCB_MAP_STATE_VIEWABLE) == shown;
        };
    };
    begin(true, false);
    // A click and a key on the program's window, then at once a click and a key in the other program: nothing
    // refreshes a frontmost flag in between.
    person.click(1);
    person.tap(aKey);
    person.move(otherX + 40, otherY + 40);
    person.click(1);
    other.focus();
    person.tap(bKey);
    // A click on an item of the program's menu, which closes the menu, however late the capture thread reads
    // it: holding the server holds the capture thread, which asks the server where the pointer is.
    person.move(200, 480);
    xcb_map_window(desktop.get(), menu);
    ASSERT_TRUE(Keyloom::Test::pumpUntil(viewable(true)));
    // Once the window manager has let the clicks in its windows through, the pointer's events come at once.
    ASSERT_TRUE(Keyloom::Test::pumpUntil([&] {
        auto pointer = desktop.reply(xcb_query_pointer_reply, xcb_query_pointer(desktop.get(), desktop.root()));
        return pointer && pointer->root_x == 200 && pointer->root_y == 480 && !(pointer->mask & XCB_BUTTON_MASK_1);
    }));
    // (Nothing pumps Qt's connection meanwhile: it would wait on the held server.)
    const auto until = [](const auto& done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        return done();
    };
    xcb_grab_server(desktop.get());
    person.button(1, true);
    const bool pressed = until(buttonDown);
    person.button(1, false);
    const bool released = until([&] { return !buttonDown(); });
    xcb_unmap_window(desktop.get(), menu);
    xcb_ungrab_server(desktop.get());
    desktop.flush();
    ASSERT_TRUE(pressed && released);
    // The first click after the menu has gone is the person's, at the very place.
    ASSERT_TRUE(Keyloom::Test::pumpUntil(viewable(false)));
    person.click(1);

    const double ox = otherX + 40, oy = otherY + 40;
    std::vector<Seen> clicks, keys;
    for (Seen step : seen(collect(6))) {
        if (!isMouse(step.kind))
            step.x = step.y = 0; // where the pointer is for the window manager's sake (below)
        (isMouse(step.kind) ? clicks : keys).push_back(step);
    }
    EXPECT_EQ(clicks, (std::vector{mouse(StepKind::MouseDown, ox, oy), mouse(StepKind::MouseUp, ox, oy),
                                   mouse(StepKind::MouseDown, 200, 480), mouse(StepKind::MouseUp, 200, 480)}));
    // The window manager holds the pointer at a click on a window until it has raised it, so the key may come
    // before the click's release, with the pointer still where it was.
    EXPECT_EQ(keys, (std::vector{key(StepKind::KeyDown, 0, 0, bKey, 0), key(StepKind::KeyUp, 0, 0, bKey, 0)}));
    xcb_destroy_window(desktop.get(), menu);
    desktop.flush();
}

TEST_F(RecorderE2E, ShortcutChordsAndEscapeEndTheRecordingWithoutATrace)
{
    Keyloom::Test::ensureQtApplication();
    Hotkeys hotkeys;
    hotkeys.configure(Hotkeys::defaultRecord, Hotkeys::defaultPlay, Hotkeys::defaultStop);
    const auto wired = useHotkeys(hotkeys);
    std::vector<MacroStep> stopped;
    int pressed = 0;
    // As the application model does: the record and stop shortcuts end a running recording.
    hotkeys.setAction([&](int id) {
        pressed = id;
        if (id == Hotkeys::recordId || id == Hotkeys::stopId || id == Hotkeys::emergencyStopId)
            stopped = recorder.stop();
    });
    recorder.setControlKeys({15, 35, 1});

    const struct
    {
        const char* name;
        std::vector<std::uint16_t> chord;
        int id;
    } cases[] = {
        {"record", {controlKey, optionKey, 15}, Hotkeys::recordId},
        {"stop", {controlKey, optionKey, 1}, Hotkeys::stopId},
        {"emergency stop", {controlKey, optionKey, commandKey, 47}, Hotkeys::emergencyStopId},
        {"Escape", {escapeKey}, 0},
    };
    const std::vector<Seen> typed{key(StepKind::KeyDown, 100, 100, bKey, 0), key(StepKind::KeyUp, 100, 100, bKey, 0)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stopped.clear();
        pressed = 0;
        reasons.clear();
        beginWhenFree(true);
        person.tap(bKey);
        pace();
        for (std::uint16_t code : c.chord) {
            person.key(code, true);
            pace();
        }
        for (auto it = c.chord.rbegin(); it != c.chord.rend(); ++it)
            person.key(*it, false);
        if (c.id) {
            ASSERT_TRUE(Keyloom::Test::pumpUntil([&] { return pressed == c.id; }));
        } else {
            ASSERT_TRUE(Keyloom::Test::pumpUntil([&] { return !reasonsSoFar().empty(); }));
            EXPECT_EQ(reasonsSoFar(), std::vector<std::string>{"Recording stopped."});
            stopped = recorder.stop();
        }
        EXPECT_EQ(seen(stopped), typed);
        Keyloom::Test::pumpEvents(50ms);
        EXPECT_TRUE(recorder.drain().empty());
    }
}

TEST_F(RecorderE2E, TheRecordShortcutStartsAKeyboardRecordingWhileItsKeyIsStillDown)
{
    Keyloom::Test::ensureQtApplication();
    Hotkeys hotkeys;
    hotkeys.configure(Hotkeys::defaultRecord, Hotkeys::defaultPlay, Hotkeys::defaultStop);
    const auto wired = useHotkeys(hotkeys);
    std::optional<std::string> failure;
    bool started = false;
    // As the application model does without a countdown: the record shortcut starts the recorder at once.
    hotkeys.setAction([&](int id) {
        if (id != Hotkeys::recordId)
            return;
        try {
            begin(true);
            started = true;
        } catch (const MacroError& error) {
            failure = error.message();
        }
    });
    person.key(controlKey, true);
    person.key(optionKey, true);
    person.key(15, true);
    // The shortcut's own hold on the keyboard, while R is down, is no Secure Input.
    ASSERT_TRUE(Keyloom::Test::pumpUntil([&] { return started || failure; }));
    EXPECT_EQ(failure, std::nullopt);
    person.key(15, false);
    person.key(optionKey, false);
    person.key(controlKey, false);
    pace();
    person.tap(bKey);
    if (started) {
        EXPECT_EQ(seen(collect(2)),
                  (std::vector{key(StepKind::KeyDown, 100, 100, bKey, 0), key(StepKind::KeyUp, 100, 100, bKey, 0)}));
    }
    EXPECT_TRUE(reasonsSoFar().empty());
}

TEST_F(RecorderE2E, ChordThatDoesNotStopLeavesNoTraceEitherWay)
{
    Keyloom::Test::ensureQtApplication();
    Hotkeys hotkeys;
    hotkeys.configure(Hotkeys::defaultRecord, Hotkeys::defaultPlay, Hotkeys::defaultStop);
    const auto wired = useHotkeys(hotkeys);
    int pressed = 0;
    hotkeys.setAction([&](int id) { pressed = id; });
    begin(true);
    person.tap(bKey);
    pace();
    // Control–Option–P, the modifiers let go first: they come up while the shortcut's grab of P is still held.
    person.key(controlKey, true);
    pace();
    person.key(optionKey, true);
    pace();
    person.key(35, true);
    // Long enough for the recorder to probe for Secure Input again.
    std::this_thread::sleep_for(260ms);
    person.key(controlKey, false);
    pace();
    person.key(optionKey, false);
    pace();
    person.key(35, false);
    ASSERT_TRUE(Keyloom::Test::pumpUntil([&] { return pressed == Hotkeys::playId; }));
    person.tap(bKey);
    const std::vector<Seen> typed{key(StepKind::KeyDown, 100, 100, bKey, 0), key(StepKind::KeyUp, 100, 100, bKey, 0)};
    std::vector<Seen> twice = typed;
    twice.insert(twice.end(), typed.begin(), typed.end());
    EXPECT_EQ(seen(collect(4)), twice);
    EXPECT_TRUE(reasonsSoFar().empty());
}

TEST_F(RecorderE2E, MovesCloserThanEightMillisecondsAreThinned)
{
    begin(false);
    constexpr int moves = 80;
    for (int i = 1; i <= moves; ++i) {
        person.move(100 + i, 100 + i);
        std::this_thread::sleep_for(2ms);
    }
    std::vector<MacroStep> steps = recorder.drain();
    Keyloom::Test::pumpEvents(100ms);
    std::vector<MacroStep> rest = recorder.stop();
    steps.insert(steps.end(), rest.begin(), rest.end());
    ASSERT_GE(steps.size(), 5u);
    EXPECT_LT(steps.size(), static_cast<std::size_t>(moves) / 2);
    for (std::size_t i = 1; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].kind, StepKind::MouseMove);
        EXPECT_GE(steps[i].delayMs, 8);
        EXPECT_GT(steps[i].x, steps[i - 1].x);
    }
}

TEST_F(RecorderE2E, DelaysAddUpToTheTimeThatPassed)
{
    const auto started = BootClock::now();
    begin(false);
    // Moves every 7 ms, thinned to every other one: whole-millisecond truncation alone would lose about
    // half a millisecond per step, well over 100 ms in these three seconds.
    std::vector<MacroStep> steps;
    for (int i = 0; BootClock::now() - started < 3s; ++i) {
        person.move(200 + i % 400, 300 + (i / 400) % 100);
        std::this_thread::sleep_for(7ms);
        std::vector<MacroStep> more = recorder.drain();
        steps.insert(steps.end(), more.begin(), more.end());
    }
    // A press is never thinned, so it marks the end exactly.
    std::this_thread::sleep_for(10ms);
    person.button(1, true);
    const auto last = BootClock::now();
    person.button(1, false);
    std::vector<MacroStep> rest = collect(1);
    steps.insert(steps.end(), rest.begin(), rest.end());

    std::int64_t recordedMs = 0;
    std::size_t count = 0;
    for (const MacroStep& step : steps) {
        recordedMs += step.delayMs;
        ++count;
        if (step.kind == StepKind::MouseDown)
            break;
    }
    ASSERT_EQ(steps.at(count - 1).kind, StepKind::MouseDown);
    EXPECT_GT(count, 150u);
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(last - started).count();
    // The desktop under test stamps an event when it gets to it, a little late on a busy machine; the margin
    // stays far below the 100 ms and more that truncating each delay on its own would lose.
    EXPECT_NEAR(static_cast<double>(recordedMs), static_cast<double>(elapsedMs), 25.0);
}

TEST_F(RecorderE2E, AnotherClientsKeyboardGrabIsSecureInput)
{
    X11::Connection prompt;
    auto grab = [&] {
        auto reply =
            prompt.reply(xcb_grab_keyboard_reply, xcb_grab_keyboard(prompt.get(), 1, prompt.root(), XCB_CURRENT_TIME,
                                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, XCB_GRAB_STATUS_SUCCESS);
    };
    auto ungrab = [&] {
        xcb_ungrab_keyboard(prompt.get(), XCB_CURRENT_TIME);
        prompt.sync();
    };

    // Already on at the start: a keyboard recording refuses, a mouse-only one starts.
    grab();
    try {
        begin(true);
        FAIL() << "a keyboard recording started during another client's keyboard grab";
    } catch (const MacroError& error) {
        EXPECT_EQ(error.message(),
                  "Secure Input is active. Leave the protected field or application before recording keyboard input.");
    }
    begin(false);
    person.tap(bKey);
    person.move(150, 150);
    EXPECT_EQ(seen(collect(1)), std::vector{mouse(StepKind::MouseMove, 150, 150)});
    ungrab();

    // Turned on during a keyboard recording: the next key ends it and is not recorded.
    beginWhenFree(true);
    person.tap(aKey);
    pace();
    grab();
    // The recorder probes at most four times a second, so the key after the grab must come a quarter second
    // after the last probe (at the A key).
    std::this_thread::sleep_for(260ms);
    person.tap(bKey);
    ASSERT_TRUE(Keyloom::Test::pumpUntil([&] { return !reasonsSoFar().empty(); }));
    EXPECT_EQ(reasonsSoFar(), std::vector<std::string>{"Secure Input became active. Recording stopped."});
    EXPECT_EQ(seen(collect(2)),
              (std::vector{key(StepKind::KeyDown, 150, 150, aKey, 0), key(StepKind::KeyUp, 150, 150, aKey, 0)}));
    ungrab();
}

bool threadNamed(const std::string& name)
{
    DIR* tasks = opendir("/proc/self/task");
    bool found = false;
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        found = found || (std::getline(comm, line) && line == name);
    }
    if (tasks)
        closedir(tasks);
    return found;
}

TEST_F(RecorderE2E, OneCaptureAtATimeAndHeldInputReleasedAtTheEnd)
{
    begin(true);
    EXPECT_TRUE(threadNamed("Keyloom input"));
    try {
        begin(true);
        FAIL() << "a second recording started";
    } catch (const MacroError& error) {
        EXPECT_EQ(error.message(), "The recording service is already active.");
    }
    act([&] { person.key(shiftKey, true); }, 1);
    act([&] { person.button(3, true); }, 1);
    act([&] { person.move(120, 130); }, 1);
    std::vector<MacroStep> steps = collect(3);
    person.button(3, false);
    person.key(shiftKey, false);
    EXPECT_EQ(seen(steps), (std::vector{
                               key(StepKind::KeyDown, 100, 100, shiftKey, shiftFlag),
                               Seen{StepKind::MouseDown, 100, 100, MouseButton::Right, 0, shiftFlag},
                               Seen{StepKind::MouseMove, 120, 130, MouseButton::Right, 0, shiftFlag},
                               key(StepKind::KeyUp, 0, 0, shiftKey, 0),
                               mouse(StepKind::MouseUp, 120, 130, MouseButton::Right),
                           }));
}

} // namespace
} // namespace Keyloom
