#pragma once

#include "desktop/x11/Connection.h"

#include <xkbcommon/xkbcommon-x11.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Keyloom::X11 {

// Quartz event flag bits as documents store them.
namespace QuartzFlag {
inline constexpr std::uint64_t AlphaShift = 0x10000;
inline constexpr std::uint64_t Shift = 0x20000;
inline constexpr std::uint64_t Control = 0x40000;
inline constexpr std::uint64_t Alternate = 0x80000;
inline constexpr std::uint64_t Command = 0x100000;
} // namespace QuartzFlag

// Carbon hot-key modifier bits as settings store them.
namespace CarbonModifier {
inline constexpr std::uint32_t Command = 0x100;
inline constexpr std::uint32_t Shift = 0x200;
inline constexpr std::uint32_t Option = 0x800;
inline constexpr std::uint32_t Control = 0x1000;
} // namespace CarbonModifier

inline constexpr std::uint16_t maxMacKeyCode = 127;

// The XKB key name (physical position) of a macOS virtual key code, empty when the code has no X key
// (63 Fn, unassigned codes, codes above 127).
std::string_view xkbKeyName(std::uint16_t macKeyCode);

// Which real modifiers (ModN masks) hold Alt, Super and NumLock on this server, read from the modifier map.
// A mask is 0 when no modifier holds the key. Converts between X modifier state and the stored masks.
struct ModifierMap
{
    std::uint16_t alt = 0;
    std::uint16_t super = 0;
    std::uint16_t numLock = 0;
    // The real modifier bits each keycode sets.
    std::array<std::uint8_t, 256> keycodeBits{};

    // Reads the server's modifier map with one round trip.
    static ModifierMap read(Connection& connection);

    // Shift, Control, Alternate and Command; AlphaShift is recorded but never synthesised, so it is ignored.
    std::uint16_t xMaskFromQuartzFlags(std::uint64_t flags) const;
    // Shift, Control, Alt, Super and Lock (as AlphaShift); NumLock and other bits are dropped.
    std::uint64_t quartzFlagsFromXMask(std::uint16_t state) const;
    std::uint16_t xMaskFromCarbon(std::uint32_t modifiers) const;
    std::uint32_t carbonFromXMask(std::uint16_t state) const;
};

// macOS virtual key codes ↔ X keycodes for the server's current keymap, through xkbcommon-x11.
// Owned by one thread with its connection. Call `reload()` when the keymap changes (`isKeymapChange`).
// The constructor throws X11Error when the server has no usable XKB.
class KeyTable
{
public:
    explicit KeyTable(Connection& connection);
    ~KeyTable();
    KeyTable(const KeyTable&) = delete;
    KeyTable& operator=(const KeyTable&) = delete;

    void reload();
    // Asks the server for XKB new-keyboard notifications (of any detail, not only changed keycode ranges) and map
    // notifications on this connection; with `groupChanges` also for changes of the keyboard's effective group.
    void selectKeymapEvents(bool groupChanges = false);
    // True for events after which `reload()` is due (core MappingNotify for the keyboard, XKB keymap events),
    // except changes that touch only keycodes the keymap leaves empty (spare keycodes bound for a while).
    bool isKeymapChange(const xcb_generic_event_t* event) const;
    // True for an XKB state notification of a group change (the keymap stays; the keys' characters change).
    bool isGroupChange(const xcb_generic_event_t* event) const;

    std::optional<xcb_keycode_t> keycode(std::uint16_t macKeyCode) const;
    std::optional<std::uint16_t> macKeyCode(xcb_keycode_t keycode) const;
    // The same for an event's detail field (RawEvent::detail); none outside the keycode range.
    std::optional<std::uint16_t> macKeyCodeOfDetail(std::uint32_t detail) const;

    const ModifierMap& modifiers() const noexcept { return m_modifiers; }
    xkb_keymap* keymap() const noexcept { return m_keymap; }
    std::int32_t deviceId() const noexcept { return m_deviceId; }
    std::uint8_t xkbEventBase() const noexcept { return m_eventBase; }

private:
    bool onlyEmpty(xcb_keycode_t first, int count) const;

    Connection& m_connection;
    xkb_context* m_context = nullptr;
    xkb_keymap* m_keymap = nullptr;
    std::int32_t m_deviceId = -1;
    std::uint8_t m_eventBase = 0;
    ModifierMap m_modifiers;
    std::array<xcb_keycode_t, maxMacKeyCode + 1> m_toX{};
    std::array<std::int16_t, 256> m_toMac{};
    // Keycodes without any keysym in the keymap as last loaded.
    std::array<bool, 256> m_empty{};
};

} // namespace Keyloom::X11
