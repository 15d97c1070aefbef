#include "desktop/x11/ThreadConnection.h"

#include <cstdlib>
#include <memory>

namespace Keyloom::X11 {

Connection& threadConnection()
{
    thread_local std::unique_ptr<Connection> connection;
    const char* display = std::getenv("DISPLAY");
    const std::string wanted = display ? display : "";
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

} // namespace Keyloom::X11
