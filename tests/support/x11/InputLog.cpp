#include "tests/support/x11/InputLog.h"

#include "core/Clock.h"

#include <xcb/xinput.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>

#include <cstdlib>
#include <stdexcept>

namespace Keyloom::Test {

namespace {

constexpr std::uint32_t inputMask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                    XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_EXPOSURE;

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

TestWindowOptions inputWindowOptions(TestWindowOptions options)
{
    options.eventMask |= inputMask;
    return options;
}

InputLog::InputLog(TestWindow& window) : m_window(window)
{
    xcb_connection_t* c = window.connection().get();
    m_gc = xcb_generate_id(c);
    xcb_create_gc(c, m_gc, window.id(), 0, nullptr);
    readMapping();
    window.connection().sync();
    m_thread = std::thread([this] { run(); });
}

InputLog::~InputLog()
{
    m_stop = true;
    m_thread.join();
    xcb_free_gc(m_window.connection().get(), m_gc);
}

void InputLog::run()
{
    xcb_connection_t* c = m_window.connection().get();
    const int fd = xcb_get_file_descriptor(c);
    while (!m_stop) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            handle(event);
            std::free(event);
        }
        if (xcb_connection_has_error(c))
            return;
        pollfd descriptor{fd, POLLIN, 0};
        ::poll(&descriptor, 1, 10);
    }
}

void InputLog::readMapping()
{
    X11::Connection& connection = m_window.connection();
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto reply = connection.reply(xcb_get_keyboard_mapping_reply,
                                  xcb_get_keyboard_mapping(connection.get(), setup->min_keycode, count));
    if (!reply)
        return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    m_firstKeycode = setup->min_keycode;
    m_perKeycode = reply->keysyms_per_keycode;
    m_keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
}

void InputLog::handle(xcb_generic_event_t* event)
{
    LoggedEvent logged;
    logged.receivedNs = BootClock::nowNs();
    const std::uint8_t type = event->response_type & 0x7f;
    switch (type) {
    case XCB_MAPPING_NOTIFY: {
        // Read the new map now: the key events that follow were typed with it.
        auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
        if (mapping->request == XCB_MAPPING_KEYBOARD)
            readMapping();
        return;
    }
    case XCB_EXPOSE:
        repaint();
        return;
    case XCB_MOTION_NOTIFY: {
        auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
        logged = {LoggedEvent::Type::Motion,
                  motion->event_x,
                  motion->event_y,
                  motion->root_x,
                  motion->root_y,
                  0,
                  motion->state,
                  0,
                  motion->time,
                  logged.receivedNs};
        break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        auto* button = reinterpret_cast<xcb_button_press_event_t*>(event);
        logged = {type == XCB_BUTTON_PRESS ? LoggedEvent::Type::ButtonPress : LoggedEvent::Type::ButtonRelease,
                  button->event_x,
                  button->event_y,
                  button->root_x,
                  button->root_y,
                  button->detail,
                  button->state,
                  0,
                  button->time,
                  logged.receivedNs};
        break;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        std::uint32_t keysym = 0;
        const int index = key->detail - m_firstKeycode;
        if (m_perKeycode > 0 && index >= 0 && (index + 1) * m_perKeycode <= static_cast<int>(m_keysyms.size())) {
            const std::uint32_t* row = m_keysyms.data() + index * m_perKeycode;
            // Levels as XKB clients pick them for letters: Caps Lock gives the capital, Shift cancels it.
            const bool letter = xkb_keysym_to_upper(row[0]) != row[0];
            const bool shift =
                ((key->state & XCB_MOD_MASK_SHIFT) != 0) != (letter && (key->state & XCB_MOD_MASK_LOCK) != 0);
            keysym = row[0];
            if (shift && m_perKeycode > 1)
                keysym = row[1] != XCB_NO_SYMBOL ? row[1] : xkb_keysym_to_upper(row[0]);
        }
        logged = {type == XCB_KEY_PRESS ? LoggedEvent::Type::KeyPress : LoggedEvent::Type::KeyRelease,
                  key->event_x,
                  key->event_y,
                  key->root_x,
                  key->root_y,
                  key->detail,
                  key->state,
                  keysym,
                  key->time,
                  logged.receivedNs};
        break;
    }
    default:
        return;
    }
    std::lock_guard lock(m_mutex);
    if (logged.type == LoggedEvent::Type::KeyPress && logged.keysym != 0) {
        char32_t scalar = xkb_keysym_to_utf32(logged.keysym);
        if (scalar == U'\r')
            scalar = U'\n';
        if (scalar >= 0x20 || scalar == U'\n' || scalar == U'\t')
            appendUtf8(m_typed, scalar);
    }
    m_events.push_back(logged);
    m_changed.notify_all();
}

