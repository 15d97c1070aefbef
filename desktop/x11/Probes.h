#pragma once

#include "desktop/x11/Connection.h"

namespace Keyloom::X11 {

// Capability probes on a given connection; each asks the server afresh.
bool hasXTest(Connection& connection);
bool hasXInput22(Connection& connection);
// True when the root's pixels can be read (a 1 × 1 GetImage succeeds): the Screen Recording probe.
bool canReadRoot(Connection& connection);
// Grabs the keyboard (both modes synchronous, so no event is lost or passed on meanwhile) and releases it at
// once; AlreadyGrabbed or Frozen means another client holds a grab. While a key of this process's own hot
// keys is down (`ownKeyGrabs` > 0), its grab holds the keyboard: AlreadyGrabbed is then that hot key's, not a
// protected field's.
bool keyboardGrabbedElsewhere(Connection& connection, int ownKeyGrabs);
// DPMS is enabled and the display is in standby, suspend or off; false without DPMS.
bool displayAsleep(Connection& connection);

} // namespace Keyloom::X11
