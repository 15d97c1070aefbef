#include "desktop/x11/WindowQueries.h"

#include <xcb/res.h>

#include <algorithm>

namespace Keyloom::X11 {

namespace {

using Clock = std::chrono::steady_clock;

std::string_view propertyText(const xcb_get_property_reply_t* reply)
{
    if (!reply || reply->format != 8)
        return {};
    return {static_cast<const char*>(xcb_get_property_value(reply)),
            static_cast<std::size_t>(xcb_get_property_value_length(reply))};
}

// WM_NAME is usually Latin-1 STRING (COMPOUND_TEXT is read the same way: its ASCII part is what matters).
std::string titleText(const xcb_get_property_reply_t* reply, xcb_atom_t utf8)
{
    std::string_view text = propertyText(reply);
    if (reply && reply->type == utf8)
        return std::string(text);
    std::string converted;
    converted.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80) {
            converted.push_back(static_cast<char>(c));
        } else {
            converted.push_back(static_cast<char>(0xc0 | (c >> 6)));
            converted.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
    return converted;
}

std::vector<std::uint32_t> propertyCardinals(const xcb_get_property_reply_t* reply)
{
    if (!reply || reply->format != 32)
        return {};
    auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    return {values, values + xcb_get_property_value_length(reply) / 4};
}

xcb_get_property_cookie_t getProperty(Connection& connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      std::uint32_t longLength)
{
    return xcb_get_property(connection.get(), 0, window, property, type, 0, longLength);
}

constexpr std::uint32_t textLength = 1024; // in 32-bit units: titles up to 4 KiB

std::vector<std::string> idsOf(const xcb_get_property_reply_t* gtkId, const xcb_get_property_reply_t* kdeId,
                               const xcb_get_property_reply_t* wmClass)
{
    std::vector<std::string> ids;
    for (const auto* reply : {gtkId, kdeId}) {
        if (std::string_view id = propertyText(reply); !id.empty())
            ids.emplace_back(id);
    }
    // WM_CLASS is "instance\0class\0".
    std::string_view classes = propertyText(wmClass);
    if (auto split = classes.find('\0'); split != std::string_view::npos) {
        std::string_view className = classes.substr(split + 1);
        className = className.substr(0, className.find('\0'));
        if (!className.empty())
            ids.emplace_back(className);
    }
    return ids;
}

} // namespace

bool windowManagerRunning(Connection& connection)
{
    auto reply = connection.reply(
        xcb_get_property_reply,
        getProperty(connection, connection.root(), connection.atoms()._NET_SUPPORTING_WM_CHECK, XCB_ATOM_WINDOW, 1));
    return reply && xcb_get_property_value_length(reply.get()) == 4;
}

std::optional<xcb_window_t> activeWindow(Connection& connection)
{
    auto reply = connection.replyBefore<xcb_get_property_reply_t>(
        getProperty(connection, connection.root(), connection.atoms()._NET_ACTIVE_WINDOW, XCB_ATOM_WINDOW, 1),
        Clock::now() + windowReplyBound);
    std::vector<std::uint32_t> values = propertyCardinals(reply.get());
    if (values.empty() || values.front() == XCB_WINDOW_NONE)
        return std::nullopt;
    return values.front();
}

std::vector<std::string> applicationIds(Connection& connection, xcb_window_t window)
{
    const Atoms& atoms = connection.atoms();
    const auto deadline = Clock::now() + windowReplyBound;
    auto gtkCookie = getProperty(connection, window, atoms._GTK_APPLICATION_ID, XCB_ATOM_ANY, textLength);
    auto kdeCookie = getProperty(connection, window, atoms._KDE_NET_WM_DESKTOP_FILE, XCB_ATOM_ANY, textLength);
    auto classCookie = getProperty(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, textLength);
    auto gtkId = connection.replyBefore<xcb_get_property_reply_t>(gtkCookie, deadline);
    auto kdeId = connection.replyBefore<xcb_get_property_reply_t>(kdeCookie, deadline);
    auto wmClass = connection.replyBefore<xcb_get_property_reply_t>(classCookie, deadline);
    return idsOf(gtkId.get(), kdeId.get(), wmClass.get());
}

std::vector<ClientWindow> clientWindows(Connection& connection, Clock::time_point deadline)
{
    const Atoms& atoms = connection.atoms();
    auto list = connection.replyBefore<xcb_get_property_reply_t>(
        getProperty(connection, connection.root(), atoms._NET_CLIENT_LIST, XCB_ATOM_WINDOW, 65536), deadline);
    const std::vector<std::uint32_t> ids = propertyCardinals(list.get());

    struct Cookies
    {
        xcb_get_property_cookie_t pid, type, state, gtkId, kdeId, wmClass, netName, wmName;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(ids.size());
    for (xcb_window_t window : ids) {
        cookies.push_back({getProperty(connection, window, atoms._NET_WM_PID, XCB_ATOM_CARDINAL, 1),
                           getProperty(connection, window, atoms._NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, 32),
                           getProperty(connection, window, atoms._NET_WM_STATE, XCB_ATOM_ATOM, 32),
                           getProperty(connection, window, atoms._GTK_APPLICATION_ID, XCB_ATOM_ANY, textLength),
                           getProperty(connection, window, atoms._KDE_NET_WM_DESKTOP_FILE, XCB_ATOM_ANY, textLength),
                           getProperty(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, textLength),
                           getProperty(connection, window, atoms._NET_WM_NAME, atoms.UTF8_STRING, textLength),
                           getProperty(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, textLength)});
    }

    std::vector<ClientWindow> windows;
    windows.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Cookies& c = cookies[i];
        auto pid = connection.replyBefore<xcb_get_property_reply_t>(c.pid, deadline);
        auto type = connection.replyBefore<xcb_get_property_reply_t>(c.type, deadline);
        auto state = connection.replyBefore<xcb_get_property_reply_t>(c.state, deadline);
        auto gtkId = connection.replyBefore<xcb_get_property_reply_t>(c.gtkId, deadline);
        auto kdeId = connection.replyBefore<xcb_get_property_reply_t>(c.kdeId, deadline);
        auto wmClass = connection.replyBefore<xcb_get_property_reply_t>(c.wmClass, deadline);
        auto netName = connection.replyBefore<xcb_get_property_reply_t>(c.netName, deadline);
        auto wmName = connection.replyBefore<xcb_get_property_reply_t>(c.wmName, deadline);

        ClientWindow window;
        window.window = ids[i];
        if (auto values = propertyCardinals(pid.get()); !values.empty())
            window.pid = static_cast<std::int32_t>(values.front());
        // No type means normal (or, for a transient, dialog): both are windows of the application.
        if (auto types = propertyCardinals(type.get()); !types.empty()) {
            window.regular = std::any_of(types.begin(), types.end(), [&](std::uint32_t t) {
                return t == atoms._NET_WM_WINDOW_TYPE_NORMAL || t == atoms._NET_WM_WINDOW_TYPE_DIALOG;
            });
        }
        for (std::uint32_t s : propertyCardinals(state.get())) {
            if (s == atoms._NET_WM_STATE_SKIP_TASKBAR)
                window.regular = false;
        }
        window.applicationIds = idsOf(gtkId.get(), kdeId.get(), wmClass.get());
        if (netName && netName->type == atoms.UTF8_STRING && netName->format == 8)
            window.title = std::string(propertyText(netName.get()));
        else
            window.title = titleText(wmName.get(), atoms.UTF8_STRING);
        windows.push_back(std::move(window));
    }

    // Windows that do not name their process: ask the server which local process owns them.
    if (connection.hasExtension(&xcb_res_id)) {
        std::vector<std::pair<std::size_t, xcb_res_query_client_ids_cookie_t>> owners;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            if (windows[i].pid)
                continue;
            const xcb_res_client_id_spec_t spec{windows[i].window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            owners.emplace_back(i, xcb_res_query_client_ids(connection.get(), 1, &spec));
        }
        for (auto [index, cookie] : owners) {
            auto ids = connection.replyBefore<xcb_res_query_client_ids_reply_t>(cookie, deadline);
            if (!ids)
                continue;
            for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem;
                 xcb_res_client_id_value_next(&it)) {
                if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4)
                    windows[index].pid = static_cast<std::int32_t>(*xcb_res_client_id_value_value(it.data));
            }
        }
    }
    return windows;
}

