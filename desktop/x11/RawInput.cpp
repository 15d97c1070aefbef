#include "desktop/x11/RawInput.h"

#include "core/Clock.h"

#include <xcb/xinput.h>

#include <algorithm>
#include <string_view>

namespace Keyloom::X11 {

namespace {

void selectRawInput(Connection& connection)
{
    struct
    {
        xcb_input_event_mask_t header;
        std::uint32_t mask;
    } masks[2];
    masks[0].header = {XCB_INPUT_DEVICE_ALL_MASTER, 1};
    masks[0].mask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                    XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
                    XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
    masks[1].header = {XCB_INPUT_DEVICE_ALL, 1};
    masks[1].mask = XCB_INPUT_XI_EVENT_MASK_HIERARCHY;
    static_assert(sizeof(masks[0]) == sizeof(xcb_input_event_mask_t) + sizeof(std::uint32_t));
    connection.check(xcb_input_xi_select_events_checked(connection.get(), connection.root(), 2, &masks[0].header),
                     "Selecting raw input");
}

// The slave devices XTest injects through: "Virtual core XTEST pointer/keyboard", marked by the
// "XTEST Device" property. Their ids differ between servers and change when devices come and go.
std::vector<std::uint16_t> xtestDevices(Connection& connection)
{
    std::vector<std::uint16_t> ids;
    auto devices = connection.reply(xcb_input_xi_query_device_reply,
                                    xcb_input_xi_query_device(connection.get(), XCB_INPUT_DEVICE_ALL));
    if (!devices)
        return ids;
    const xcb_atom_t marker = connection.atom("XTEST Device");
    std::vector<std::pair<std::uint16_t, xcb_input_xi_get_property_cookie_t>> probes;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem;
         xcb_input_xi_device_info_next(&it)) {
        const xcb_input_xi_device_info_t* info = it.data;
        if (info->type != XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER && info->type != XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD &&
            info->type != XCB_INPUT_DEVICE_TYPE_FLOATING_SLAVE)
            continue;
        std::string_view name(xcb_input_xi_device_info_name(info),
                              static_cast<std::size_t>(xcb_input_xi_device_info_name_length(info)));
        if (name.find("XTEST") != std::string_view::npos) {
            ids.push_back(info->deviceid);
            continue;
        }
        probes.emplace_back(info->deviceid, xcb_input_xi_get_property(connection.get(), info->deviceid, 0, marker,
                                                                      XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
    }
    for (auto& [id, cookie] : probes) {
        auto property = connection.reply(xcb_input_xi_get_property_reply, cookie);
        if (property && property->type != XCB_ATOM_NONE)
            ids.push_back(id);
    }
    return ids;
}

std::optional<RawEvent::Type> typeOf(std::uint16_t eventType)
{
    switch (eventType) {
    case XCB_INPUT_RAW_KEY_PRESS:
        return RawEvent::Type::KeyPress;
    case XCB_INPUT_RAW_KEY_RELEASE:
        return RawEvent::Type::KeyRelease;
    case XCB_INPUT_RAW_BUTTON_PRESS:
        return RawEvent::Type::ButtonPress;
    case XCB_INPUT_RAW_BUTTON_RELEASE:
        return RawEvent::Type::ButtonRelease;
    case XCB_INPUT_RAW_MOTION:
        return RawEvent::Type::Motion;
    default:
        return std::nullopt;
    }
}

} // namespace

RawInput::RawInput(Connection& connection) : m_connection(connection)
{
    selectRawInput(connection);
    m_opcode = xcb_get_extension_data(connection.get(), &xcb_input_id)->major_opcode;
    learnXTestDevices();
}

void RawInput::learnXTestDevices()
{
    m_xtest = xtestDevices(m_connection);
}

bool RawInput::read(KeyTable& keys, std::vector<RawEvent>& events, bool withInjected)
{
    // A motion held back by the previous read goes out at the end of this one at the latest; one this read holds
    // waits for the next read (or `releaseHeld`), which brings the crossings it made.
    bool heldHere = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection.get())) {
        XReply<xcb_generic_event_t> owned(event);
        if (keys.isKeymapChange(event)) {
            try {
                keys.reload();
            } catch (const X11Error&) {
                // The previous table stays; keys the new map moved may be read as their old positions.
            }
            continue;
        }
        if (m_own && m_own->handle(event)) {
            if (m_heldMotion)
                m_heldMotion->own = m_own->pointer();
            continue;
        }
        if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
            continue;
        auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
        if (generic->extension != m_opcode)
            continue;
        if (generic->event_type == XCB_INPUT_HIERARCHY) {
            learnXTestDevices();
            continue;
        }
        const std::optional<RawEvent::Type> type = typeOf(generic->event_type);
        if (!type)
            continue;
        // Every raw event type shares the button event's layout.
        auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
        const bool injected = std::find(m_xtest.begin(), m_xtest.end(), raw->sourceid) != m_xtest.end();
        if (injected && !withInjected)
            continue;
        RawEvent out;
        if (*type == RawEvent::Type::Motion) {
            // Smooth-scrolling devices report wheel motion on their scroll axes alone; only the x and y
            // axes move the pointer.
            const std::uint32_t* valuators = xcb_input_raw_button_press_valuator_mask(raw);
            if (raw->valuators_len == 0 || (valuators[0] & 0x3u) == 0)
                continue;
            // The values come in axis order for the axes the mask names.
            const xcb_input_fp3232_t* values = xcb_input_raw_button_press_axisvalues(raw);
            auto value = [](const xcb_input_fp3232_t& v) { return v.integral + v.frac / 4294967296.0; };
            int index = 0;
            if (valuators[0] & 0x1u)
                out.x = value(values[index++]);
            if (valuators[0] & 0x2u)
                out.y = value(values[index]);
        }
        out.type = *type;
        out.detail = raw->detail;
        out.keyRepeat = (*type == RawEvent::Type::KeyPress || *type == RawEvent::Type::KeyRelease) &&
                        (raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0;
        out.serverTime = raw->time;
        out.sequence = raw->full_sequence;
        out.injected = injected;
        out.sourceId = raw->sourceid;
        out.readNs = BootClock::nowNs();
        if (m_own) {
            const bool key = *type == RawEvent::Type::KeyPress || *type == RawEvent::Type::KeyRelease;
            out.own = key ? m_own->keyboard() : m_own->pointer();
        }
        if (m_heldMotion) {
            events.push_back(*m_heldMotion);
            m_heldMotion.reset();
        }
        // The server sends a motion's raw event before the crossings the motion makes, so a motion is held until
        // they have come: it goes where the pointer lands, into or out of the program's window.
        if (m_own && out.type == RawEvent::Type::Motion) {
            m_heldMotion = out;
            heldHere = true;
        } else {
            events.push_back(out);
        }
    }
    if (m_heldMotion && !heldHere) {
        events.push_back(*m_heldMotion);
        m_heldMotion.reset();
    }
    return !m_connection.broken();
}

void RawInput::releaseHeld(std::vector<RawEvent>& events)
{
    if (m_heldMotion) {
        events.push_back(*m_heldMotion);
        m_heldMotion.reset();
    }
}

std::optional<PointerState> pointerState(Connection& connection, std::uint32_t& sequence)
{
    const xcb_query_pointer_cookie_t cookie = xcb_query_pointer(connection.get(), connection.root());
    sequence = cookie.sequence;
    auto pointer = connection.reply(xcb_query_pointer_reply, cookie);
    if (!pointer)
        return std::nullopt;
    return PointerState{pointer->root_x, pointer->root_y, pointer->mask};
}

std::optional<PointerState> pointerState(Connection& connection)
{
    auto pointer = connection.reply(xcb_query_pointer_reply, xcb_query_pointer(connection.get(), connection.root()));
    if (!pointer)
        return std::nullopt;
    return PointerState{pointer->root_x, pointer->root_y, pointer->mask};
}

} // namespace Keyloom::X11
