// What the recorder makes of the person's input where the desktop, not the single raw event, decides: each
// step's own pointer position and modifiers, runs of clicks, key repeats, and grabs that are not password
// prompts (a Qt application's popup menu, the window manager's Alt+Tab).

#include "desktop/Recording.h"

#include "core/Models.h"
#include "desktop/x11/Connection.h"
#include "desktop/x11/DesktopSettings.h"
#include "tests/support/x11/FakeInput.h"
#include "tests/support/x11/PasswordPrompt.h"
#include "tests/support/x11/QtObserver.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace Keyloom {
namespace {

namespace kt = Keyloom::Test;
using namespace std::chrono_literals;
using namespace kt::MacKey;

constexpr std::uint64_t shiftFlag = 0x20000;
constexpr std::uint16_t iKey = 34;
constexpr std::uint16_t downKey = 125;
constexpr std::uint16_t tabKey = 48;

class RecorderFidelity : public testing::Test
{
protected:
    void SetUp() override
    {
        person.move(101, 101);
        person.move(100, 100);
        X11::Connection desktop;
        ASSERT_TRUE(kt::pumpUntil([&] {
            auto pointer = desktop.reply(xcb_query_pointer_reply, xcb_query_pointer(desktop.get(), desktop.root()));
            return pointer && pointer->root_x == 100 && pointer->root_y == 100;
        }));
    }

    void TearDown() override
    {
        for (std::uint16_t code : {shiftKey, controlKey, optionKey, commandKey, aKey, iKey})
            person.key(code, false);
        recorder.shutdown();
    }

    void begin(bool keyboard)
    {
        recorder.start({.keyboard = keyboard, .moves = false}, MacroDocument{}, [this](const std::string& reason) {
            std::lock_guard lock(mutex);
            reasons.push_back(reason);
        });
    }

    // Every step until `count` have come (or five seconds passed) and a little more, then the recording's end.
    std::vector<MacroStep> collect(std::size_t count)
    {
        std::vector<MacroStep> steps;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (steps.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::vector<MacroStep> more = recorder.drain();
            steps.insert(steps.end(), more.begin(), more.end());
            kt::pumpEvents(2ms);
        }
        kt::pumpEvents(100ms);
        std::vector<MacroStep> rest = recorder.stop();
        steps.insert(steps.end(), rest.begin(), rest.end());
        return steps;
    }

    std::vector<std::string> reasonsSoFar()
    {
        std::lock_guard lock(mutex);
        return reasons;
    }

    kt::FakeInput person = kt::FakeInput::person();
    InputRecorder recorder;
    std::mutex mutex;
    std::vector<std::string> reasons;
};

TEST_F(RecorderFidelity, EachStepCarriesThePointerAndModifiersOfItsOwnEvent)
{
    begin(true);
    // Twenty times over, each pair faster than a batch: I then Shift, a press then a move.
    for (int i = 0; i < 20; ++i) {
        person.key(iKey, true);
        person.key(shiftKey, true);
        person.key(iKey, false);
        person.key(shiftKey, false);
        const int x = 200 + i * 10;
        person.move(x, 300);
        person.button(1, true);
        person.move(x + 5, 305);
        person.button(1, false);
        std::this_thread::sleep_for(20ms);
    }
    const std::vector<MacroStep> steps = collect(20 * 6);
    int keys = 0;
    int presses = 0;
    for (const MacroStep& step : steps) {
        if (step.kind == StepKind::KeyDown && step.keyCode == iKey) {
            ++keys;
            EXPECT_EQ(step.flags & shiftFlag, 0u) << "the I before Shift was recorded as a capital";
        }
        if (step.kind == StepKind::MouseDown) {
            SCOPED_TRACE(presses);
            EXPECT_EQ(std::make_pair(step.x, step.y), std::make_pair(200.0 + presses * 10, 300.0))
                << "a press recorded where the pointer went next";
            ++presses;
        }
    }
    EXPECT_EQ(keys, 20);
    EXPECT_EQ(presses, 20);
}

TEST_F(RecorderFidelity, APersonsDoubleClickIsRecordedAsOne)
{
    begin(false);
    person.move(300, 300);
    for (int i = 0; i < 3; ++i) {
        person.click(1);
        std::this_thread::sleep_for(80ms);
    }
    std::this_thread::sleep_for(600ms);
    person.click(1);
    std::vector<std::int64_t> counts;
    for (const MacroStep& step : collect(8)) {
        if (step.kind == StepKind::MouseDown)
            counts.push_back(step.clickCount);
    }
    EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 2, 3, 1}));
}