std::optional<Rect> windowFrame(Connection& connection, xcb_window_t window, Clock::time_point deadline)
{
    xcb_connection_t* c = connection.get();
    auto geometryCookie = xcb_get_geometry(c, window);
    auto originCookie = xcb_translate_coordinates(c, window, connection.root(), 0, 0);
    auto extentsCookie = getProperty(connection, window, connection.atoms()._NET_FRAME_EXTENTS, XCB_ATOM_CARDINAL, 4);
    auto geometry = connection.replyBefore<xcb_get_geometry_reply_t>(geometryCookie, deadline);
    auto origin = connection.replyBefore<xcb_translate_coordinates_reply_t>(originCookie, deadline);
    auto extents = connection.replyBefore<xcb_get_property_reply_t>(extentsCookie, deadline);
    if (!geometry || !origin)
        return std::nullopt;
    // left, right, top, bottom
    std::vector<std::uint32_t> frame = propertyCardinals(extents.get());
    frame.resize(4, 0);
    return Rect{static_cast<double>(origin->dst_x) - frame[0], static_cast<double>(origin->dst_y) - frame[2],
                static_cast<double>(geometry->width) + frame[0] + frame[1],
                static_cast<double>(geometry->height) + frame[2] + frame[3]};
}

} // namespace Keyloom::X11
