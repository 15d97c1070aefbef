#pragma once

// The text of the MacroError an action throws, so a failing expectation prints what was said instead of which
// exception escaped.

#include "core/Models.h"

#include <functional>
#include <string>

namespace Keyloom::Test {

// "(no error)" when the action throws nothing.
inline std::string errorMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const MacroError& error) {
        return error.message();
    }
    return "(no error)";
}

} // namespace Keyloom::Test
