#pragma once

// A client that behaves like a password prompt or screen locker: it maps a window of its own and grabs the
// keyboard actively until it goes. `overrideRedirect` maps the window unmanaged, as lockers and tooltips are;
// `windowType` and `transientFor` dress it up (e.g. as a tooltip) to check what does not excuse a grab.

#include "desktop/x11/Connection.h"

#include <optional>
#include <string>

namespace Keyloom::Test {

struct PromptOptions
{
    bool overrideRedirect = false;
    std::optional<std::string> windowType; // an _NET_WM_WINDOW_TYPE atom name
    bool transientForRoot = false;
    bool grab = true;
};

class PasswordPrompt
{
public:
    // Throws std::runtime_error when the grab does not succeed within a few seconds.
    explicit PasswordPrompt(PromptOptions options = {}, const std::string& display = {});
    ~PasswordPrompt();
    PasswordPrompt(const PasswordPrompt&) = delete;
    PasswordPrompt& operator=(const PasswordPrompt&) = delete;

private:
    X11::Connection m_connection;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

} // namespace Keyloom::Test
