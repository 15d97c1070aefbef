#pragma once

#include "desktop/x11/Connection.h"

namespace Keyloom::X11 {

// Capability probes on a given connection; each asks the server afresh.
bool hasXTest(Connection& connection);
bool hasXInput22(Connection& connection);
bool canReadRoot(Connection& connection);
// Grabs the keyboard (both modes synchronous, so no event is lost or passed on meanwhile) and releases it at
// once; AlreadyGrabbed or Frozen means another client holds a grab.
bool keyboardGrabbedElsewhere(Connection& connection);

} // namespace Keyloom::X11
