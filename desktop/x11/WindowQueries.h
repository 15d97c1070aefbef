#pragma once

#include "desktop/Geometry.h"
#include "desktop/x11/Connection.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Keyloom::X11 {

inline constexpr std::chrono::milliseconds windowReplyBound{250};

// What a lookup knows of one EWMH client window before its frame is read.
struct ClientWindow
{
    xcb_window_t window = XCB_WINDOW_NONE;
    std::int32_t pid = 0;
    // Normal (or dialog) type and not skip-taskbar: a window of a regular application.
    bool regular = true;
    // _GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE and the WM_CLASS class, those that are set.
    std::vector<std::string> applicationIds;
    // _NET_WM_NAME, else WM_NAME (as UTF-8).
    std::string title;
};

// The windows of _NET_CLIENT_LIST in its order with their properties; empty when there is no list or the
// server does not answer by `deadline`.
std::vector<ClientWindow> clientWindows(Connection& connection, std::chrono::steady_clock::time_point deadline);

// The outer frame of a client window in root pixels (geometry at its root position plus _NET_FRAME_EXTENTS);
// nullopt when the window has gone or the server does not answer by `deadline`.
std::optional<Rect> windowFrame(Connection& connection, xcb_window_t window,
                                std::chrono::steady_clock::time_point deadline);

// True when a window manager announces itself on the root (_NET_SUPPORTING_WM_CHECK).
bool windowManagerRunning(Connection& connection);
// The window _NET_ACTIVE_WINDOW names on the root; nullopt when none is active.
std::optional<xcb_window_t> activeWindow(Connection& connection);
// The application ids of one window (as in ClientWindow::applicationIds).
std::vector<std::string> applicationIds(Connection& connection, xcb_window_t window);

} // namespace Keyloom::X11
