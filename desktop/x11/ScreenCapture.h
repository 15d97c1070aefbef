#pragma once

// Root-window pixel reads for ScreenImages::capture, and the hiding of the program's own windows around them.

#include "desktop/Geometry.h"
#include "desktop/x11/Connection.h"

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <vector>

namespace Keyloom::X11 {

// The pixels of the root rectangle, which must lie on the screen, as opaque RGBA rows top to bottom. Reads
// through a shared-memory segment kept for the calling thread when the server offers MIT-SHM, else through
// GetImage (always, when `shared` is false). Throws X11Error when the server refuses both or its pixel format is
// not 24-bit true colour.
std::vector<std::uint8_t> readRootPixels(Connection& connection, int x, int y, int width, int height,
                                         bool shared = true);

// Unmaps, for its lifetime, those of `windows` (top-level client windows) that are viewable and whose frame
// intersects `region`, and maps them again when destroyed, without taking the focus unless one of them had it.
// Mapped again, a window is new to the window manager, which would place it anew and above the others: each is
// moved back to where it was and the program's windows are put back in the order they were stacked in.
// A window manager takes the frames down and puts them up again in its own time: construction returns once the
// frames are gone and destruction once the windows are viewable again (each bounded by `windowManagerTime`, and
// cut short by `stop`), so the pixels read in between are those below and a capture that follows at once still
// finds the windows to hide. `hiddenCount()` tells whether anything was hidden.
class HiddenWindows
{
public:
    static constexpr std::chrono::milliseconds windowManagerTime{2000};

    HiddenWindows(Connection& connection, const std::vector<std::uint32_t>& windows, Rect region,
                  std::stop_token stop = {});
    ~HiddenWindows();
    HiddenWindows(const HiddenWindows&) = delete;
    HiddenWindows& operator=(const HiddenWindows&) = delete;

    std::size_t hiddenCount() const noexcept { return m_hidden.size(); }

private:
    struct Hidden
    {
        xcb_window_t window;
        xcb_window_t timeWindow; // where the window's _NET_WM_USER_TIME lives
        xcb_window_t frame;      // the child of the root holding the window: the manager's frame, or itself
        std::int16_t x, y;       // the window's own top-left corner on the root
        bool managed;            // placed by the window manager
    };
    void restorePlaces();

    Connection& m_connection;
    std::stop_token m_stop;
    std::vector<Hidden> m_hidden;
    // The program's viewable managed windows from the lowest hidden one up, bottom to top, hidden or not.
    std::vector<xcb_window_t> m_stacked;
    xcb_window_t m_active = XCB_WINDOW_NONE;
};

} // namespace Keyloom::X11
