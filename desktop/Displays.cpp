#include "desktop/Displays.h"

#include "desktop/x11/DisplayQueries.h"
#include "desktop/x11/ThreadConnection.h"

namespace Keyloom::Displays {

std::vector<DisplaySnapshot> current()
{
    try {
        return X11::displaySnapshots(X11::threadConnection());
    } catch (const X11::X11Error&) {
        return {};
    }
}

bool contains(Point point)
{
    for (const DisplaySnapshot& display : current()) {
        if (Rect{display.x, display.y, display.width, display.height}.contains(point))
            return true;
    }
    return false;
}

std::optional<Point> pointer()
{
    try {
        return X11::pointerPosition(X11::threadConnection());
    } catch (const X11::X11Error&) {
        return std::nullopt;
    }
}

std::string layoutID()
{
    try {
        return X11::keyboardLayoutId(X11::threadConnection());
    } catch (const X11::X11Error&) {
        return "";
    }
}

} // namespace Keyloom::Displays
