#pragma once

#include "desktop/x11/Connection.h"

namespace Keyloom::X11 {

// Capability probes on a given connection; each asks the server afresh.
bool hasXTest(Connection& connection);
bool hasXInput22(Connection& connection);
// True when the root's pixels can be read (a 1 × 1 GetImage succeeds): the Screen Recording probe.
bool canReadRoot(Connection& connection);
// DPMS is enabled and the display is in standby, suspend or off; false without DPMS.
bool displayAsleep(Connection& connection);

} // namespace Keyloom::X11
