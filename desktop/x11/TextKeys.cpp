#include "desktop/x11/TextKeys.h"

// xcb/xkb.h names a struct member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace Keyloom::X11 {

namespace {

// Long enough for a busy client to fetch the map after its mapping notification, short enough not to be felt.
constexpr auto settleTime = std::chrono::milliseconds(40);

struct KeyboardState
{
    int group = 0;
    bool capsLocked = false;
};

// The group the keyboard is in and whether Caps Lock is on; the first group and off when XKB cannot tell.
KeyboardState keyboardState(Connection& connection)
{
    if (!connection.hasExtension(&xcb_xkb_id))
        return {};
    auto state =
        connection.reply(xcb_xkb_get_state_reply, xcb_xkb_get_state(connection.get(), XCB_XKB_ID_USE_CORE_KBD));
    if (!state)
        return {};
    return {state->group, (state->lockedMods & XCB_MOD_MASK_LOCK) != 0};
}

} // namespace

std::uint32_t keysymForScalar(char32_t scalar)
{
    if (scalar == U'\n' || scalar == U'\r')
        return XKB_KEY_Return;
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
        return 0;
    return xkb_utf32_to_keysym(scalar);
}

KeyboardMapping KeyboardMapping::read(Connection& connection)
{
    KeyboardMapping mapping;
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const KeyboardState state = keyboardState(connection);
    const int group = state.group;
    mapping.m_capsLocked = state.capsLocked;
    auto reply = connection.reply(xcb_get_keyboard_mapping_reply,
                                  xcb_get_keyboard_mapping(connection.get(), static_cast<xcb_keycode_t>(first),
                                                           static_cast<std::uint8_t>(count)));
    if (!reply)
        return mapping;
    const int per = reply->keysyms_per_keycode;
    mapping.m_perKeycode = static_cast<std::uint8_t>(per);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());

    for (int index = 0; index < count; ++index) {
        const xcb_keysym_t* row = syms + index * per;
        bool empty = true;
        for (int column = 0; column < per; ++column)
            empty = empty && row[column] == XCB_NO_SYMBOL;
        // Keycode 8 stays out: some clients ignore it.
        if (empty) {
            if (first + index > 8)
                mapping.m_spare.push_back(static_cast<xcb_keycode_t>(first + index));
            continue;
        }

        // The core map shows the first two groups only at known columns; in a third or fourth group no column can
        // be trusted, so every scalar goes through a spare keycode (its keysym is the same in every group).
        if (group >= 2)
            continue;
        // Core rule: a group without symbols on this key falls back to the first group.
        int base = group * 2;
        if (base + 1 >= per || (row[base] == XCB_NO_SYMBOL && row[base + 1] == XCB_NO_SYMBOL))
            base = 0;
        const xcb_keysym_t plain = row[base];
        xcb_keysym_t shifted = base + 1 < per ? row[base + 1] : XCB_NO_SYMBOL;
        if (shifted == XCB_NO_SYMBOL && plain != XCB_NO_SYMBOL && xkb_keysym_to_upper(plain) != plain)
            shifted = xkb_keysym_to_upper(plain);
        const auto keycode = static_cast<xcb_keycode_t>(first + index);
        // A letter key whose Shift gives the capital: Caps Lock turns its levels round.
        const bool letter =
            plain != XCB_NO_SYMBOL && xkb_keysym_to_upper(plain) != plain && xkb_keysym_to_upper(plain) == shifted;
        if (plain != XCB_NO_SYMBOL) {
            if (char32_t scalar = xkb_keysym_to_utf32(plain))
                mapping.m_strokes.try_emplace(scalar, Stroke{keycode, false, letter});
        }
        if (shifted != XCB_NO_SYMBOL) {
            if (char32_t scalar = xkb_keysym_to_utf32(shifted))
                mapping.m_strokes.try_emplace(scalar, Stroke{keycode, true, letter});
        }
    }
    // Every change request makes every client (window managers among them) reload its keymap, and a request
    // covers one run of consecutive keycodes: the longest runs go first, so a few characters need one request.
    std::vector<std::vector<xcb_keycode_t>> runs;
    for (xcb_keycode_t keycode : mapping.m_spare) {
        if (runs.empty() || runs.back().back() + 1 != keycode)
            runs.emplace_back();
        runs.back().push_back(keycode);
    }
    std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    mapping.m_spare.clear();
    for (const auto& run : runs)
        mapping.m_spare.insert(mapping.m_spare.end(), run.begin(), run.end());
    return mapping;
}

