#include "desktop/x11/Connection.h"

#include <xcb/xcbext.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace Keyloom::X11 {

namespace {

#define KEYLOOM_ATOM(name)                                                                                             \
    std::pair                                                                                                          \
    {                                                                                                                  \
#name, &Atoms::name                                                                                            \
    }
constexpr std::array atomTable{
    KEYLOOM_ATOM(UTF8_STRING),
    KEYLOOM_ATOM(WM_STATE),
    KEYLOOM_ATOM(WM_PROTOCOLS),
    KEYLOOM_ATOM(WM_DELETE_WINDOW),
    KEYLOOM_ATOM(_NET_SUPPORTED),
    KEYLOOM_ATOM(_NET_SUPPORTING_WM_CHECK),
    KEYLOOM_ATOM(_NET_CLIENT_LIST),
    KEYLOOM_ATOM(_NET_CLIENT_LIST_STACKING),
    KEYLOOM_ATOM(_NET_ACTIVE_WINDOW),
    KEYLOOM_ATOM(_NET_WM_NAME),
    KEYLOOM_ATOM(_NET_WM_PID),
    KEYLOOM_ATOM(_NET_WM_WINDOW_TYPE),
    KEYLOOM_ATOM(_NET_WM_WINDOW_TYPE_NORMAL),
    KEYLOOM_ATOM(_NET_WM_WINDOW_TYPE_DIALOG),
    KEYLOOM_ATOM(_NET_WM_STATE),
    KEYLOOM_ATOM(_NET_WM_STATE_SKIP_TASKBAR),
    KEYLOOM_ATOM(_NET_WM_STATE_HIDDEN),
    KEYLOOM_ATOM(_NET_FRAME_EXTENTS),
    KEYLOOM_ATOM(_NET_RESTACK_WINDOW),
    KEYLOOM_ATOM(_NET_SYSTEM_TRAY_S0),
    KEYLOOM_ATOM(_GTK_APPLICATION_ID),
    KEYLOOM_ATOM(_KDE_NET_WM_DESKTOP_FILE),
    KEYLOOM_ATOM(_XKB_RULES_NAMES),
    KEYLOOM_ATOM(EDID),
    KEYLOOM_ATOM(CLIPBOARD),
};
#undef KEYLOOM_ATOM

std::string connectionFailure(int code)
{
    switch (code) {
    case XCB_CONN_ERROR:
        return "the connection failed (socket, pipe or stream error)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
        return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
        return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
        return "a request was too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
        return "the display name could not be parsed";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return "the display has no such screen";
    default:
        return "error " + std::to_string(code);
    }
}

} // namespace

Connection::Connection(const std::string& displayName)
{
    if (displayName.empty()) {
        const char* environment = std::getenv("DISPLAY");
        m_displayName = environment ? environment : "";
    } else {
        m_displayName = displayName;
    }
    if (m_displayName.empty())
        throw X11Error("Cannot open the X display: DISPLAY is not set");

    int screenNumber = 0;
    m_connection = xcb_connect(m_displayName.c_str(), &screenNumber);
    if (int code = xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        throw X11Error("Cannot open the X display \"" + m_displayName + "\": " + connectionFailure(code));
    }

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(m_connection);
        throw X11Error("Cannot open the X display \"" + m_displayName + "\": the display has no such screen");
    }
    m_screen = screens.data;

    std::array<xcb_intern_atom_cookie_t, atomTable.size()> cookies;
    for (std::size_t i = 0; i < atomTable.size(); ++i) {
        std::string_view name = atomTable[i].first;
        cookies[i] = xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    }
    for (std::size_t i = 0; i < atomTable.size(); ++i) {
        if (auto interned = reply(xcb_intern_atom_reply, cookies[i]))
            m_atoms.*(atomTable[i].second) = interned->atom;
    }
    if (broken()) {
        xcb_disconnect(m_connection);
        throw X11Error("Cannot open the X display \"" + m_displayName + "\": the connection was lost");
    }
}

Connection::~Connection()
{
    if (m_keySymbols)
        xcb_key_symbols_free(m_keySymbols);
    xcb_disconnect(m_connection);
}

xcb_key_symbols_t* Connection::keySymbols()
{
    if (!m_keySymbols)
        m_keySymbols = xcb_key_symbols_alloc(m_connection);
    return m_keySymbols;
}

void Connection::refreshKeySymbols(xcb_mapping_notify_event_t* event)
{
    if (m_keySymbols)
        xcb_refresh_keyboard_mapping(m_keySymbols, event);
}

xcb_atom_t Connection::atom(std::string_view name)
{
    std::lock_guard lock(m_atomMutex);
    std::string key(name);
    if (auto found = m_extraAtoms.find(key); found != m_extraAtoms.end())
        return found->second;
    auto cookie = xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    auto interned = reply(xcb_intern_atom_reply, cookie);
    if (!interned)
        throw X11Error("Cannot intern the X atom " + key);
    m_extraAtoms.emplace(std::move(key), interned->atom);
    return interned->atom;
}

void Connection::throwIfBroken(std::string_view what) const
{
    if (broken())
        throw X11Error(std::string(what) + " failed: the connection to the X server was lost");
}

void Connection::sync()
{
    XReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    (void)focus;
}

std::uint8_t Connection::errorOf(xcb_void_cookie_t cookie)
{
    XReply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
    if (error)
        return error->error_code;
    return 0;
}

void Connection::check(xcb_void_cookie_t cookie, std::string_view what)
{
    if (std::uint8_t code = errorOf(cookie))
        throw X11Error(std::string(what) + " failed (X error " + std::to_string(code) + ")", code);
    throwIfBroken(what);
}

void* Connection::waitReply(unsigned int sequence, std::chrono::steady_clock::time_point deadline)
{
    xcb_flush(m_connection);
    for (;;) {
        void* result = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(m_connection, sequence, &result, &error)) {
            std::free(error);
            return result;
        }
        if (broken())
            return nullptr;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            xcb_discard_reply(m_connection, sequence);
            return nullptr;
        }
        // Short slices: another user of this connection may read our reply off the socket.
        pollfd descriptor{fd(), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(std::min<long>(left.count() + 1, 5)));
    }
}

bool Connection::hasExtension(xcb_extension_t* extension)
{
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(m_connection, extension);
    return data && data->present;
}

} // namespace Keyloom::X11
