#pragma once

// The one source of X connections for the desktop services. Every service talks to the display `displayName`
// names, so input is synthesised, bounds are checked and windows are looked up on the same server.

#include "desktop/x11/Connection.h"

#include <memory>
#include <string>

namespace Keyloom::X11 {

// $DISPLAY as it is now; empty when unset (opening then fails).
std::string displayName();

// The calling thread's connection for the stateless desktop services (displays, permissions, windows,
// session). Opened on first use and opened again after the server went away or the display changed, so every
// answer reflects the desktop as it is now. Throws X11Error when no X display is reachable.
Connection& threadConnection();

// A connection of the caller's own, for the services that keep one (input synthesis, hot keys, the recorder's
// capture thread). Throws X11Error when no X display is reachable.
std::unique_ptr<Connection> openConnection();

} // namespace Keyloom::X11
