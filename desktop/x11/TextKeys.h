#pragma once

// How typed text reaches the focused client: each Unicode scalar is a key of the current keymap (with or without
// Shift), or a keysym bound for a while to one of the keycodes the keymap leaves empty.

#include "desktop/x11/Connection.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

struct xkb_keymap;

namespace Keyloom::X11 {

// The keysym that stands for a scalar (line feed and carriage return are Return); 0 when there is none.
std::uint32_t keysymForScalar(char32_t scalar);

// A snapshot of which key types which scalar, with or without Shift, in the current group and under the locked
// modifiers (Caps Lock, Num Lock), as an XKB client reads the keys; and of the keycodes the keymap leaves empty.
// A scalar no key gives that way (level three, a capital under Caps Lock) is typed through a spare keycode.
class KeyboardMapping
{
public:
    struct Stroke
    {
        xcb_keycode_t keycode = 0;
        bool shift = false;  // with the locked modifiers taken into account
        bool letter = false; // a spare keycode bound with both cases
        // Caps Lock is let go around the stroke: it would change the character and nothing else can stop it.
        bool unlockCaps = false;
    };

    // `keymap` is the server's current one; null reads it afresh.
    static KeyboardMapping read(Connection& connection, xkb_keymap* keymap = nullptr);

    std::optional<Stroke> find(char32_t scalar) const;
    // How to press a spare keycode that `SpareKeys::bind` gave `scalar`: a letter is bound with both its cases,
    // so Shift and Caps Lock pick its case as on a letter key of the keyboard.
    Stroke spareStroke(char32_t scalar, xcb_keycode_t keycode) const;

    // The keycodes without any keysym, where spare bindings go: runs of consecutive keycodes, longest first.
    const std::vector<xcb_keycode_t>& spare() const noexcept { return m_spare; }
    // One more keycode without a keysym, kept out of `spare()` and never bound: pressed while a modifier is held,
    // it is a key no client gives a meaning to, and the modifier's release is then no lone tap (which menu bars
    // and desktops answer, as they do to a tap of Alt or Super). None when the keymap leaves fewer than two free.
    std::optional<xcb_keycode_t> quietKey() const noexcept { return m_quiet; }
    std::uint8_t keysymsPerKeycode() const noexcept { return m_perKeycode; }
    bool capsLocked() const noexcept { return m_capsLocked; }
    // True when a mapping change of [first, first + count) touches spare keycodes only.
    bool onlySpare(xcb_keycode_t first, int count) const;

private:
    std::map<char32_t, Stroke> m_strokes;
    std::vector<xcb_keycode_t> m_spare;
    std::optional<xcb_keycode_t> m_quiet;
    std::uint8_t m_perKeycode = 0;
    bool m_capsLocked = false;
};

// Keysyms bound to the spare keycodes of a mapping, one change request per run of consecutive keycodes. Binding
// again or going out of scope first gives clients a moment to read the bound map (they fetch it when the mapping
// notification reaches them, which may be after the key events were sent); going out of scope then empties every
// keycode it bound again, as they were read. The restore happens on every way out.
class SpareKeys
{
public:
    SpareKeys(Connection& connection, const KeyboardMapping& mapping);
    ~SpareKeys();
    SpareKeys(const SpareKeys&) = delete;
    SpareKeys& operator=(const SpareKeys&) = delete;

    std::size_t capacity() const noexcept;
    // Binds the scalars (at most `capacity()`, distinct) in one request; returns their keycodes in order. A letter
    // with two cases gets its small letter at the first level and its capital at the second, in every group.
    std::vector<xcb_keycode_t> bind(const std::vector<char32_t>& scalars);
    void restore() noexcept;

private:
    void settle() noexcept;
    // Writes `keysyms[i]` to `keycodes[i]`, one request per run of consecutive keycodes.
    void write(const std::vector<xcb_keycode_t>& keycodes, const std::vector<xcb_keysym_t>& keysyms);

    Connection& m_connection;
    const KeyboardMapping& m_mapping;
    bool m_bound = false;
    std::vector<xcb_keycode_t> m_touched;
};

} // namespace Keyloom::X11
