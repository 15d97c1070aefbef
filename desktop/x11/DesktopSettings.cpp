#include "desktop/x11/DesktopSettings.h"

#include "desktop/x11/Keys.h"
#include "desktop/x11/XkbProtocol.h"

#include <cstring>
#include <string>

namespace Keyloom::X11 {

namespace {

// Settings types in the XSETTINGS format.
constexpr std::uint8_t settingInteger = 0;
constexpr std::uint8_t settingString = 1;
constexpr std::uint8_t settingColor = 2;
// Sanity bounds: a double-click time outside them is a broken setting, not a preference.
constexpr std::int32_t minDoubleClickMs = 50;
constexpr std::int32_t maxDoubleClickMs = 5'000;

std::size_t padded(std::size_t length)
{
    return (length + 3) & ~std::size_t{3};
}

int screenNumber(Connection& connection)
{
    int number = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection.get())); it.rem; xcb_screen_next(&it), ++number) {
        if (it.data->root == connection.root())
            return number;
    }
    return 0;
}

} // namespace

std::optional<std::int32_t> xsettingsInteger(std::string_view data, std::string_view name)
{
    if (data.size() < 12)
        return std::nullopt;
    const bool bigEndian = data[0] != 0;
    auto card = [&](std::size_t at, std::size_t bytes) -> std::optional<std::uint32_t> {
        if (at + bytes > data.size())
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            const auto byte = static_cast<std::uint8_t>(data[at + (bigEndian ? i : bytes - 1 - i)]);
            value = (value << 8) | byte;
        }
        return value;
    };
    const auto count = card(8, 4);
    if (!count)
        return std::nullopt;
    std::size_t at = 12;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto type = card(at, 1);
        const auto nameLength = card(at + 2, 2);
        if (!type || !nameLength)
            return std::nullopt;
        const std::size_t nameAt = at + 4;
        if (nameAt + *nameLength > data.size())
            return std::nullopt;
        const std::string_view settingName = data.substr(nameAt, *nameLength);
        // The name, then the serial of its last change, then the value.
        std::size_t valueAt = nameAt + padded(*nameLength) + 4;
        switch (*type) {
        case settingInteger: {
            const auto value = card(valueAt, 4);
            if (!value)
                return std::nullopt;
            if (settingName == name)
                return static_cast<std::int32_t>(*value);
            at = valueAt + 4;
            break;
        }
        case settingString: {
            const auto length = card(valueAt, 4);
            if (!length)
                return std::nullopt;
            at = valueAt + 4 + padded(*length);
            break;
        }
        case settingColor:
            at = valueAt + 8;
            break;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::int64_t doubleClickNs(Connection& connection)
{
    const std::string selection = "_XSETTINGS_S" + std::to_string(screenNumber(connection));
    auto owner = connection.reply(xcb_get_selection_owner_reply,
                                  xcb_get_selection_owner(connection.get(), connection.atom(selection)));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return defaultDoubleClickNs;
    const xcb_atom_t settings = connection.atom("_XSETTINGS_SETTINGS");
    auto property = connection.reply(
        xcb_get_property_reply, xcb_get_property(connection.get(), 0, owner->owner, settings, settings, 0, 64 * 1024));
    if (!property || property->format != 8)
        return defaultDoubleClickNs;
    const std::string_view data(static_cast<const char*>(xcb_get_property_value(property.get())),
                                static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
    const auto milliseconds = xsettingsInteger(data, "Net/DoubleClickTime");
    if (!milliseconds || *milliseconds < minDoubleClickMs || *milliseconds > maxDoubleClickMs)
        return defaultDoubleClickNs;
    return std::int64_t{*milliseconds} * 1'000'000;
}

KeyRepeat keyRepeat(Connection& connection)
{
    KeyRepeat repeat;
    auto controlCookie = xcb_get_keyboard_control(connection.get());
    std::optional<xcb_xkb_get_controls_cookie_t> xkbCookie;
    if (connection.hasExtension(&xcb_xkb_id)) {
        auto use = connection.reply(xcb_xkb_use_extension_reply, xcb_xkb_use_extension(connection.get(), 1, 0));
        if (use && use->supported)
            xkbCookie = xcb_xkb_get_controls(connection.get(), XCB_XKB_ID_USE_CORE_KBD);
    }
    auto control = connection.reply(xcb_get_keyboard_control_reply, controlCookie);
    if (!control)
        return repeat;
    repeat.enabled = control->global_auto_repeat == XCB_AUTO_REPEAT_MODE_ON;
    std::memcpy(repeat.perKey.data(), control->auto_repeats, repeat.perKey.size());
    // The core protocol has no rate; without XKB the X server's defaults (660 ms, 25 per second) apply.
    repeat.delayNs = 660'000'000;
    repeat.intervalNs = 40'000'000;
    if (xkbCookie) {
        if (auto controls = connection.reply(xcb_xkb_get_controls_reply, *xkbCookie)) {
            repeat.enabled = repeat.enabled && (controls->enabledControls & XCB_XKB_BOOL_CTRL_REPEAT_KEYS);
            repeat.delayNs = std::int64_t{controls->repeatDelay} * 1'000'000;
            repeat.intervalNs = std::int64_t{controls->repeatInterval} * 1'000'000;
        }
    }
    return repeat;
}

bool KeyRepeat::repeatsMac(const KeyTable& keys, std::uint16_t macKeyCode) const
{
    const std::optional<xcb_keycode_t> keycode = keys.keycode(macKeyCode);
    return keycode && repeats(*keycode);
}

} // namespace Keyloom::X11
