#include "desktop/Windows.h"

#include "core/Models.h"
#include "core/Text.h"
#include "desktop/x11/ThreadConnection.h"
#include "desktop/x11/WindowQueries.h"

#include <unistd.h>

#include <string>

namespace Keyloom::Windows {

Match find(std::string_view target)
{
    X11::Connection* connection = nullptr;
    try {
        connection = &X11::threadConnection();
    } catch (const X11::X11Error&) {
        // Without a display no window can qualify; the blank-target message still comes first.
        if (Text::trimWhiteSpace(target).empty())
            throw MacroError("Enter an application ID or window title.");
        throw MacroError("Window '" + std::string(target) + "' is unavailable.");
    }
    return X11::findWindow(*connection, target, static_cast<std::int32_t>(::getpid()));
}

} // namespace Keyloom::Windows
