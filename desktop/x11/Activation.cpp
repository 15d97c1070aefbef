#include "desktop/x11/Activation.h"

#include "desktop/StopWait.h"
#include "desktop/x11/WindowQueries.h"

#include <chrono>
#include <thread>

namespace Keyloom::X11 {

namespace {

constexpr auto settleLimit = std::chrono::milliseconds(500);
constexpr auto slice = std::chrono::milliseconds(10);

// The focus may sit on the window itself or on one of its children.
bool focusWithin(Connection& connection, xcb_window_t window)
{
    auto focus = connection.reply(xcb_get_input_focus_reply, xcb_get_input_focus(connection.get()));
    if (!focus)
        return false;
    xcb_window_t current = focus->focus;
    for (int depth = 0; depth < 32 && current != XCB_WINDOW_NONE && current != connection.root(); ++depth) {
        if (current == window)
            return true;
        auto tree = connection.reply(xcb_query_tree_reply, xcb_query_tree(connection.get(), current));
        if (!tree)
            return false;
        current = tree->parent;
    }
    return false;
}

} // namespace

bool activate(Connection& connection, xcb_window_t window, std::stop_token stop)
{
    const bool manager = windowManagerRunning(connection);
    if (manager) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = connection.atoms()._NET_ACTIVE_WINDOW;
        message.data.data32[0] = 1; // source: an application
        message.data.data32[1] = XCB_CURRENT_TIME;
        message.data.data32[2] = XCB_WINDOW_NONE;
        xcb_send_event(connection.get(), 0, connection.root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    } else {
        xcb_set_input_focus(connection.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    }
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    connection.sync();

    const auto deadline = std::chrono::steady_clock::now() + settleLimit;
    for (;;) {
        throwIfStopped(stop);
        if ((!manager || activeWindow(connection) == window) && focusWithin(connection, window))
            return true;
        if (connection.broken() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(slice);
    }
}

} // namespace Keyloom::X11
