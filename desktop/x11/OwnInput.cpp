#include "desktop/x11/OwnInput.h"

#include <algorithm>

namespace Keyloom::X11 {

namespace {

constexpr std::uint32_t clientMask =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_PROPERTY_CHANGE;
constexpr std::uint32_t crossingMask = XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
// Window trees are shallow; this only bounds a walk over a tree that changes under it.
constexpr int maxDepth = 32;
constexpr xcb_window_t noWindow = XCB_WINDOW_NONE;
constexpr xcb_window_t pointerRoot = XCB_INPUT_FOCUS_POINTER_ROOT;

} // namespace

OwnInput::OwnInput(Connection& connection) : m_connection(connection) {}

void OwnInput::select(xcb_window_t window, std::uint32_t mask)
{
    // Unchecked: a window destroyed meanwhile answers with an error event, which `handle` passes over.
    xcb_change_window_attributes(m_connection.get(), window, XCB_CW_EVENT_MASK, &mask);
}

OwnInput::Window* OwnInput::find(xcb_window_t id)
{
    const auto found = std::find_if(m_windows.begin(), m_windows.end(), [&](const Window& w) { return w.id == id; });
    return found == m_windows.end() ? nullptr : &*found;
}

void OwnInput::follow(const std::vector<std::uint32_t>& windows)
{
    std::erase_if(m_windows, [&](const Window& window) {
        if (std::find(windows.begin(), windows.end(), window.id) != windows.end())
            return false;
        select(window.id, 0);
        if (window.crossing != window.id)
            select(window.crossing, 0);
        return true;
    });
    for (std::uint32_t id : windows) {
        if (find(id))
            continue;
        m_windows.push_back({.id = id, .crossing = id});
        start(m_windows.back());
    }
    m_connection.flush();
}

void OwnInput::start(Window& window)
{
    // Selected before the state is read: every change after the reading arrives as an event.
    select(window.id, clientMask);
    resolveCrossing(window);
    const auto attributes =
        m_connection.reply(xcb_get_window_attributes_reply, xcb_get_window_attributes(m_connection.get(), window.id));
    window.mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    auto focus = m_connection.reply(xcb_get_input_focus_reply, xcb_get_input_focus(m_connection.get()));
    xcb_window_t at = focus ? focus->focus : noWindow;
    for (int depth = 0; depth < maxDepth && at != noWindow && at != pointerRoot && at != m_connection.root(); ++depth) {
        if (at == window.id) {
            window.focused = true;
            break;
        }
        auto tree = m_connection.reply(xcb_query_tree_reply, xcb_query_tree(m_connection.get(), at));
        at = tree ? tree->parent : noWindow;
    }
}

void OwnInput::resolveCrossing(Window& window)
{
    // The window manager's frame (title bar and borders) belongs to the window: its crossings are followed on
    // the frame, the top-level ancestor of a window that the manager has given frame extents. A window embedded
    // in another program's (a tray icon in the panel) is followed on itself.
    xcb_window_t top = window.id;
    for (int depth = 0; depth < maxDepth; ++depth) {
        auto tree = m_connection.reply(xcb_query_tree_reply, xcb_query_tree(m_connection.get(), top));
        if (!tree || tree->parent == XCB_WINDOW_NONE || tree->parent == m_connection.root())
            break;
        top = tree->parent;
    }
    if (top != window.id) {
        auto extents = m_connection.reply(
            xcb_get_property_reply, xcb_get_property(m_connection.get(), 0, window.id,
                                                     m_connection.atoms()._NET_FRAME_EXTENTS, XCB_ATOM_ANY, 0, 0));
        if (!extents || extents->type == XCB_ATOM_NONE)
            top = window.id;
    }
    if (top != window.crossing) {
        if (window.crossing != window.id)
            select(window.crossing, 0);
        window.crossing = top;
    }
    select(window.id, top == window.id ? clientMask | crossingMask : clientMask);
    if (top != window.id)
        select(top, crossingMask);
    window.pointerInside = pointerWithin(top);
}

bool OwnInput::pointerWithin(xcb_window_t window)
{
    xcb_window_t at = m_connection.root();
    for (int depth = 0; depth < maxDepth; ++depth) {
        auto pointer = m_connection.reply(xcb_query_pointer_reply, xcb_query_pointer(m_connection.get(), at));
        if (!pointer || !pointer->same_screen || pointer->child == XCB_WINDOW_NONE)
            return false;
        if (pointer->child == window)
            return true;
        at = pointer->child;
    }
    return false;
}

bool OwnInput::handle(const xcb_generic_event_t* event)
{
    switch (event->response_type & 0x7f) {
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: {
        const auto* crossing = reinterpret_cast<const xcb_enter_notify_event_t*>(event);
        const bool enter = (event->response_type & 0x7f) == XCB_ENTER_NOTIFY;
        bool ours = false;
        for (Window& window : m_windows) {
            if (window.crossing != crossing->event)
                continue;
            ours = true;
            // Into one of the window's own children is still inside it.
            if (enter || crossing->detail != XCB_NOTIFY_DETAIL_INFERIOR)
                window.pointerInside = enter;
        }
        return ours;
    }
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
        const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
        Window* window = find(focus->event);
        if (!window)
            return false;
        // Focus that follows the pointer (PointerRoot) says nothing about the window itself.
        if (focus->detail > XCB_NOTIFY_DETAIL_NONLINEAR_VIRTUAL)
            return true;
        if ((event->response_type & 0x7f) == XCB_FOCUS_IN) {
            window->focused = true;
            window->focusGrabbed = focus->mode == XCB_NOTIFY_MODE_GRAB;
        } else if (focus->detail != XCB_NOTIFY_DETAIL_INFERIOR) {
            window->focused = false;
            window->focusGrabbed = false;
        }
        return true;
    }
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY: {
        // Both events share the layout of their event and window fields.
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        Window* window = find(map->window);
        if (!window || map->event != map->window)
            return window != nullptr;
        window->mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
        return true;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        Window* window = find(reparent->window);
        if (window && reparent->event == reparent->window)
            resolveCrossing(*window);
        return window != nullptr;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        Window* window = find(property->window);
        if (window && property->atom == m_connection.atoms()._NET_FRAME_EXTENTS)
            resolveCrossing(*window);
        return window != nullptr;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        Window* window = find(destroy->window);
        if (!window)
            return false;
        if (window->crossing != window->id)
            select(window->crossing, 0);
        std::erase_if(m_windows, [&](const Window& w) { return w.id == destroy->window; });
        return true;
    }
    case XCB_CONFIGURE_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
    case XCB_CIRCULATE_NOTIFY: {
        // The other structure events of a followed window; crossings already tell what moving it changed.
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        return find(configure->event) != nullptr;
    }
    default:
        return false;
    }
}

bool OwnInput::pointer() const
{
    return std::any_of(m_windows.begin(), m_windows.end(), [](const Window& window) {
        return (window.mapped && window.pointerInside) || (window.focused && window.focusGrabbed);
    });
}

bool OwnInput::keyboard() const
{
    return std::any_of(m_windows.begin(), m_windows.end(), [](const Window& window) { return window.focused; });
}

} // namespace Keyloom::X11
