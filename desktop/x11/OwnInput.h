#pragma once

// Whether the person's input goes to the program's own windows, followed in the order the server sends its events
// on one connection, so that each raw input event read after them is judged by where it went when it was made:
// a window that hid itself, lost the focus or was left by the pointer just before a click no longer counts, and
// one that still had the pointer or the focus at the click does, however late the click is read.
//
// The pointer's input goes to a window of ours while the pointer is inside it (its window manager frame
// included) and it is mapped, and while one of our windows holds the keyboard through a grab (our menus grab
// pointer and keyboard together); key input while one of our windows has the focus. Owned by the thread of its
// connection; the connection's events are to be handed to `handle` in the order they come.

#include "desktop/x11/Connection.h"

#include <cstdint>
#include <vector>

namespace Keyloom::X11 {

class OwnInput
{
public:
    explicit OwnInput(Connection& connection);
    OwnInput(const OwnInput&) = delete;
    OwnInput& operator=(const OwnInput&) = delete;

    // Follows `windows` (top-level window ids) from now on and stops following the others. A window new to it
    // starts from the server's present state (a few round trips); the others cost nothing.
    void follow(const std::vector<std::uint32_t>& windows);
    // Takes one event of the connection; true when it was one of the events this follows.
    bool handle(const xcb_generic_event_t* event);

    // Where the input the server makes now goes, as far as the events handed in so far tell.
    bool pointer() const;
    bool keyboard() const;

private:
    struct Window
    {
        xcb_window_t id = XCB_WINDOW_NONE;
        // The window the pointer's crossings are followed on: the window manager's frame around `id`, else `id`.
        xcb_window_t crossing = XCB_WINDOW_NONE;
        bool mapped = false;
        bool pointerInside = false;
        bool focused = false;
        bool focusGrabbed = false;
    };

    void start(Window& window);
    void resolveCrossing(Window& window);
    void select(xcb_window_t window, std::uint32_t mask);
    bool pointerWithin(xcb_window_t window);
    Window* find(xcb_window_t id);

    Connection& m_connection;
    std::vector<Window> m_windows;
};

} // namespace Keyloom::X11
