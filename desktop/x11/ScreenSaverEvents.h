#pragma once

// The X server's screen saver and display power, as the session events read them: MIT-SCREEN-SAVER notify
// events on the root window, and when DPMS could next turn the display off.

#include "desktop/x11/Connection.h"

#include <chrono>
#include <optional>

namespace Keyloom::X11 {

// Selects MIT-SCREEN-SAVER notify events on the connection's root window. Owned by the thread that reads the
// connection.
class ScreenSaverEvents
{
public:
    explicit ScreenSaverEvents(Connection& connection);

    // The extension is there and the selection was accepted.
    bool selected() const { return m_selected; }
    // Reads every event queued on the connection; true when one of them says the screen saver turned on.
    bool readTurnedOn();

private:
    Connection& m_connection;
    std::uint8_t m_firstEvent = 0;
    bool m_selected = false;
};

// How long until DPMS could next turn the display off: its shortest enabled timeout (standby, suspend or off)
// less the time since the last user input, zero once that has passed. Nothing when the server has no DPMS,
// DPMS is disabled or every timeout is zero, so that only a forced change could turn the display off.
std::optional<std::chrono::milliseconds> untilDisplayMaySleep(Connection& connection);

} // namespace Keyloom::X11