TEST_F(RecorderFidelity, AHeldKeyIsRecordedWithTheDesktopsRepeats)
{
    X11::Connection desktop;
    const X11::KeyRepeat repeat = X11::keyRepeat(desktop);
    ASSERT_TRUE(repeat.enabled);
    begin(true);
    const auto pressed = std::chrono::steady_clock::now();
    person.key(aKey, true);
    std::this_thread::sleep_for(1200ms);
    person.key(aKey, false);
    const auto heldNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - pressed);
    const std::int64_t expected = (heldNs.count() - repeat.delayNs) / repeat.intervalNs + 1;
    std::vector<MacroStep> steps = collect(static_cast<std::size_t>(expected) + 2);
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps.front().kind, StepKind::KeyDown);
    EXPECT_FALSE(steps.front().keyRepeat);
    std::int64_t repeats = 0;
    for (std::size_t i = 1; i + 1 < steps.size(); ++i) {
        EXPECT_EQ(steps[i].kind, StepKind::KeyDown);
        EXPECT_TRUE(steps[i].keyRepeat);
        EXPECT_EQ(steps[i].delayMs, i == 1 ? repeat.delayNs / 1'000'000 : repeat.intervalNs / 1'000'000);
        ++repeats;
    }
    EXPECT_NEAR(static_cast<double>(repeats), static_cast<double>(expected), 2.0);
    EXPECT_EQ(steps.back().kind, StepKind::KeyUp);
}

TEST_F(RecorderFidelity, MenusAndWindowManagerShortcutsDoNotEndAKeyboardRecording)
{
    kt::QtObserver application;
    application.openMenu(420, 320);
    begin(true); // a menu open at the start is no reason to refuse
    std::this_thread::sleep_for(300ms);
    person.tap(downKey);
    std::this_thread::sleep_for(300ms);
    person.tap(downKey);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reasonsSoFar(), std::vector<std::string>{}) << "with the menu open";
    application.closePopup();
    // Alt+Tab: the window manager grabs the keyboard from the Tab press until Alt goes up.
    person.key(optionKey, true);
    person.tap(tabKey);
    std::this_thread::sleep_for(300ms);
    person.tap(tabKey);
    std::this_thread::sleep_for(300ms);
    person.key(optionKey, false);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reasonsSoFar(), std::vector<std::string>{});
    std::size_t downs = 0;
    for (const MacroStep& step : recorder.drain())
        downs += step.kind == StepKind::KeyDown && step.keyCode == downKey ? 1 : 0;
    EXPECT_EQ(downs, 2u);

    // A password prompt still ends it, and its keys are not recorded.
    {
        kt::PasswordPrompt prompt;
        std::this_thread::sleep_for(300ms);
        person.tap(bKey);
        ASSERT_TRUE(kt::pumpUntil([&] { return !reasonsSoFar().empty(); }));
    }
    EXPECT_EQ(reasonsSoFar(), std::vector<std::string>{"Secure Input became active. Recording stopped."});
    for (const MacroStep& step : collect(0))
        EXPECT_NE(step.keyCode, bKey);
}

} // namespace
} // namespace Keyloom

#include "desktop/Hotkeys.h"

namespace Keyloom {
namespace {

TEST_F(RecorderFidelity, ShortcutChordsWithShiftOrCommandLeaveNoTrace)
{
    // Shift–Control–R, Command–Option–P and the default stop, registered as the application would.
    const Shortcut record{15, 0x1200};
    const Shortcut play{35, 0x0900};
    kt::ensureQtApplication();
    Hotkeys hotkeys;
    hotkeys.configure(record, play, Hotkeys::defaultStop);
    recorder.setShortcuts({RecorderShortcut::fromCarbon(record.keyCode, record.modifiers, false),
                           RecorderShortcut::fromCarbon(play.keyCode, play.modifiers, false),
                           RecorderShortcut::fromCarbon(1, 0x1800, true)});
    begin(true);
    std::vector<MacroStep> steps;
    // The owner drains all the time, so a chord's modifiers are often drained before its key comes.
    auto drainWhile = [&](std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            std::vector<MacroStep> more = recorder.drain();
            steps.insert(steps.end(), more.begin(), more.end());
            kt::pumpEvents(2ms);
        }
    };
    const std::vector<std::pair<std::vector<std::uint16_t>, std::uint16_t>> chords{
        {{60, 62}, 15},                   // right Shift, right Control, R
        {{54, 61}, 35},                   // right Command, right Option, P
        {{60, controlKey, optionKey}, 1}, // the stop shortcut with right Shift held as well
    };
    for (const auto& [modifiers, letter] : chords) {
        for (std::uint16_t modifier : modifiers) {
            person.key(modifier, true);
            drainWhile(40ms);
        }
        person.tap(letter);
        drainWhile(40ms);
        for (std::uint16_t modifier : modifiers)
            person.key(modifier, false);
        drainWhile(40ms);
    }
    person.tap(bKey);
    const std::vector<MacroStep> rest = collect(2);
    steps.insert(steps.end(), rest.begin(), rest.end());
    std::vector<std::int64_t> codes;
    for (const MacroStep& step : steps)
        codes.push_back(step.keyCode);
    EXPECT_EQ(codes, (std::vector<std::int64_t>{bKey, bKey})) << "only the B after the chords";
}

} // namespace
} // namespace Keyloom
