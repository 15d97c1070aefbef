#pragma once

// Conversion of documents written by the Windows counterpart (version 1, Windows pixels and Windows key codes)
// into documents of this platform. Pure; the only fault is a key with no mapping (MacroError naming the step).

#include "core/Models.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Keyloom::Compatibility {

// Windows virtual-key code -> this platform's key code, 61 keys. Keys not in it have no mapping.
const std::map<std::int64_t, std::int64_t>& windowsKeys();

// A converted copy: key steps mapped through windowsKeys (flags cleared), Windows wheel amounts turned into
// scroll distances, stamped version 2 of this platform with `displays`. Positions are not changed. All key
// steps are checked before anything changes, so a failure leaves nothing half converted.
MacroDocument convert(const MacroDocument& document, std::vector<DisplaySnapshot> displays);

} // namespace Keyloom::Compatibility
