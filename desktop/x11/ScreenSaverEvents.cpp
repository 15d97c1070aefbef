#include "desktop/x11/ScreenSaverEvents.h"

#include <xcb/dpms.h>
#include <xcb/screensaver.h>

#include <algorithm>
#include <cstdlib>

namespace Keyloom::X11 {

ScreenSaverEvents::ScreenSaverEvents(Connection& connection) : m_connection(connection)
{
    if (!connection.hasExtension(&xcb_screensaver_id))
        return;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection.get(), &xcb_screensaver_id);
    m_firstEvent = extension->first_event;
    if (connection.errorOf(xcb_screensaver_select_input_checked(connection.get(), connection.root(),
                                                                XCB_SCREENSAVER_EVENT_NOTIFY_MASK)))
        return;
    connection.flush();
    m_selected = true;
}

bool ScreenSaverEvents::readTurnedOn()
{
    bool on = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection.get())) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == m_firstEvent + XCB_SCREENSAVER_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_screensaver_notify_event_t*>(event);
            if (notify->state == XCB_SCREENSAVER_STATE_ON)
                on = true;
        }
        std::free(event);
    }
    return on;
}

std::optional<std::chrono::milliseconds> untilDisplayMaySleep(Connection& connection)
{
    if (!connection.hasExtension(&xcb_dpms_id) || !connection.hasExtension(&xcb_screensaver_id))
        return std::nullopt;
    const auto info = connection.reply(xcb_dpms_info_reply, xcb_dpms_info(connection.get()));
    const auto timeouts = connection.reply(xcb_dpms_get_timeouts_reply, xcb_dpms_get_timeouts(connection.get()));
    const auto idle = connection.reply(xcb_screensaver_query_info_reply,
                                       xcb_screensaver_query_info(connection.get(), connection.root()));
    if (!info || !info->state || !timeouts || !idle)
        return std::nullopt;
    std::int64_t shortest = 0;
    for (const std::uint16_t seconds : {timeouts->standby_timeout, timeouts->suspend_timeout, timeouts->off_timeout}) {
        if (seconds > 0 && (shortest == 0 || seconds < shortest))
            shortest = seconds;
    }
    if (shortest == 0)
        return std::nullopt;
    return std::chrono::milliseconds(std::max<std::int64_t>(shortest * 1000 - idle->ms_since_user_input, 0));
}

} // namespace Keyloom::X11
