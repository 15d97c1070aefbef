// NativeAutomation takes exactly the kinds the kind table hands it: `execute` the actions, `check` the waits and
// conditions; every other kind is refused by name.

#include "desktop/NativeAutomation.h"

#include "tests/support/Builders.h"
#include "tests/support/x11/FakeInput.h"
#include "tests/support/x11/ScopedDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

using namespace Keyloom;
namespace kt = Keyloom::Test;

namespace {

const std::string unsupportedCondition = "Unsupported condition.";

std::string unsupportedAction(StepKind kind)
{
    return "Unsupported native action " + std::string(title(kind)) + ".";
}

// The MacroError text of `f`; "" when it returns, "cancelled" when it is cancelled.
template <typename F>
std::string outcomeOf(F&& f)
{
    try {
        f();
    } catch (const MacroError& error) {
        return error.message();
    } catch (const Cancelled&) {
        return "cancelled";
    }
    return "";
}

} // namespace

TEST(StepDispatch, NativeAutomationTakesTheKindsTheKindTableHandsIt)
{
    kt::ensureQtApplication();
    // On a display that is not there nothing reaches a real desktop: every kind the automation takes fails (or
    // is cancelled) by its own rules rather than being refused.
    kt::ScopedDisplay display(":4095");
    NativeAutomation automation;
    ASSERT_EQ(allStepKinds().size(), 29u);
    for (StepKind kind : allStepKinds()) {
        SCOPED_TRACE(std::string(rawValue(kind)));
        const MacroStep step = kt::step(kind);
        // Clipboard steps wait for the main thread, which is this one: the stop ends the wait.
        std::stop_source stop;
        std::jthread stopper;
        if (kind == StepKind::SetClipboard || kind == StepKind::ReadClipboard)
            stopper = std::jthread([&stop] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                stop.request_stop();
            });
        const std::string executed = outcomeOf([&] { automation.execute(step, stop.get_token()); });
        const std::string checked = outcomeOf([&] { automation.check(step, {}); });
        if (performer(kind) == Performer::PlatformAction)
            EXPECT_NE(executed, unsupportedAction(kind));
        else
            EXPECT_EQ(executed, unsupportedAction(kind));
        if (performer(kind) == Performer::PlatformCheck)
            EXPECT_NE(checked, unsupportedCondition);
        else
            EXPECT_EQ(checked, unsupportedCondition);
    }
}
