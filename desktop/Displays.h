#pragma once

// The connected displays, point containment and the keyboard layout, read afresh at every call from the X
// server named by $DISPLAY. Callable from any thread (each thread talks to X over its own connection);
// keeps no state between calls.

#include "core/Models.h"
#include "desktop/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace Keyloom::Displays {

// One snapshot per active RandR monitor in root pixels (scale 1.0), sorted by id; empty when the display list
// cannot be read. The id is a name-based UUID made from the monitor's EDID, or the monitor's name without one.
std::vector<DisplaySnapshot> current();

// True when the point lies on a current display (half-open bounds).
bool contains(Point point);

// Where the pointer is now, in root pixels; nullopt when it cannot be read (no display, or the pointer is on
// another screen of the server).
std::optional<Point> pointer();

// "rules/model/layout/variant" of the keyboard's current group, e.g. "evdev/pc105/us/"; "" when unknown.
std::string layoutID();

} // namespace Keyloom::Displays
