#include "desktop/x11/TextKeys.h"

// xcb/xkb.h names a struct member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace Keyloom::X11 {

namespace {

// Long enough for a busy client to fetch the map after its mapping notification, short enough not to be felt.
constexpr auto settleTime = std::chrono::milliseconds(40);

struct KeyboardState
{
    int group = 0;
    std::uint8_t lockedMods = 0;
};

// The group the keyboard is in and its locked modifiers; the first group and none when XKB cannot tell.
KeyboardState keyboardState(Connection& connection)
{
    if (!connection.hasExtension(&xcb_xkb_id))
        return {};
    auto state =
        connection.reply(xcb_xkb_get_state_reply, xcb_xkb_get_state(connection.get(), XCB_XKB_ID_USE_CORE_KBD));
    if (!state)
        return {};
    return {state->group, state->lockedMods};
}

// The small and the capital form of a keysym that has both; nothing for any other. Both must be characters and
// each the other's case (xkbcommon gives ß an upper case that is no keysym).
std::optional<std::pair<xcb_keysym_t, xcb_keysym_t>> cases(xcb_keysym_t keysym)
{
    const xcb_keysym_t lower = xkb_keysym_to_lower(keysym);
    const xcb_keysym_t upper = xkb_keysym_to_upper(keysym);
    if (lower == upper || (keysym != lower && keysym != upper))
        return std::nullopt;
    if (xkb_keysym_to_utf32(lower) == 0 || xkb_keysym_to_utf32(upper) == 0 || xkb_keysym_to_lower(upper) != lower ||
        xkb_keysym_to_upper(lower) != upper)
        return std::nullopt;
    return std::make_pair(lower, upper);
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

KeyboardMapping KeyboardMapping::read(Connection& connection, xkb_keymap* keymap)
{
    KeyboardMapping mapping;
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const KeyboardState state = keyboardState(connection);
    mapping.m_capsLocked = (state.lockedMods & XCB_MOD_MASK_LOCK) != 0;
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
        if (empty && first + index > 8)
            mapping.m_spare.push_back(static_cast<xcb_keycode_t>(first + index));
    }

    // A key is used only for what a client makes of it: the key's type, the active group and the locked modifiers
    // (Caps Lock, Num Lock) decide the character, with Shift pressed or not. Caps Lock capitalises letters whose
    // type leaves it unused (é on French, ß on German), so such a key is not taken for its small letter.
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(nullptr, xkb_context_unref);
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> ownKeymap(nullptr, xkb_keymap_unref);
    if (!keymap && connection.hasExtension(&xcb_xkb_id)) {
        context.reset(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
        const std::int32_t device = context ? xkb_x11_get_core_keyboard_device_id(connection.get()) : -1;
        if (device >= 0)
            ownKeymap.reset(
                xkb_x11_keymap_new_from_device(context.get(), connection.get(), device, XKB_KEYMAP_COMPILE_NO_FLAGS));
        keymap = ownKeymap.get();
    }
    if (!keymap)
        return mapping;
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> keyState(xkb_state_new(keymap), xkb_state_unref);
    if (!keyState)
        return mapping;
    // The first eight modifiers of a keymap read from the server are the real ones, in the order of their masks.
    for (const bool shift : {false, true}) {
        xkb_state_update_mask(keyState.get(), shift ? XCB_MOD_MASK_SHIFT : 0, 0, state.lockedMods, 0, 0,
                              static_cast<xkb_layout_index_t>(state.group));
        for (int index = 0; index < count; ++index) {
            const auto keycode = static_cast<xcb_keycode_t>(first + index);
            if (keycode <= 8)
                continue;
            const char32_t scalar = xkb_state_key_get_utf32(keyState.get(), keycode);
            if (scalar != 0)
                mapping.m_strokes.try_emplace(scalar, Stroke{keycode, shift, false});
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
    // From the end of the shortest run, so that the runs bound for text stay whole.
    if (mapping.m_spare.size() >= 2) {
        mapping.m_quiet = mapping.m_spare.back();
        mapping.m_spare.pop_back();
    }
    return mapping;
}

std::optional<KeyboardMapping::Stroke> KeyboardMapping::find(char32_t scalar) const
{
    if (scalar == U'\n')
        scalar = U'\r';
    auto found = m_strokes.find(scalar);
    if (found == m_strokes.end())
        return std::nullopt;
    return found->second;
}

KeyboardMapping::Stroke KeyboardMapping::spareStroke(char32_t scalar, xcb_keycode_t keycode) const
{
    const xcb_keysym_t keysym = keysymForScalar(scalar);
    const auto both = cases(keysym);
    if (!both) {
        // A key bound with one keysym does not use Caps Lock, so a client would capitalise what it can.
        return {keycode, false, false, m_capsLocked && xkb_keysym_to_upper(keysym) != keysym};
    }
    Stroke stroke{keycode, keysym == both->second, true, false};
    if (m_capsLocked)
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
        if (std::find(m_spare.begin(), m_spare.end(), static_cast<xcb_keycode_t>(keycode)) == m_spare.end() &&
            m_quiet != static_cast<xcb_keycode_t>(keycode))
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
        // Every group carries the keysym. A letter has its two cases at the two levels (the server then treats it
        // as alphabetic, so Caps Lock does not change it behind Shift's back); anything else fills every column.
        std::vector<xcb_keysym_t> rows;
        for (std::size_t i = start; i < end; ++i) {
            const auto both = cases(keysyms[i]);
            for (int column = 0; column < per; ++column)
                rows.push_back(!both ? keysyms[i] : column % 2 == 0 ? both->first : both->second);
        }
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
