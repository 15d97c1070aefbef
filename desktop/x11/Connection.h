#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Keyloom::X11 {

struct FreeDeleter
{
    void operator()(void* pointer) const noexcept { std::free(pointer); }
};

// Every xcb reply and error is malloc'd and owned by the caller.
template <typename T>
using XReply = std::unique_ptr<T, FreeDeleter>;

// An X request failed or the connection could not be made or was lost. `errorCode()` is the X error code
// (e.g. XCB_ACCESS for BadAccess), 0 when the fault is not an X protocol error.
class X11Error : public std::runtime_error
{
public:
    explicit X11Error(const std::string& message, std::uint8_t errorCode = 0)
        : std::runtime_error(message), m_errorCode(errorCode)
    {
    }
    std::uint8_t errorCode() const noexcept { return m_errorCode; }

private:
    std::uint8_t m_errorCode;
};

// The atoms the desktop layer uses, interned in one batch when the connection opens. Others: `Connection::atom`.
struct Atoms
{
    xcb_atom_t UTF8_STRING = XCB_ATOM_NONE;
    xcb_atom_t WM_STATE = XCB_ATOM_NONE;
    xcb_atom_t WM_PROTOCOLS = XCB_ATOM_NONE;
    xcb_atom_t WM_DELETE_WINDOW = XCB_ATOM_NONE;
    xcb_atom_t _NET_SUPPORTED = XCB_ATOM_NONE;
    xcb_atom_t _NET_SUPPORTING_WM_CHECK = XCB_ATOM_NONE;
    xcb_atom_t _NET_CLIENT_LIST = XCB_ATOM_NONE;
    xcb_atom_t _NET_CLIENT_LIST_STACKING = XCB_ATOM_NONE;
    xcb_atom_t _NET_ACTIVE_WINDOW = XCB_ATOM_NONE;
    xcb_atom_t _NET_WM_NAME = XCB_ATOM_NONE;
    xcb_atom_t _NET_WM_PID = XCB_ATOM_NONE;
    xcb_atom_t _NET_WM_WINDOW_TYPE = XCB_ATOM_NONE;
    xcb_atom_t _NET_WM_WINDOW_TYPE_NORMAL = XCB_ATOM_NONE;
    xcb_atom_t _NET_WM_WINDOW_TYPE_DIALOG = XCB_ATOM_NONE;
    xcb_atom_t _NET_WM_STATE = XCB_ATOM_NONE;
    xcb_atom_t _NET_WM_STATE_SKIP_TASKBAR = XCB_ATOM_NONE;
    xcb_atom_t _NET_WM_STATE_HIDDEN = XCB_ATOM_NONE;
    xcb_atom_t _NET_FRAME_EXTENTS = XCB_ATOM_NONE;
    xcb_atom_t _NET_RESTACK_WINDOW = XCB_ATOM_NONE;
    xcb_atom_t _NET_SYSTEM_TRAY_S0 = XCB_ATOM_NONE;
    xcb_atom_t _GTK_APPLICATION_ID = XCB_ATOM_NONE;
    xcb_atom_t _KDE_NET_WM_DESKTOP_FILE = XCB_ATOM_NONE;
    xcb_atom_t _XKB_RULES_NAMES = XCB_ATOM_NONE;
    xcb_atom_t EDID = XCB_ATOM_NONE;
    xcb_atom_t CLIPBOARD = XCB_ATOM_NONE;
};

// One connection to an X server with its default screen, root window, atoms and key symbols.
// Not thread-safe except `atom()`: each thread that talks to X (recorder, main thread) opens its own.
// The constructor throws X11Error when the display cannot be opened.
class Connection
{
public:
    // An empty name means $DISPLAY.
    explicit Connection(const std::string& displayName = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const noexcept { return m_connection; }
    xcb_screen_t* screen() const noexcept { return m_screen; }
    xcb_window_t root() const noexcept { return m_screen->root; }
    const Atoms& atoms() const noexcept { return m_atoms; }
    const std::string& displayName() const noexcept { return m_displayName; }
    int fd() const { return xcb_get_file_descriptor(m_connection); }

    // Lazily allocated; call `refreshKeySymbols` on MappingNotify.
    xcb_key_symbols_t* keySymbols();
    void refreshKeySymbols(xcb_mapping_notify_event_t* event);

    // Interns (once) and returns an atom not in `Atoms`.
    xcb_atom_t atom(std::string_view name);

    // True once the server has gone away or the stream broke; every later request fails.
    bool broken() const { return xcb_connection_has_error(m_connection) != 0; }
    // Throws X11Error naming `what` when the connection is broken.
    void throwIfBroken(std::string_view what) const;
    void flush() { xcb_flush(m_connection); }
    // Round trip: every request sent so far has been processed when this returns.
    void sync();

    // Waits for a `_checked` request; returns the X error code, or 0 on success.
    std::uint8_t errorOf(xcb_void_cookie_t cookie);
    // Waits for a `_checked` request and throws X11Error "<what> failed (X error N)" on error.
    void check(xcb_void_cookie_t cookie, std::string_view what);

    // Reads a reply: `auto r = connection.reply(xcb_get_geometry_reply, cookie);` Null on error, with the
    // X error code in `*errorCode` when given.
    template <typename Reply, typename Cookie>
    XReply<Reply> reply(Reply* (*function)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Cookie cookie,
                        std::uint8_t* errorCode = nullptr)
    {
        xcb_generic_error_t* error = nullptr;
        XReply<Reply> result(function(m_connection, cookie, &error));
        if (errorCode)
            *errorCode = error ? error->error_code : 0;
        std::free(error);
        return result;
    }

    // Like `reply`, but gives up (null, and the late reply is discarded) when the server has not answered by
    // `deadline`, so a stalled server cannot hold up the caller.
    template <typename Reply, typename Cookie>
    XReply<Reply> replyBefore(Cookie cookie, std::chrono::steady_clock::time_point deadline)
    {
        return XReply<Reply>(static_cast<Reply*>(waitReply(cookie.sequence, deadline)));
    }

    // True when the server has the extension (cached by xcb).
    bool hasExtension(xcb_extension_t* extension);

private:
    void* waitReply(unsigned int sequence, std::chrono::steady_clock::time_point deadline);

    xcb_connection_t* m_connection = nullptr;
    xcb_screen_t* m_screen = nullptr;
    std::string m_displayName;
    Atoms m_atoms;
    xcb_key_symbols_t* m_keySymbols = nullptr;
    std::mutex m_atomMutex;
    std::unordered_map<std::string, xcb_atom_t> m_extraAtoms;
};

} // namespace Keyloom::X11