std::optional<KeyboardMapping::Stroke> KeyboardMapping::find(char32_t scalar) const
{
    if (scalar == U'\n')
        scalar = U'\r';
    auto found = m_strokes.find(scalar);
    if (found == m_strokes.end())
        return std::nullopt;
    Stroke stroke = found->second;
    if (m_capsLocked && stroke.letter)
        stroke.shift = !stroke.shift;
    return stroke;
}

SpareKeys::SpareKeys(Connection& connection, const KeyboardMapping& mapping)
    : m_connection(connection), m_mapping(mapping)
{
}

SpareKeys::~SpareKeys()
{
    restore();
}

bool KeyboardMapping::onlySpare(xcb_keycode_t first, int count) const
{
    for (int keycode = first; keycode < first + count; ++keycode) {
        if (std::find(m_spare.begin(), m_spare.end(), static_cast<xcb_keycode_t>(keycode)) == m_spare.end())
            return false;
    }
    return count > 0;
}

std::size_t SpareKeys::capacity() const noexcept
{
    return m_mapping.keysymsPerKeycode() == 0 ? 0 : m_mapping.spare().size();
}

std::vector<xcb_keycode_t> SpareKeys::bind(const std::vector<char32_t>& scalars)
{
    if (m_bound)
        settle();
    std::vector<xcb_keycode_t> keycodes;
    std::vector<xcb_keysym_t> keysyms;
    for (std::size_t i = 0; i < scalars.size() && i < capacity(); ++i) {
        keycodes.push_back(m_mapping.spare()[i]);
        keysyms.push_back(keysymForScalar(scalars[i]));
    }
    m_bound = true;
    for (xcb_keycode_t keycode : keycodes) {
        if (std::find(m_touched.begin(), m_touched.end(), keycode) == m_touched.end())
            m_touched.push_back(keycode);
    }
    write(keycodes, keysyms);
    m_connection.sync();
    return keycodes;
}

void SpareKeys::restore() noexcept
{
    if (!m_bound)
        return;
    m_bound = false;
    settle();
    std::sort(m_touched.begin(), m_touched.end());
    write(m_touched, std::vector<xcb_keysym_t>(m_touched.size(), XCB_NO_SYMBOL));
    m_touched.clear();
    if (!m_connection.broken())
        m_connection.sync();
}

void SpareKeys::write(const std::vector<xcb_keycode_t>& keycodes, const std::vector<xcb_keysym_t>& keysyms)
{
    const int per = m_mapping.keysymsPerKeycode();
    std::size_t start = 0;
    while (start < keycodes.size()) {
        std::size_t end = start + 1;
        while (end < keycodes.size() && keycodes[end] == keycodes[end - 1] + 1)
            ++end;
        // Every column carries the keysym, so held Shift or Lock cannot pick another level.
        std::vector<xcb_keysym_t> rows;
        for (std::size_t i = start; i < end; ++i)
            rows.insert(rows.end(), static_cast<std::size_t>(per), keysyms[i]);
        xcb_change_keyboard_mapping(m_connection.get(), static_cast<std::uint8_t>(end - start), keycodes[start],
                                    static_cast<std::uint8_t>(per), rows.data());
        start = end;
    }
}

void SpareKeys::settle() noexcept
{
    if (!m_connection.broken())
        m_connection.sync();
    std::this_thread::sleep_for(settleTime);
}

} // namespace Keyloom::X11
