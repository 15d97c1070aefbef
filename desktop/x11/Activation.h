#pragma once

// Brings another client's top-level window forward and gives it the keyboard focus, the way a person clicking its
// task-bar entry would: a _NET_ACTIVE_WINDOW request to the window manager and a raise, then a wait (at most half
// a second, in slices that look at the stop token) until the manager reports the window active. Without a window
// manager the focus is set directly. Throws Cancelled when stopped.

#include "desktop/x11/Connection.h"

#include <stop_token>

namespace Keyloom::X11 {

// True when the window ended up active and focused.
bool activate(Connection& connection, xcb_window_t window, std::stop_token stop);

} // namespace Keyloom::X11
