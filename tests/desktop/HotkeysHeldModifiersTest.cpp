// The emergency stop and the stop shortcut fire whatever other modifiers are held, by playback or by the person;
// the other shortcuts keep to their exact chord. On the test desktop and on a plain Xvfb (Xephyr hides the
// fault for left-hand keys, so the keys held are right-hand ones).

#include "desktop/Hotkeys.h"

#include "desktop/NativeAutomation.h"
#include "tests/support/Builders.h"
#include "tests/support/x11/FakeInput.h"
#include "tests/support/x11/PrivateServer.h"
#include "tests/support/x11/ScopedDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>

namespace Keyloom {
namespace {

namespace kt = Keyloom::Test;
using namespace kt::MacKey;
using namespace std::chrono_literals;

constexpr std::uint16_t rightShift = 60;
constexpr std::uint16_t rightCommand = 54;
constexpr std::uint16_t rightOption = 61;
constexpr std::uint16_t sKey = 1;
constexpr std::uint16_t pKey = 35;

MacroStep key(StepKind kind, std::int64_t code)
{
    MacroStep step = kt::step(kind);
    step.keyCode = code;
    return step;
}

void heldModifiersDoNotHideTheStops(kt::FakeInput& person)
{
    kt::ensureQtApplication();
    Hotkeys hotkeys;
    std::vector<int> ids;
    hotkeys.setAction([&](int id) { ids.push_back(id); });
    hotkeys.configure(Hotkeys::defaultRecord, Hotkeys::defaultPlay, Hotkeys::defaultStop);
    NativeAutomation automation;
    auto press = [&](std::initializer_list<std::uint16_t> modifiers, std::uint16_t key) {
        for (std::uint16_t modifier : modifiers)
            person.key(modifier, true);
        person.tap(key);
        for (std::uint16_t modifier : modifiers)
            person.key(modifier, false);
    };
    struct Case
    {
        const char* name;
        std::optional<std::uint16_t> playbackHolds;
        std::optional<std::uint16_t> personHolds;
        std::optional<bool>
            playFires; // the play shortcut is exact: it fires only when what is held adds no modifier to it
    };
    const Case cases[] = {
        {"nothing else held", std::nullopt, std::nullopt, true},
        {"playback holds right Shift", rightShift, std::nullopt, false},
        {"playback holds right Command", rightCommand, std::nullopt, std::nullopt},
        {"playback holds right Option", rightOption, std::nullopt, std::nullopt},
        {"the person holds right Shift", std::nullopt, rightShift, false},
        {"the person holds right Command", std::nullopt, rightCommand, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ids.clear();
        if (c.playbackHolds)
            automation.execute(key(StepKind::KeyDown, *c.playbackHolds), {});
        if (c.personHolds)
            person.key(*c.personHolds, true);
        press({controlKey, optionKey, commandKey}, periodKey);
        press({controlKey, optionKey}, sKey);
        // With right Shift held, the play shortcut's chord is the person's own. (What a right Command or Option
        // key adds depends on the keymap: the play shortcut is left out of those cases.)
        if (c.playFires)
            press({controlKey, optionKey}, pKey);
        if (c.personHolds)
            person.key(*c.personHolds, false);
        automation.releaseInputs();
        const std::vector<int> expected = c.playFires == true ? std::vector<int>{4, 3, 2} : std::vector<int>{4, 3};
        kt::pumpUntil([&] { return ids.size() >= expected.size(); }, 3s);
        kt::pumpEvents(50ms);
        EXPECT_EQ(ids, expected);
    }
}

TEST(HotkeysHeldModifiers, TheStopsFireWhateverElseIsHeldOnTheTestDesktop)
{
    kt::FakeInput person = kt::FakeInput::person();
    heldModifiersDoNotHideTheStops(person);
}

TEST(HotkeysHeldModifiers, TheStopsFireWhateverElseIsHeldOnAPlainServer)
{
    kt::PrivateServer server;
    kt::ScopedDisplay display(server.display());
    kt::FakeInput person(server.display());
    heldModifiersDoNotHideTheStops(person);
}

} // namespace
} // namespace Keyloom
