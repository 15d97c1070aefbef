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

// The display id made from EDID bytes: a name-based (SHA-1) UUID in upper-case 8-4-4-4-12 text.
std::string edidDisplayId(std::span<const std::uint8_t> edid);

// The identifier from the _XKB_RULES_NAMES value (NUL-separated rules, model, layouts, variants, options) and
// the current group; "" when the value is empty.
std::string layoutIdFromRulesNames(std::string_view rulesNames, unsigned group);

} // namespace Keyloom::X11
