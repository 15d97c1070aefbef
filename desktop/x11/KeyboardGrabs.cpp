#include "desktop/x11/KeyboardGrabs.h"

#include <xcb/screensaver.h>

#include <algorithm>
#include <vector>

namespace Keyloom::X11 {

KeyboardGrab probeKeyboardGrab(Connection& connection)
{
    xcb_connection_t* c = connection.get();
    auto grab = connection.reply(xcb_grab_keyboard_reply, xcb_grab_keyboard(c, 0, connection.root(), XCB_CURRENT_TIME,
                                                                            XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_SYNC));
    if (!grab)
        return KeyboardGrab::Free;
    switch (grab->status) {
    case XCB_GRAB_STATUS_SUCCESS:
        // Wait until the server has released it: a client that grabs right after the probe must not find it held.
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        connection.sync();
        return KeyboardGrab::Free;
    case XCB_GRAB_STATUS_ALREADY_GRABBED:
        return KeyboardGrab::Grabbed;
    case XCB_GRAB_STATUS_FROZEN:
        return KeyboardGrab::Frozen;
    default:
        return KeyboardGrab::Free;
    }
}

bool popupMenuMapped(Connection& connection)
{
    xcb_connection_t* c = connection.get();
    auto tree = connection.reply(xcb_query_tree_reply, xcb_query_tree(c, connection.root()));
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    attributes.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        attributes.push_back(xcb_get_window_attributes(c, children[i]));
    std::vector<xcb_window_t> candidates;
    for (int i = 0; i < count; ++i) {
        auto reply = connection.reply(xcb_get_window_attributes_reply, attributes[static_cast<std::size_t>(i)]);
        if (reply && reply->override_redirect && reply->map_state == XCB_MAP_STATE_VIEWABLE)
            candidates.push_back(children[i]);
    }
    if (candidates.empty())
        return false;

    const xcb_atom_t typeAtom = connection.atoms()._NET_WM_WINDOW_TYPE;
    const xcb_atom_t menuTypes[] = {
        connection.atom("_NET_WM_WINDOW_TYPE_POPUP_MENU"), connection.atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"),
        connection.atom("_NET_WM_WINDOW_TYPE_COMBO"), connection.atom("_NET_WM_WINDOW_TYPE_MENU")};
    const xcb_atom_t neverTypes[] = {
        connection.atom("_NET_WM_WINDOW_TYPE_TOOLTIP"), connection.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION"),
        connection.atom("_NET_WM_WINDOW_TYPE_DND"), connection.atom("_NET_WM_WINDOW_TYPE_SPLASH")};
    struct Cookies
    {
        xcb_get_property_cookie_t type;
        xcb_get_property_cookie_t transientFor;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(candidates.size());
    for (xcb_window_t window : candidates)
        cookies.push_back({xcb_get_property(c, 0, window, typeAtom, XCB_ATOM_ATOM, 0, 16),
                           xcb_get_property(c, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1)});
    bool found = false;
    for (const Cookies& cookie : cookies) {
        auto type = connection.reply(xcb_get_property_reply, cookie.type);
        auto transientFor = connection.reply(xcb_get_property_reply, cookie.transientFor);
        if (found)
            continue; // every reply is still read
        std::vector<xcb_atom_t> types;
        if (type && type->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(type.get()));
            types.assign(atoms, atoms + xcb_get_property_value_length(type.get()) / 4);
        }
        auto has = [&](const auto& list) {
            return std::any_of(types.begin(), types.end(), [&](xcb_atom_t atom) {
                return std::find(std::begin(list), std::end(list), atom) != std::end(list);
            });
        };
        if (has(neverTypes))
            continue;
        const bool transient = transientFor && transientFor->format == 32 &&
                               xcb_get_property_value_length(transientFor.get()) >= 4 &&
                               *static_cast<const xcb_window_t*>(xcb_get_property_value(transientFor.get())) != 0;
        found = has(menuTypes) || transient;
    }
    return found;
}

bool screenSaverOn(Connection& connection)
{
    if (!connection.hasExtension(&xcb_screensaver_id))
        return false;
    auto info = connection.reply(xcb_screensaver_query_info_reply,
                                 xcb_screensaver_query_info(connection.get(), connection.root()));
    return info && info->state == XCB_SCREENSAVER_STATE_ON;
}

bool grabExplained(Connection& connection, int ownKeyGrabs)
{
    return ownKeyGrabs > 0 || popupMenuMapped(connection);
}

bool secureInputOn(Connection& connection, int ownKeyGrabs)
{
    const KeyboardGrab grab = probeKeyboardGrab(connection);
    if (screenSaverOn(connection))
        return true;
    return grab != KeyboardGrab::Free && !grabExplained(connection, ownKeyGrabs);
}

} // namespace Keyloom::X11
