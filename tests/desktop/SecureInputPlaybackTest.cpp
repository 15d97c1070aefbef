// Keyboard playback against grabs on the test desktop: harmless ones (a Qt application's popup menu and combo
// list, the window manager's Alt+Tab started by the macro itself) let it go on; a password prompt's grab and an
// active screen saver stop it.

#include "desktop/NativeAutomation.h"

#include "tests/support/Builders.h"
#include "tests/support/x11/ErrorMessage.h"
#include "tests/support/x11/FakeInput.h"
#include "tests/support/x11/InputLog.h"
#include "tests/support/x11/PasswordPrompt.h"
#include "tests/support/x11/QtObserver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace Keyloom {
namespace {

namespace kt = Keyloom::Test;
using namespace std::chrono_literals;

const std::string keyStopped = "Secure Input is active. Keyboard playback stopped.";
const std::string textStopped = "Secure Input is active. Text entry stopped.";

MacroStep key(StepKind kind, std::int64_t code)
{
    MacroStep step = kt::step(kind);
    step.keyCode = code;
    return step;
}

class SecureInputPlayback : public testing::Test
{
protected:
    ~SecureInputPlayback() override
    {
        automation.releaseInputs();
        X11::Connection observer;
        const kt::HeldInput held = kt::heldInput(observer);
        EXPECT_TRUE(held.empty()) << held.describe();
    }

    // The message of the first step that fails, "(no error)" when all play.
    std::string play(const std::vector<MacroStep>& steps)
    {
        return kt::errorMessage([&] {
            for (const MacroStep& step : steps) {
                automation.execute(step, {});
                std::this_thread::sleep_for(20ms);
            }
        });
    }

    NativeAutomation automation;
};

TEST_F(SecureInputPlayback, PopupsOfOtherApplicationsAreNotSecureInput)
{
    kt::QtObserver application;
    const MacroStep text = kt::make(StepKind::TypeText, {}, {}, "x");
    const std::vector<std::pair<const char*, std::function<void()>>> popups{
        {"popup menu", [&] { application.openMenu(420, 320); }},
        {"combo list", [&] { application.openComboList(); }},
    };
    for (const auto& [name, open] : popups) {
        SCOPED_TRACE(name);
        open();
        EXPECT_EQ(play({key(StepKind::KeyDown, 125), key(StepKind::KeyUp, 125)}), "(no error)");
        EXPECT_EQ(play({text}), "(no error)");
        application.closePopup();
    }
}

TEST_F(SecureInputPlayback, AWindowManagerShortcutTheMacroPressesIsNotSecureInput)
{
    // Two windows, so that openbox's Alt+Tab has somewhere to go; its grab lasts until Alt goes up.
    kt::TestWindow first(kt::inputWindowOptions({.netWmName = "First", .x = 100, .y = 100}));
    kt::TestWindow second(kt::inputWindowOptions({.netWmName = "Second", .x = 500, .y = 100}));
    EXPECT_EQ(play({key(StepKind::KeyDown, 58), key(StepKind::KeyDown, 48), key(StepKind::KeyUp, 48),
                    key(StepKind::KeyDown, 48), key(StepKind::KeyUp, 48), key(StepKind::KeyUp, 58)}),
              "(no error)");
    // Once the macro has let go of everything, a grab still there is not its shortcut's.
    {
        kt::PasswordPrompt prompt;
        EXPECT_EQ(play({key(StepKind::KeyDown, 0)}), keyStopped);
    }
}

TEST_F(SecureInputPlayback, APasswordPromptsGrabOrAScreenSaverStopsKeyboardPlayback)
{
    const MacroStep text = kt::make(StepKind::TypeText, {}, {}, "secret");
    struct Case
    {
        const char* name;
        kt::PromptOptions options;
    };
    const Case cases[] = {
        {"a prompt's managed window", {}},
        {"a locker's unmanaged window", {.overrideRedirect = true}},
        {"a grab shown with a tooltip", {true, "_NET_WM_WINDOW_TYPE_TOOLTIP", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kt::PasswordPrompt prompt(c.options);
        EXPECT_EQ(play({key(StepKind::KeyDown, 0)}), keyStopped);
        EXPECT_EQ(play({text}), textStopped);
    }
    // Mouse steps never ask.
    {
        kt::PasswordPrompt prompt;
        MacroStep move = kt::step(StepKind::MouseMove);
        move.x = 50;
        move.y = 50;
        EXPECT_EQ(play({move}), "(no error)");
    }
    ASSERT_EQ(std::system("xset s activate"), 0);
    EXPECT_EQ(play({key(StepKind::KeyDown, 0)}), keyStopped);
    ASSERT_EQ(std::system("xset s reset"), 0);
    EXPECT_EQ(play({key(StepKind::KeyDown, 0), key(StepKind::KeyUp, 0)}), "(no error)");
}

} // namespace
} // namespace Keyloom

#include "desktop/Hotkeys.h"

namespace Keyloom {
namespace {

TEST_F(SecureInputPlayback, PlayingOurOwnShortcutChordIsNotSecureInput)
{
    // The player is told of no held hot keys at all: the grab its own press of P starts is known as its own.
    kt::ensureQtApplication();
    Hotkeys hotkeys;
    hotkeys.configure(Hotkeys::defaultRecord, Hotkeys::defaultPlay, Hotkeys::defaultStop);
    EXPECT_EQ(play({key(StepKind::KeyDown, 59), key(StepKind::KeyDown, 58), key(StepKind::KeyDown, 35),
                    key(StepKind::KeyUp, 35), key(StepKind::KeyUp, 58), key(StepKind::KeyUp, 59)}),
              "(no error)");
}

} // namespace
} // namespace Keyloom
