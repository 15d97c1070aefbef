#include "tests/support/x11/PasswordPrompt.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace Keyloom::Test {

PasswordPrompt::PasswordPrompt(PromptOptions options, const std::string& display) : m_connection(display)
{
    xcb_connection_t* c = m_connection.get();
    m_window = xcb_generate_id(c);
    const std::uint32_t values[] = {options.overrideRedirect ? 1u : 0u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, m_connection.root(), 300, 300, 240, 80, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    if (options.windowType) {
        const xcb_atom_t type = m_connection.atom(*options.windowType);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, m_connection.atoms()._NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM,
                            32, 1, &type);
    }
    if (options.transientForRoot) {
        const xcb_window_t root = m_connection.root();
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                            &root);
    }
    xcb_map_window(c, m_window);
    m_connection.sync();
    if (!options.grab)
        return;
    // A prompt retries until it has the keyboard, as real ones do.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        auto grab =
            m_connection.reply(xcb_grab_keyboard_reply, xcb_grab_keyboard(c, 0, m_window, XCB_CURRENT_TIME,
                                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (grab && grab->status == XCB_GRAB_STATUS_SUCCESS)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the prompt could not grab the keyboard");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PasswordPrompt::~PasswordPrompt()
{
    xcb_ungrab_keyboard(m_connection.get(), XCB_CURRENT_TIME);
    xcb_destroy_window(m_connection.get(), m_window);
    m_connection.sync();
}

} // namespace Keyloom::Test
