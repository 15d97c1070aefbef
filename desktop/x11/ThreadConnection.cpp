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
    return *connection;
}

} // namespace Keyloom::X11
