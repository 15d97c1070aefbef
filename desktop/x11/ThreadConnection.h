#pragma once

#include "desktop/x11/Connection.h"

namespace Keyloom::X11 {

// The calling thread's connection to $DISPLAY for the stateless desktop services (displays, permissions,
// windows, session). Opened on first use and opened again after the server went away or DISPLAY changed, so
// every answer reflects the desktop as it is now. Throws X11Error when no X display is reachable.
Connection& threadConnection();

} // namespace Keyloom::X11
