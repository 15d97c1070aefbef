#include "desktop/Hotkeys.h"

#include "core/Models.h"
#include "desktop/x11/Connection.h"
#include "desktop/x11/Keys.h"
#include "tests/support/Builders.h"
#include "tests/support/x11/FakeInput.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <thread>

namespace Keyloom {
namespace {

using namespace X11::CarbonModifier;

using namespace Test::MacKey;

constexpr const char* inUse = "A global shortcut is already in use. Choose another combination in Settings.";
constexpr const char* notDistinct =
    "Choose distinct global shortcuts. Ctrl+Alt+Super+Period is reserved for emergency stop.";

TEST(Shortcut, JsonFormIsReadStrictly)
{
    const struct
    {
        const char* json;
        std::optional<Shortcut> expected;
    } cases[] = {
        {R"({"keyCode":15,"modifiers":6144})", Shortcut{15, 0x1800}},
        {R"({"modifiers":6144,"keyCode":15,"note":"extra keys are ignored"})", Shortcut{15, 0x1800}},
        {R"({"keyCode":4294967295,"modifiers":0})", Shortcut{0xFFFFFFFF, 0}},
        {R"({"keyCode":15})", std::nullopt},
        {R"({"KeyCode":15,"modifiers":6144})", std::nullopt},
        {R"({"keyCode":"15","modifiers":6144})", std::nullopt},
        {R"({"keyCode":15.5,"modifiers":6144})", std::nullopt},
        {R"({"keyCode":-1,"modifiers":6144})", std::nullopt},
        {R"({"keyCode":4294967296,"modifiers":6144})", std::nullopt},
        {R"([15,6144])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.expected)
            EXPECT_EQ(Shortcut::fromJson(Json::parse(c.json)), *c.expected);
        else
            EXPECT_THROW(Shortcut::fromJson(Json::parse(c.json)), JsonError);
    }
    EXPECT_EQ(Json::write(Hotkeys::emergencyStop.toJson()), R"({"keyCode":47,"modifiers":6400})");
}

class HotkeysTest : public testing::Test
{
protected:
    void SetUp() override
    {
        hotkeys.setAction([this](int id) {
            ids.push_back(id);
            onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread() &&
                           std::this_thread::get_id() == testThread;
        });
    }

    // Presses the modifiers, taps the key and lets go, as a person would.
    void press(std::initializer_list<std::uint16_t> modifiers, std::uint16_t key)
    {
        for (std::uint16_t modifier : modifiers)
            person.key(modifier, true);
        person.tap(key);
        for (std::uint16_t modifier : modifiers)
            person.key(modifier, false);
    }

    // The ids that arrive within a short while of the presses.
    std::vector<int> delivered(std::size_t expected)
    {
        Keyloom::Test::pumpUntil([&] { return ids.size() >= expected; });
        Keyloom::Test::pumpEvents(std::chrono::milliseconds(50));
        return std::exchange(ids, {});
    }

    // Another client holding a combination on the desktop under test.
    void grabElsewhere(std::uint32_t modifiers, std::uint16_t macKey)
    {
        X11::KeyTable keys(other);
        const std::uint16_t mask = keys.modifiers().xMaskFromCarbon(modifiers);
        other.check(xcb_grab_key_checked(other.get(), 1, other.root(), mask, *keys.keycode(macKey), XCB_GRAB_MODE_ASYNC,
                                         XCB_GRAB_MODE_ASYNC),
                    "Grabbing");
    }

    bool qtReady = (Keyloom::Test::ensureQtApplication(), true);
    Keyloom::Test::FakeInput person = Keyloom::Test::FakeInput::person();
    X11::Connection other;
    Hotkeys hotkeys;
    std::vector<int> ids;
    bool onMainThread = true;
    std::thread::id testThread = std::this_thread::get_id();
};

TEST_F(HotkeysTest, ChordsReachTheActionOnTheMainThreadWhateverTheLockKeys)
{
    hotkeys.configure(Hotkeys::defaultRecord, Hotkeys::defaultPlay, Hotkeys::defaultStop);
    EXPECT_EQ(hotkeys.registeredIds(), (std::vector{4, 1, 2, 3}));
    X11::KeyTable keys(other);
    const std::uint16_t numLock = keys.modifiers().numLock;

    const struct
    {
        const char* name;
        std::vector<std::uint16_t> toggles;
        std::uint16_t state;
    } cases[] = {
        {"no lock key", {}, 0},
        {"Num Lock", {numLockKey}, numLock},
        {"Caps Lock and Num Lock", {numLockKey, capsLockKey}, static_cast<std::uint16_t>(numLock | XCB_MOD_MASK_LOCK)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint16_t toggle : c.toggles)
            person.tap(toggle);
        auto pointer = other.reply(xcb_query_pointer_reply, xcb_query_pointer(other.get(), other.root()));
        ASSERT_TRUE(pointer);
        ASSERT_EQ(pointer->mask & (numLock | XCB_MOD_MASK_LOCK), c.state);

        press({controlKey, optionKey}, 35);
        press({controlKey, optionKey, commandKey}, periodKey);
        press({controlKey, optionKey}, 1);
        press({controlKey, optionKey, shiftKey}, 35); // not a registered combination
        press({controlKey}, 35);
        EXPECT_EQ(delivered(3), (std::vector{2, 4, 3}));
        for (std::uint16_t toggle : c.toggles)
            person.tap(toggle);
    }
    EXPECT_TRUE(onMainThread);
}

TEST_F(HotkeysTest, AHeldChordCountsOnce)
{
    hotkeys.configure(Hotkeys::defaultRecord, Hotkeys::defaultPlay, Hotkeys::defaultStop);
    // The desktop under test repeats held keys (its own key repeat is on); a held chord is one press.
    person.key(controlKey, true);
    person.key(optionKey, true);
    person.key(35, true);
    Keyloom::Test::pumpEvents(std::chrono::milliseconds(900));
    person.key(35, false);
    person.key(optionKey, false);
    person.key(controlKey, false);
    press({controlKey, optionKey}, 35);
    EXPECT_EQ(delivered(2), (std::vector{2, 2}));
}

TEST_F(HotkeysTest, ChordsStayGrabbedWhenTheKeymapChanges)
{
    hotkeys.configure(Hotkeys::defaultRecord, Hotkeys::defaultPlay, Hotkeys::defaultStop);
    // The player types (the server switches to the XTEST keyboard's map), then binds a symbol to a spare key
    // and gives the key back, as typing text off the keyboard does.
    Keyloom::Test::FakeInput player("");
    player.tap(11);
    const xcb_keycode_t spare = xcb_get_setup(other.get())->max_keycode;
    auto original = other.reply(xcb_get_keyboard_mapping_reply, xcb_get_keyboard_mapping(other.get(), spare, 1));
    ASSERT_TRUE(original);
    const std::uint8_t width = original->keysyms_per_keycode;
    const std::vector<xcb_keysym_t> before(xcb_get_keyboard_mapping_keysyms(original.get()),
                                           xcb_get_keyboard_mapping_keysyms(original.get()) + width);
    std::vector<xcb_keysym_t> section(width, 0xa7);
    other.check(xcb_change_keyboard_mapping_checked(other.get(), 1, spare, width, section.data()), "Binding");
    other.check(xcb_change_keyboard_mapping_checked(other.get(), 1, spare, width, before.data()), "Unbinding");
    Keyloom::Test::pumpEvents(std::chrono::milliseconds(50));

    press({controlKey, optionKey}, 35);
    press({controlKey, optionKey, commandKey}, periodKey);
    EXPECT_EQ(delivered(2), (std::vector{2, 4}));
}

TEST_F(HotkeysTest, TakenCombinationIsReportedAndThePreviousSetRestored)
{
    const Shortcut controlOptionY{16, Control | Option};
    hotkeys.configure(Hotkeys::defaultRecord, controlOptionY, Hotkeys::defaultStop);
    grabElsewhere(Control | Option, 35);
    EXPECT_EQ(Keyloom::Test::macroErrorOf(
                  [&] { hotkeys.configure(Hotkeys::defaultRecord, Hotkeys::defaultPlay, Hotkeys::defaultStop); }),
              inUse);
    EXPECT_EQ(hotkeys.registeredIds(), (std::vector{4, 1, 2, 3}));
    press({controlKey, optionKey}, 16);
    EXPECT_EQ(delivered(1), std::vector{2});
}

TEST_F(HotkeysTest, EmergencyStopStaysWhenTheChosenOnesFail)
{
    // A first configure at start-up that fails: nothing earlier to fall back on.
    EXPECT_EQ(Keyloom::Test::macroErrorOf(
                  [&] { hotkeys.configure(Hotkeys::defaultRecord, Hotkeys::defaultRecord, Hotkeys::defaultStop); }),
              notDistinct);
    EXPECT_EQ(hotkeys.registeredIds(), std::vector{4});

    grabElsewhere(Control | Option, 15);
    EXPECT_EQ(Keyloom::Test::macroErrorOf(
                  [&] { hotkeys.configure(Hotkeys::defaultRecord, Hotkeys::defaultPlay, Hotkeys::defaultStop); }),
              inUse);
    EXPECT_EQ(hotkeys.registeredIds(), std::vector{4});
    press({controlKey, optionKey, commandKey}, periodKey);
    EXPECT_EQ(delivered(1), std::vector{4});

    // Nobody else can take it while it is registered.
    X11::KeyTable keys(other);
    const auto mask = keys.modifiers().xMaskFromCarbon(Control | Option | Command);
    EXPECT_EQ(other.errorOf(xcb_grab_key_checked(other.get(), 1, other.root(), mask, *keys.keycode(periodKey),
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
              XCB_ACCESS);
}

TEST_F(HotkeysTest, TakenEmergencyStopStillLeavesTheChosenOnes)
{
    grabElsewhere(Control | Option | Command, periodKey);
    EXPECT_EQ(Keyloom::Test::macroErrorOf(
                  [&] { hotkeys.configure(Hotkeys::defaultRecord, Hotkeys::defaultPlay, Hotkeys::defaultStop); }),
              inUse);
    EXPECT_EQ(hotkeys.registeredIds(), (std::vector{1, 2, 3}));
    press({controlKey, optionKey}, 35);
    EXPECT_EQ(delivered(1), std::vector{2});

    // Once the other client lets go, the next configure takes it.
    xcb_ungrab_key(other.get(), XCB_GRAB_ANY, other.root(), XCB_MOD_MASK_ANY);
    other.sync();
    hotkeys.configure(Hotkeys::defaultRecord, Hotkeys::defaultPlay, Hotkeys::defaultStop);
    EXPECT_EQ(hotkeys.registeredIds(), (std::vector{4, 1, 2, 3}));
}

TEST_F(HotkeysTest, RefusedSetsLeaveThePreviousOneRegistered)
{
    hotkeys.configure(Hotkeys::defaultRecord, Hotkeys::defaultPlay, Hotkeys::defaultStop);
    const struct
    {
        const char* name;
        Shortcut play;
        Shortcut stop;
        const char* message;
    } cases[] = {
        {"play equals record", Hotkeys::defaultRecord, Hotkeys::defaultStop, notDistinct},
        {"stop equals the emergency stop", Hotkeys::defaultPlay, Hotkeys::emergencyStop, notDistinct},
        {"no modifier", {35, 0}, Hotkeys::defaultStop, inUse},
        {"Shift alone", {35, Shift}, Hotkeys::defaultStop, inUse},
        {"no such key", {200, Control | Option}, Hotkeys::defaultStop, inUse},
        {"Shift makes it distinct", {15, Control | Option | Shift}, Hotkeys::defaultStop, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            hotkeys.configure(Hotkeys::defaultRecord, c.play, c.stop);
            EXPECT_EQ(c.message, nullptr);
        } catch (const MacroError& error) {
            ASSERT_NE(c.message, nullptr) << error.message();
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_EQ(hotkeys.registeredIds(), (std::vector{4, 1, 2, 3}));
    }
    press({controlKey, optionKey, shiftKey}, 15);
    press({controlKey, optionKey}, 15);
    EXPECT_EQ(delivered(2), (std::vector{2, 1}));
}

} // namespace
} // namespace Keyloom
