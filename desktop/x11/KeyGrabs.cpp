#include "desktop/x11/KeyGrabs.h"

#include "desktop/x11/XkbProtocol.h"

namespace Keyloom::X11 {

std::vector<std::uint16_t> lockVariants(const ModifierMap& map)
{
    std::vector<std::uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    if (map.numLock) {
        variants.push_back(map.numLock);
        variants.push_back(static_cast<std::uint16_t>(map.numLock | XCB_MOD_MASK_LOCK));
    }
    return variants;
}

bool grabKey(Connection& connection, std::uint8_t keycode, std::uint16_t mask,
             const std::vector<std::uint16_t>& variants)
{
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t variant : variants)
        cookies.push_back(xcb_grab_key_checked(connection.get(), 1, connection.root(),
                                               static_cast<std::uint16_t>(mask | variant), keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    std::vector<std::uint16_t> taken;
    bool failed = false;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        // BadAccess: another client holds this combination.
        if (connection.errorOf(cookies[i]) != 0)
            failed = true;
        else
            taken.push_back(variants[i]);
    }
    if (!failed)
        return true;
    ungrabKey(connection, keycode, mask, taken);
    connection.flush();
    return false;
}

void ungrabKey(Connection& connection, std::uint8_t keycode, std::uint16_t mask,
               const std::vector<std::uint16_t>& variants)
{
    for (std::uint16_t variant : variants)
        xcb_ungrab_key(connection.get(), keycode, connection.root(), static_cast<std::uint16_t>(mask | variant));
}

std::uint16_t chordModifiers(const ModifierMap& map)
{
    return static_cast<std::uint16_t>(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | map.alt | map.super);
}

std::vector<std::uint16_t> extraModifierSets(const ModifierMap& map, std::uint16_t mask)
{
    std::vector<std::uint16_t> bits;
    const auto locks = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | map.numLock);
    for (std::uint16_t bit = XCB_MOD_MASK_SHIFT; bit <= XCB_MOD_MASK_5; bit = static_cast<std::uint16_t>(bit << 1)) {
        if (!(bit & (mask | locks)))
            bits.push_back(bit);
    }
    std::vector<std::uint16_t> sets;
    for (std::uint32_t subset = 0; subset < (1u << bits.size()); ++subset) {
        std::uint16_t set = 0;
        for (std::size_t i = 0; i < bits.size(); ++i) {
            if (subset & (1u << i))
                set |= bits[i];
        }
        sets.push_back(set);
    }
    return sets;
}

bool readKeyEvents(Connection& connection, const KeyTable& keys, std::vector<KeyEvent>& events)
{
    bool keymapChanged = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection.get())) {
        XReply<xcb_generic_event_t> owned(event);
        const std::uint8_t type = event->response_type & 0x7f;
        if (keys.isKeymapChange(event)) {
            keymapChanged = true;
        } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            // A release has the press's layout.
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            events.push_back({type == XCB_KEY_PRESS, key->detail, key->state});
        }
    }
    return keymapChanged;
}

void enableDetectableRepeat(Connection& connection)
{
    constexpr std::uint32_t detectableRepeat = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    connection.reply(xcb_xkb_per_client_flags_reply,
                     xcb_xkb_per_client_flags(connection.get(), XCB_XKB_ID_USE_CORE_KBD, detectableRepeat,
                                              detectableRepeat, 0, 0, 0));
}

} // namespace Keyloom::X11
