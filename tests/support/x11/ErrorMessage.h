#pragma once

// The text of the MacroError an action throws, for tables whose expected outcome is always a text: a failing
// expectation then prints what was said instead of which exception escaped.

#include "tests/support/Builders.h"

#include <functional>
#include <string>

namespace Keyloom::Test {

// "(no error)" when the action throws nothing.
inline std::string errorMessage(const std::function<void()>& action)
{
    return macroErrorOf(action).value_or("(no error)");
}

} // namespace Keyloom::Test
