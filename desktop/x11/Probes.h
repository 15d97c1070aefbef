#pragma once

#include "desktop/x11/Connection.h"

namespace Keyloom::X11 {

// Capability probes on a given connection; each asks the server afresh.
bool hasXTest(Connection& connection);
bool hasXInput22(Connection& connection);
// True when the root's pixels can be read (a 1 × 1 GetImage succeeds): the Screen Recording probe.
bool canReadRoot(Connection& connection);
// Grabs the keyboard (both modes synchronous, so no event is lost or passed on meanwhile) and releases it at
// once; AlreadyGrabbed or Frozen means another client holds a grab. A grab while one of this process's own
// hot keys is down is that hot key's (see countOwnKeyGrab), not a protected field's.
bool keyboardGrabbedElsewhere(Connection& connection);
// While a hot key of this process is down, its grab holds the keyboard. The hot keys report each of their keys
// going down (+1) and coming up (-1). Thread-safe.
void countOwnKeyGrab(int change);
// How many of this process's hot keys are down now.
int ownKeyGrabCount();

} // namespace Keyloom::X11
