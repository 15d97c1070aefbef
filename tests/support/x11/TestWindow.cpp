#include "tests/support/x11/TestWindow.h"

#include "desktop/x11/WindowQueries.h"

#include <xcb/xcb_icccm.h>

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace Keyloom::Test {

namespace {

void changeProperty(X11::Connection& connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                    const std::string& value)
{
    connection.check(xcb_change_property_checked(connection.get(), XCB_PROP_MODE_REPLACE, window, property, type, 8,
                                                 static_cast<std::uint32_t>(value.size()), value.data()),
                     "Setting a test window property");
}

bool windowListed(X11::Connection& connection, xcb_window_t window)
{
    auto cookie = xcb_get_property(connection.get(), 0, connection.root(), connection.atoms()._NET_CLIENT_LIST,
                                   XCB_ATOM_WINDOW, 0, 4096);
    auto list = connection.reply(xcb_get_property_reply, cookie);
    if (!list || list->format != 32)
        return false;
    auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    const int count = xcb_get_property_value_length(list.get()) / 4;
    return std::find(windows, windows + count, window) != windows + count;
}

} // namespace

TestWindow::TestWindow(TestWindowOptions options, const std::string& display)
    : m_connection(display), m_options(std::move(options))
{
    xcb_connection_t* c = m_connection.get();
    xcb_screen_t* screen = m_connection.screen();
    m_window = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->white_pixel, m_options.eventMask};
    m_connection.check(xcb_create_window_checked(
                           c, XCB_COPY_FROM_PARENT, m_window, screen->root, static_cast<std::int16_t>(m_options.x),
                           static_cast<std::int16_t>(m_options.y), static_cast<std::uint16_t>(m_options.width),
                           static_cast<std::uint16_t>(m_options.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                           screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values),
                       "Creating a test window");

    xcb_size_hints_t hints{};
    xcb_icccm_size_hints_set_position(&hints, 1, m_options.x, m_options.y);
    xcb_icccm_size_hints_set_size(&hints, 1, m_options.width, m_options.height);
    xcb_icccm_set_wm_normal_hints(c, m_window, &hints);

    if (m_options.netWmName)
        setNetWmName(*m_options.netWmName);
    if (m_options.wmName)
        setWmName(*m_options.wmName);
    std::string wmClass = m_options.instanceName;
    wmClass.push_back('\0');
    wmClass += m_options.className;
    wmClass.push_back('\0');
    changeProperty(m_connection, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
    const std::uint32_t pid = m_options.pid.value_or(static_cast<std::uint32_t>(::getpid()));
    if (pid)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, m_connection.atoms()._NET_WM_PID, XCB_ATOM_CARDINAL, 32,
                            1, &pid);
    auto setAtoms = [&](xcb_atom_t property, const std::vector<std::string>& names) {
        std::vector<xcb_atom_t> atoms;
        for (const std::string& name : names)
            atoms.push_back(m_connection.atom(name));
        if (!atoms.empty())
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, property, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(atoms.size()), atoms.data());
    };
    setAtoms(m_connection.atoms()._NET_WM_WINDOW_TYPE, m_options.windowTypes);
    setAtoms(m_connection.atoms()._NET_WM_STATE, m_options.states);
    if (m_options.map)
        map();
}

TestWindow::~TestWindow()
{
    xcb_destroy_window(m_connection.get(), m_window);
    m_connection.sync();
}

void TestWindow::map(std::chrono::milliseconds timeout)
{
    m_connection.check(xcb_map_window_checked(m_connection.get(), m_window), "Mapping a test window");
    const bool wm = X11::windowManagerRunning(m_connection);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!(viewable() && (!wm || managed()))) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("The test window was not mapped in time");
        while (auto* event = xcb_poll_for_event(m_connection.get()))
            std::free(event);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void TestWindow::unmap()
{
    m_connection.check(xcb_unmap_window_checked(m_connection.get(), m_window), "Unmapping a test window");
}

std::pair<int, int> TestWindow::rootOrigin()
{
    auto origin =
        m_connection.reply(xcb_translate_coordinates_reply,
                           xcb_translate_coordinates(m_connection.get(), m_window, m_connection.root(), 0, 0));
    if (!origin)
        throw std::runtime_error("Reading a test window's position failed");
    return {origin->dst_x, origin->dst_y};
}

void TestWindow::focus()
{
    xcb_set_input_focus(m_connection.get(), XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
    m_connection.sync();
}

void TestWindow::setNetWmName(const std::string& title)
{
    changeProperty(m_connection, m_window, m_connection.atoms()._NET_WM_NAME, m_connection.atoms().UTF8_STRING, title);
}

void TestWindow::setWmName(const std::string& title)
{
    changeProperty(m_connection, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
}

void TestWindow::setStringProperty(const std::string& property, const std::string& value)
{
    changeProperty(m_connection, m_window, m_connection.atom(property), m_connection.atoms().UTF8_STRING, value);
}

bool TestWindow::viewable()
{
    auto attributes =
        m_connection.reply(xcb_get_window_attributes_reply, xcb_get_window_attributes(m_connection.get(), m_window));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool TestWindow::managed()
{
    if (!windowListed(m_connection, m_window))
        return false;
    auto cookie = xcb_get_property(m_connection.get(), 0, m_window, m_connection.atoms()._NET_FRAME_EXTENTS,
                                   XCB_ATOM_CARDINAL, 0, 4);
    auto extents = m_connection.reply(xcb_get_property_reply, cookie);
    return extents && xcb_get_property_value_length(extents.get()) == 16;
}

} // namespace Keyloom::Test
