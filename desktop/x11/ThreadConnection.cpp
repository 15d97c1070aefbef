#include "desktop/x11/ThreadConnection.h"

#include <cstdlib>

namespace Keyloom::X11 {

std::string displayName()
{
    const char* display = std::getenv("DISPLAY");
    return display ? display : "";
}

Connection& threadConnection()
{
    thread_local std::unique_ptr<Connection> connection;
    const std::string wanted = displayName();
    if (!connection || connection->broken() || connection->displayName() != wanted) {
        connection.reset();
        connection = std::make_unique<Connection>(wanted);
    }
    // Nothing reads events here, but the server still sends every client its mapping notifications (each keymap
    // change, each spare keycode Type text binds): left queued, they would pile up for the thread's lifetime.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection->get()))
        std::free(event);
    return *connection;
}

std::unique_ptr<Connection> openConnection()
{
    return std::make_unique<Connection>(displayName());
}

} // namespace Keyloom::X11
