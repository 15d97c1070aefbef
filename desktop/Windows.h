#pragma once

// Window targeting: turns a window target text into one client window of another application.
// Stateless: every lookup reads the window manager's client list afresh. Called on the automation thread
// (Focus window, window-relative points, window conditions); safe on any thread. Each lookup's waits on the
// X server are bounded, so a stalled server cannot hold up playback.

#include "desktop/Geometry.h"

#include <cstdint>
#include <string_view>

namespace Keyloom::Windows {

struct Match
{
    // The client window (X window id); Focus window raises it.
    std::uint32_t element = 0;
    // The outer frame in root pixels, window-manager decoration included.
    Rect frame;
    // The owner's process id: _NET_WM_PID, else the X server's record of the local client; 0 when unknown.
    std::int32_t pid = 0;

    friend bool operator==(const Match&, const Match&) = default;
};

// A target is an application id (exact: _GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE or the WM_CLASS class),
// a part of a window title (any case), or "applicationId|title part". Throws MacroError with
// "Enter an application ID or window title." for a blank target and
// "Window '<target>' is unavailable." when no window qualifies.
Match find(std::string_view target);

} // namespace Keyloom::Windows
