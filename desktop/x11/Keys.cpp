#include "desktop/x11/Keys.h"

#include "desktop/x11/XkbProtocol.h"

#include <string>
#include <vector>

namespace Keyloom::X11 {

namespace {

// Indexed by macOS virtual key code; "" = no X key. Positions follow Apple's ANSI/ISO/JIS layouts.
constexpr std::array<std::string_view, maxMacKeyCode + 1> keyNames{
    "AC01", "AC02", "AC03", "AC04", "AC06", "AC05", "AB01", "AB02", // 0-7: A S D F H G Z X
    "AB03", "AB04", "LSGT", "AB05", "AD01", "AD02", "AD03", "AD04", // 8-15: C V § B Q W E R
    "AD06", "AD05", "AE01", "AE02", "AE03", "AE04", "AE06", "AE05", // 16-23: Y T 1 2 3 4 6 5
    "AE12", "AE09", "AE07", "AE11", "AE08", "AE10", "AD12", "AD09", // 24-31: = 9 7 - 8 0 ] O
    "AD07", "AD11", "AD08", "AD10", "RTRN", "AC09", "AC07", "AC11", // 32-39: U [ I P Return L J '
    "AC08", "AC10", "BKSL", "AB08", "AB10", "AB06", "AB07", "AB09", // 40-47: K ; \ , / N M .
    "TAB",  "SPCE", "TLDE", "BKSP", "",     "ESC",  "RWIN", "LWIN", // 48-55: Tab Space ` Delete - Esc RCmd Cmd
    "LFSH", "CAPS", "LALT", "LCTL", "RTSH", "RALT", "RCTL", "",     // 56-63: Shift Caps Opt Ctrl RShift ROpt RCtrl Fn
    "FK17", "KPDL", "",     "KPMU", "",     "KPAD", "",     "NMLK", // 64-71: F17 KP. - KP* - KP+ - Clear
    "VOL+", "VOL-", "MUTE", "KPDV", "KPEN", "",     "KPSU", "FK18", // 72-79: Vol+ Vol- Mute KP/ KPEnter - KP- F18
    "FK19", "KPEQ", "KP0",  "KP1",  "KP2",  "KP3",  "KP4",  "KP5",  // 80-87: F19 KP= KP0-KP5
    "KP6",  "KP7",  "FK20", "KP8",  "KP9",  "AE13", "AB11", "I129", // 88-95: KP6 KP7 F20 KP8 KP9 Yen _ KP,
    "FK05", "FK06", "FK07", "FK03", "FK08", "FK09", "HJCV", "FK11", // 96-103: F5 F6 F7 F3 F8 F9 Eisu F11
    "HNGL", "FK13", "FK16", "FK14", "",     "FK10", "COMP", "FK12", // 104-111: Kana F13 F16 F14 - F10 Menu F12
    "",     "FK15", "INS",  "HOME", "PGUP", "DELE", "FK04", "END",  // 112-119: - F15 Help Home PgUp FwdDel F4 End
    "FK02", "PGDN", "FK01", "LEFT", "RGHT", "DOWN", "UP",   "",     // 120-127: F2 PgDn F1 Left Right Down Up -
};

constexpr xcb_keysym_t keysymAltL = 0xffe9;
constexpr xcb_keysym_t keysymAltR = 0xffea;
constexpr xcb_keysym_t keysymMetaL = 0xffe7;
constexpr xcb_keysym_t keysymMetaR = 0xffe8;
constexpr xcb_keysym_t keysymSuperL = 0xffeb;
constexpr xcb_keysym_t keysymSuperR = 0xffec;
constexpr xcb_keysym_t keysymNumLock = 0xff7f;

// XKB events share one response type; the sub-type sits in the second byte.
struct XkbEventHeader
{
    std::uint8_t responseType;
    std::uint8_t xkbType;
};

} // namespace

std::string_view xkbKeyName(std::uint16_t macKeyCode)
{
    return macKeyCode <= maxMacKeyCode ? keyNames[macKeyCode] : std::string_view{};
}

ModifierMap ModifierMap::read(Connection& connection)
{
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    const std::uint8_t first = setup->min_keycode;
    const std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto modifierCookie = xcb_get_modifier_mapping(connection.get());
    auto keyboardCookie = xcb_get_keyboard_mapping(connection.get(), first, count);
    auto modifiers = connection.reply(xcb_get_modifier_mapping_reply, modifierCookie);
    auto keyboard = connection.reply(xcb_get_keyboard_mapping_reply, keyboardCookie);
    ModifierMap map;
    if (!modifiers || !keyboard)
        return map;

    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(keyboard.get());
    const int perKeycode = keyboard->keysyms_per_keycode;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const int perModifier = modifiers->keycodes_per_modifier;
    std::uint16_t meta = 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int k = 0; k < perModifier; ++k) {
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + k];
            if (keycode != 0)
                map.keycodeBits[keycode] |= static_cast<std::uint8_t>(1u << modifier);
        }
    }
    // Shift, Lock and Control are fixed; only Mod1..Mod5 are assigned by the keymap.
    for (int modifier = 3; modifier < 8; ++modifier) {
        const auto mask = static_cast<std::uint16_t>(1u << modifier);
        for (int k = 0; k < perModifier; ++k) {
            xcb_keycode_t keycode = keycodes[modifier * perModifier + k];
            if (keycode < first || keycode >= first + count)
                continue;
            for (int level = 0; level < perKeycode; ++level) {
                switch (keysyms[(keycode - first) * perKeycode + level]) {
                case keysymAltL:
                case keysymAltR:
                    map.alt |= mask;
                    break;
                case keysymMetaL:
                case keysymMetaR:
                    meta |= mask;
                    break;
                case keysymSuperL:
                case keysymSuperR:
                    map.super |= mask;
                    break;
                case keysymNumLock:
                    map.numLock |= mask;
                    break;
                default:
                    break;
                }
            }
        }
    }
    // Some keymaps put only Meta on the Alt keys.
    if (!map.alt)
        map.alt = meta;
    // A modifier that carries both keysyms (Alt and Super on one ModN) must not be read as both.
    map.super &= static_cast<std::uint16_t>(~map.alt);
    return map;
}

