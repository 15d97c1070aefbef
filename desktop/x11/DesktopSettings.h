#pragma once

// How the desktop counts clicks and repeats keys, as the person's applications see it: the double-click time
// from XSETTINGS (`Net/DoubleClickTime`, the setting toolkits follow) and the server's key repeat (XKB repeat
// delay and interval, the global and per-key autorepeat switches). Each call asks the server afresh.

#include "desktop/x11/Connection.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Keyloom::X11 {

class KeyTable;

// Toolkits use this when no settings manager runs.
inline constexpr std::int64_t defaultDoubleClickNs = 400'000'000;

std::int64_t doubleClickNs(Connection& connection);

struct KeyRepeat
{
    bool enabled = false; // the server repeats held keys at all
    std::int64_t delayNs = 0;
    std::int64_t intervalNs = 0;
    std::array<std::uint8_t, 32> perKey{}; // the keys (X keycodes, one bit each) that repeat
    bool repeats(xcb_keycode_t keycode) const { return enabled && (perKey[keycode / 8] & (1u << (keycode % 8))); }
    // The same for a macOS key code, through the keymap; false for a key the keymap lacks.
    bool repeatsMac(const KeyTable& keys, std::uint16_t macKeyCode) const;
};
KeyRepeat keyRepeat(Connection& connection);

// The integer setting `name` in an XSETTINGS property's bytes; nothing when absent or malformed.
std::optional<std::int32_t> xsettingsInteger(std::string_view data, std::string_view name);

} // namespace Keyloom::X11
