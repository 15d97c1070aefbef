#pragma once

// How typed text reaches the focused client: each Unicode scalar is a key of the current keymap (with or without
// Shift), or a keysym bound for a while to one of the keycodes the keymap leaves empty.

#include "desktop/x11/Connection.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace Keyloom::X11 {

// The keysym that stands for a scalar (line feed and carriage return are Return); 0 when there is none.
std::uint32_t keysymForScalar(char32_t scalar);

// A snapshot of the core keyboard mapping in the current group, read with one round trip.
class KeyboardMapping
{
public:
    struct Stroke
    {
        xcb_keycode_t keycode = 0;
        bool shift = false;
    };

    static KeyboardMapping read(Connection& connection);

    std::optional<Stroke> find(char32_t scalar) const;

    // The longest run of consecutive keycodes without any keysym, where spare bindings go.
    xcb_keycode_t spareFirst() const noexcept { return m_spareFirst; }
    std::uint8_t spareCount() const noexcept { return m_spareCount; }
    std::uint8_t keysymsPerKeycode() const noexcept { return m_perKeycode; }
    // The spare run's keysyms as they were read, for the restore.
    const std::vector<xcb_keysym_t>& spareOriginal() const noexcept { return m_spareOriginal; }

private:
    std::map<char32_t, Stroke> m_strokes;
    xcb_keycode_t m_spareFirst = 0;
    std::uint8_t m_spareCount = 0;
    std::uint8_t m_perKeycode = 0;
    std::vector<xcb_keysym_t> m_spareOriginal;
};

// Keysyms bound to the spare keycodes of a mapping. Binding again or going out of scope first gives clients a
// moment to read the bound map (they fetch it when the mapping notification reaches them, which may be after the
// key events were sent), then writes the run back as it was read. The restore happens on every way out.
class SpareKeys
{
public:
    SpareKeys(Connection& connection, const KeyboardMapping& mapping);
    ~SpareKeys();
    SpareKeys(const SpareKeys&) = delete;
    SpareKeys& operator=(const SpareKeys&) = delete;

    std::size_t capacity() const noexcept;
    // Binds the scalars (at most `capacity()`, distinct) in one request; returns their keycodes in order.
    std::vector<xcb_keycode_t> bind(const std::vector<char32_t>& scalars);
    void restore() noexcept;

private:
    void settle() noexcept;

    Connection& m_connection;
    const KeyboardMapping& m_mapping;
    bool m_bound = false;
};

} // namespace Keyloom::X11