std::uint16_t ModifierMap::xMaskFromQuartzFlags(std::uint64_t flags) const
{
    std::uint16_t mask = 0;
    if (flags & QuartzFlag::Shift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (flags & QuartzFlag::Control)
        mask |= XCB_MOD_MASK_CONTROL;
    if (flags & QuartzFlag::Alternate)
        mask |= alt;
    if (flags & QuartzFlag::Command)
        mask |= super;
    return mask;
}

std::uint64_t ModifierMap::quartzFlagsFromXMask(std::uint16_t state) const
{
    std::uint64_t flags = 0;
    if (state & XCB_MOD_MASK_LOCK)
        flags |= QuartzFlag::AlphaShift;
    if (state & XCB_MOD_MASK_SHIFT)
        flags |= QuartzFlag::Shift;
    if (state & XCB_MOD_MASK_CONTROL)
        flags |= QuartzFlag::Control;
    if (alt && (state & alt))
        flags |= QuartzFlag::Alternate;
    if (super && (state & super))
        flags |= QuartzFlag::Command;
    return flags;
}

std::uint16_t ModifierMap::xMaskFromCarbon(std::uint32_t modifiers) const
{
    std::uint16_t mask = 0;
    if (modifiers & CarbonModifier::Shift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & CarbonModifier::Control)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & CarbonModifier::Option)
        mask |= alt;
    if (modifiers & CarbonModifier::Command)
        mask |= super;
    return mask;
}

std::uint32_t ModifierMap::carbonFromXMask(std::uint16_t state) const
{
    std::uint32_t modifiers = 0;
    if (state & XCB_MOD_MASK_SHIFT)
        modifiers |= CarbonModifier::Shift;
    if (state & XCB_MOD_MASK_CONTROL)
        modifiers |= CarbonModifier::Control;
    if (alt && (state & alt))
        modifiers |= CarbonModifier::Option;
    if (super && (state & super))
        modifiers |= CarbonModifier::Command;
    return modifiers;
}

KeyTable::KeyTable(Connection& connection) : m_connection(connection)
{
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint8_t errorBase = 0;
    if (!xkb_x11_setup_xkb_extension(connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &m_eventBase, &errorBase))
        throw X11Error("The X server has no usable XKB extension");
    m_deviceId = xkb_x11_get_core_keyboard_device_id(connection.get());
    if (m_deviceId < 0)
        throw X11Error("The X server reports no core keyboard");
    m_context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!m_context)
        throw X11Error("Cannot create an XKB context");
    try {
        reload();
    } catch (...) {
        xkb_context_unref(m_context);
        throw;
    }
}

KeyTable::~KeyTable()
{
    xkb_keymap_unref(m_keymap);
    xkb_context_unref(m_context);
}