std::vector<LoggedEvent> InputLog::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<LoggedEvent> InputLog::events(LoggedEvent::Type type) const
{
    std::vector<LoggedEvent> result;
    std::lock_guard lock(m_mutex);
    for (const LoggedEvent& event : m_events) {
        if (event.type == type)
            result.push_back(event);
    }
    return result;
}

std::string InputLog::typed() const
{
    std::lock_guard lock(m_mutex);
    return m_typed;
}

void InputLog::clear()
{
    std::lock_guard lock(m_mutex);
    m_events.clear();
    m_typed.clear();
}

bool InputLog::waitFor(const std::function<bool(const std::vector<LoggedEvent>&)>& done,
                       std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return done(m_events); });
}

bool InputLog::waitForTyped(const std::string& text, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_typed == text; });
}

bool InputLog::waitForCount(LoggedEvent::Type type, std::size_t count, std::chrono::milliseconds timeout) const
{
    return waitFor(
        [&](const std::vector<LoggedEvent>& events) {
            std::size_t seen = 0;
            for (const LoggedEvent& event : events)
                seen += event.type == type;
            return seen >= count;
        },
        timeout);
}

void InputLog::fill(int x, int y, int width, int height, std::uint32_t rgb)
{
    {
        std::lock_guard lock(m_mutex);
        m_fills.push_back({x, y, width, height, rgb});
    }
    repaint();
    m_window.connection().sync();
}

void InputLog::repaint()
{
    std::vector<Fill> fills;
    {
        std::lock_guard lock(m_mutex);
        fills = m_fills;
    }
    // Painting happens on both threads; one GC means one painter at a time.
    std::lock_guard paint(m_paintMutex);
    xcb_connection_t* c = m_window.connection().get();
    for (const Fill& fill : fills) {
        // A TrueColor visual of depth 24: the pixel value is the colour itself.
        xcb_change_gc(c, m_gc, XCB_GC_FOREGROUND, &fill.rgb);
        const xcb_rectangle_t rectangle{static_cast<std::int16_t>(fill.x), static_cast<std::int16_t>(fill.y),
                                        static_cast<std::uint16_t>(fill.width),
                                        static_cast<std::uint16_t>(fill.height)};
        xcb_poly_fill_rectangle(c, m_window.id(), m_gc, 1, &rectangle);
    }
    xcb_flush(c);
}

std::string HeldInput::describe() const
{
    std::string text = "keycodes held:";
    for (std::uint8_t keycode : keycodes) {
        text += ' ';
        text += std::to_string(keycode);
    }
    text += "; button mask: ";
    text += std::to_string(buttonMask);
    return text;
}

HeldInput heldInput(X11::Connection& connection)
{
    HeldInput held;
    auto keymap = connection.reply(xcb_query_keymap_reply, xcb_query_keymap(connection.get()));
    if (keymap) {
        for (int keycode = 0; keycode < 256; ++keycode) {
            if (keymap->keys[keycode / 8] & (1 << (keycode % 8)))
                held.keycodes.push_back(static_cast<std::uint8_t>(keycode));
        }
    }
    auto pointer = connection.reply(xcb_query_pointer_reply, xcb_query_pointer(connection.get(), connection.root()));
    if (pointer)
        held.buttonMask = pointer->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 |
                                           XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5);
    return held;
}

std::vector<std::uint32_t> keyboardMapping(X11::Connection& connection)
{
    xcb_connection_t* c = connection.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    std::vector<std::uint32_t> tables;
    // An empty result would make every comparison pass.
    const auto unreadable = std::runtime_error("The keyboards' mappings could not be read");
    if (!connection.reply(xcb_input_xi_query_version_reply, xcb_input_xi_query_version(c, 2, 2)))
        throw unreadable;
    auto devices =
        connection.reply(xcb_input_xi_query_device_reply, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL));
    if (!devices)
        throw unreadable;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem;
         xcb_input_xi_device_info_next(&it)) {
        if (it.data->type != XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD)
            continue;
        const std::uint16_t id = it.data->deviceid;
        auto reply = connection.reply(xcb_input_get_device_key_mapping_reply,
                                      xcb_input_get_device_key_mapping(c, std::uint8_t(id), setup->min_keycode, count));
        if (!reply)
            throw unreadable;
        tables.push_back(id);
        tables.push_back(reply->keysyms_per_keycode);
        const xcb_keysym_t* syms = xcb_input_get_device_key_mapping_keysyms(reply.get());
        tables.insert(tables.end(), syms, syms + xcb_input_get_device_key_mapping_keysyms_length(reply.get()));
    }
    if (tables.empty())
        throw unreadable;
    return tables;
}

} // namespace Keyloom::Test
