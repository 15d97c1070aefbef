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
    return *connection;
}

std::unique_ptr<Connection> openConnection()
{
    return std::make_unique<Connection>(displayName());
}

} // namespace Keyloom::X11