void KeyTable::reload()
{
    xkb_keymap* keymap =
        xkb_x11_keymap_new_from_device(m_context, m_connection.get(), m_deviceId, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        throw X11Error("Cannot read the keyboard map of the X server");
    xkb_keymap_unref(m_keymap);
    m_keymap = keymap;

    m_toX.fill(0);
    m_toMac.fill(-1);
    m_empty.fill(false);
    for (xkb_keycode_t keycode = xkb_keymap_min_keycode(m_keymap);
         keycode <= xkb_keymap_max_keycode(m_keymap) && keycode < 256; ++keycode) {
        bool empty = true;
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(m_keymap, keycode);
        for (xkb_layout_index_t layout = 0; empty && layout < layouts; ++layout) {
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(m_keymap, keycode, layout);
            for (xkb_level_index_t level = 0; empty && level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                empty = xkb_keymap_key_get_syms_by_level(m_keymap, keycode, layout, level, &syms) == 0;
            }
        }
        m_empty[keycode] = empty;
    }
    for (std::uint16_t mac = 0; mac <= maxMacKeyCode; ++mac) {
        std::string_view name = keyNames[mac];
        if (name.empty())
            continue;
        xkb_keycode_t keycode = xkb_keymap_key_by_name(m_keymap, std::string(name).c_str());
        if (keycode == XKB_KEYCODE_INVALID || keycode > 255)
            continue;
        m_toX[mac] = static_cast<xcb_keycode_t>(keycode);
        if (m_toMac[keycode] < 0)
            m_toMac[keycode] = static_cast<std::int16_t>(mac);
    }
    m_modifiers = ModifierMap::read(m_connection);
}

void KeyTable::selectKeymapEvents(bool groupChanges)
{
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                 (groupChanges ? XCB_XKB_EVENT_TYPE_STATE_NOTIFY : 0);
    constexpr std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                       XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                       XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                       XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events_details_t details{};
    constexpr std::uint16_t newKeyboard =
        XCB_XKB_NKN_DETAIL_KEYCODES | XCB_XKB_NKN_DETAIL_GEOMETRY | XCB_XKB_NKN_DETAIL_DEVICE_ID;
    details.affectNewKeyboard = newKeyboard;
    details.newKeyboardDetails = newKeyboard;
    // Only the effective group: the modifiers change with every stroke and say nothing about the layout.
    details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
    details.stateDetails = groupChanges ? XCB_XKB_STATE_PART_GROUP_STATE : 0;
    m_connection.check(xcb_xkb_select_events_aux_checked(m_connection.get(),
                                                         static_cast<xcb_xkb_device_spec_t>(m_deviceId), events, 0, 0,
                                                         mapParts, mapParts, &details),
                       "Selecting keyboard map events");
}

bool KeyTable::isKeymapChange(const xcb_generic_event_t* event) const
{
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
        auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
        if (mapping->request == XCB_MAPPING_MODIFIER)
            return true;
        return mapping->request == XCB_MAPPING_KEYBOARD && !onlyEmpty(mapping->first_keycode, mapping->count);
    }
    if (type != m_eventBase || m_eventBase == 0)
        return false;
    auto* header = reinterpret_cast<const XkbEventHeader*>(event);
    if (header->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY)
        return true;
    if (header->xkbType != XCB_XKB_MAP_NOTIFY)
        return false;
    // Binding keysyms to keycodes the keymap leaves empty (Type text does, for characters off the keyboard) changes
    // nothing this table reads; every client would otherwise compile the whole keymap again for each binding.
    auto* map = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event);
    constexpr std::uint16_t perKey = XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                                     XCB_XKB_MAP_PART_KEY_BEHAVIORS | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                     XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    if (map->changed & ~perKey)
        return true;
    const std::pair<xcb_keycode_t, std::uint8_t> ranges[] = {
        {map->firstKeySym, map->nKeySyms},          {map->firstKeyAct, map->nKeyActs},
        {map->firstKeyBehavior, map->nKeyBehavior}, {map->firstKeyExplicit, map->nKeyExplicit},
        {map->firstModMapKey, map->nModMapKeys},    {map->firstVModMapKey, map->nVModMapKeys},
    };
    for (const auto& [first, count] : ranges) {
        if (count != 0 && !onlyEmpty(first, count))
            return true;
    }
    return false;
}

bool KeyTable::isGroupChange(const xcb_generic_event_t* event) const
{
    if ((event->response_type & 0x7f) != m_eventBase || m_eventBase == 0)
        return false;
    auto* header = reinterpret_cast<const XkbEventHeader*>(event);
    if (header->xkbType != XCB_XKB_STATE_NOTIFY)
        return false;
    return (reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event)->changed & XCB_XKB_STATE_PART_GROUP_STATE) !=
           0;
}

bool KeyTable::onlyEmpty(xcb_keycode_t first, int count) const
{
    for (int keycode = first; keycode < first + count; ++keycode) {
        if (keycode > 255 || !m_empty[static_cast<std::size_t>(keycode)])
            return false;
    }
    return count > 0;
}

std::optional<xcb_keycode_t> KeyTable::keycode(std::uint16_t macKeyCode) const
{
    if (macKeyCode > maxMacKeyCode || m_toX[macKeyCode] == 0)
        return std::nullopt;
    return m_toX[macKeyCode];
}

std::optional<std::uint16_t> KeyTable::macKeyCode(xcb_keycode_t keycode) const
{
    if (m_toMac[keycode] < 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(m_toMac[keycode]);
}

std::optional<std::uint16_t> KeyTable::macKeyCodeOfDetail(std::uint32_t detail) const
{
    if (detail > 255)
        return std::nullopt;
    return macKeyCode(static_cast<xcb_keycode_t>(detail));
}

} // namespace Keyloom::X11
