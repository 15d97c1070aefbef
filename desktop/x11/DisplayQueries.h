#pragma once

#include "core/Models.h"
#include "desktop/Geometry.h"
#include "desktop/x11/Connection.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Keyloom::X11 {

// Displays::current and Displays::layoutID on a given connection.
std::vector<DisplaySnapshot> displaySnapshots(Connection& connection);
std::string keyboardLayoutId(Connection& connection);
// Displays::pointer on a given connection.
std::optional<Point> pointerPosition(Connection& connection);

// The display layout as one connection last read it, read again only once the server has announced a change: a
// RandR screen, CRTC or output change, a new EDID, or a monitor set or deleted (which RandR announces only as a
// ConfigureNotify of the root). Whoever reads the connection's events hands each one to `notice`; a change the
// server made before a round trip on the connection is among the events queued by the time it returns.
class DisplayLayout
{
public:
    // Asks the server for those notifications on `connection` (one round trip).
    explicit DisplayLayout(Connection& connection);
    DisplayLayout(const DisplayLayout&) = delete;
    DisplayLayout& operator=(const DisplayLayout&) = delete;

    // True when the event announces a layout change; the next look reads the layout again.
    bool notice(const xcb_generic_event_t* event);
    // displaySnapshots as of the last change; empty when it cannot be read.
    const std::vector<DisplaySnapshot>& snapshots();
    // True when the point lies on one of them (half-open bounds).
    bool contains(Point point);

private:
    Connection& m_connection;
    std::uint8_t m_randrEvents = 0;
    bool m_randr = false;
    bool m_stale = true;
    std::vector<DisplaySnapshot> m_snapshots;
};

// The display id made from EDID bytes: a name-based (SHA-1) UUID in upper-case 8-4-4-4-12 text.
std::string edidDisplayId(std::span<const std::uint8_t> edid);

// The identifier from the _XKB_RULES_NAMES value (NUL-separated rules, model, layouts, variants, options) and
// the current group; "" when the value is empty.
std::string layoutIdFromRulesNames(std::string_view rulesNames, unsigned group);

} // namespace Keyloom::X11
