#include "desktop/x11/Probes.h"

#include <xcb/dpms.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

namespace Keyloom::X11 {

bool hasXTest(Connection& connection)
{
    return connection.hasExtension(&xcb_test_id);
}

bool hasXInput22(Connection& connection)
{
    if (!connection.hasExtension(&xcb_input_id))
        return false;
    auto version =
        connection.reply(xcb_input_xi_query_version_reply, xcb_input_xi_query_version(connection.get(), 2, 2));
    return version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
}

bool canReadRoot(Connection& connection)
{
    auto image = connection.reply(xcb_get_image_reply, xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                                     connection.root(), 0, 0, 1, 1, ~0u));
    return image != nullptr;
}

bool displayAsleep(Connection& connection)
{
    if (!connection.hasExtension(&xcb_dpms_id))
        return false;
    auto info = connection.reply(xcb_dpms_info_reply, xcb_dpms_info(connection.get()));
    return info && info->state && info->power_level != XCB_DPMS_DPMS_MODE_ON;
}

} // namespace Keyloom::X11
