#include "desktop/x11/RawKeys.h"

#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace Keyloom::X11 {

RawKeys::RawKeys(Connection& connection, KeyTable& keys) : m_connection(connection), m_keys(keys)
{
    if (!connection.hasExtension(&xcb_input_id))
        throw X11Error("The X server has no XInput extension");
    auto version =
        connection.reply(xcb_input_xi_query_version_reply, xcb_input_xi_query_version(connection.get(), 2, 2));
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2))
        throw X11Error("The X server has no XInput 2.2");
    m_opcode = xcb_get_extension_data(connection.get(), &xcb_input_id)->major_opcode;

    struct
    {
        xcb_input_event_mask_t header;
        std::uint32_t mask;
    } masks[2];
    masks[0].header = {XCB_INPUT_DEVICE_ALL_MASTER, 1};
    masks[0].mask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS;
    masks[1].header = {XCB_INPUT_DEVICE_ALL, 1};
    masks[1].mask = XCB_INPUT_XI_EVENT_MASK_HIERARCHY;
    static_assert(sizeof(masks[0]) == sizeof(xcb_input_event_mask_t) + sizeof(std::uint32_t));
    connection.check(xcb_input_xi_select_events_checked(connection.get(), connection.root(), 2, &masks[0].header),
                     "Selecting raw key presses");
    keys.selectKeymapEvents();
    learnXTestDevices();
}

// XTest's slave devices: "Virtual core XTEST pointer/keyboard", marked by the "XTEST Device" property. Their
// ids differ between servers and change when devices come and go.
void RawKeys::learnXTestDevices()
{
    m_xtest.clear();
    auto devices = m_connection.reply(xcb_input_xi_query_device_reply,
                                      xcb_input_xi_query_device(m_connection.get(), XCB_INPUT_DEVICE_ALL));
    if (!devices)
        return;
    const xcb_atom_t marker = m_connection.atom("XTEST Device");
    std::vector<std::pair<std::uint16_t, xcb_input_xi_get_property_cookie_t>> probes;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem;
         xcb_input_xi_device_info_next(&it)) {
        const xcb_input_xi_device_info_t* info = it.data;
        if (info->type != XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD && info->type != XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER &&
            info->type != XCB_INPUT_DEVICE_TYPE_FLOATING_SLAVE)
            continue;
        const std::string_view name(xcb_input_xi_device_info_name(info),
                                    static_cast<std::size_t>(xcb_input_xi_device_info_name_length(info)));
        if (name.find("XTEST") != std::string_view::npos) {
            m_xtest.push_back(info->deviceid);
            continue;
        }
        probes.emplace_back(info->deviceid, xcb_input_xi_get_property(m_connection.get(), info->deviceid, 0, marker,
                                                                      XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
    }
    for (auto& [id, cookie] : probes) {
        auto property = m_connection.reply(xcb_input_xi_get_property_reply, cookie);
        if (property && property->type != XCB_ATOM_NONE)
            m_xtest.push_back(id);
    }
}

bool RawKeys::read(std::vector<xcb_keycode_t>& presses)
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection.get())) {
        const std::unique_ptr<xcb_generic_event_t, FreeDeleter> owned(event);
        if (m_keys.isKeymapChange(event)) {
            try {
                m_keys.reload();
            } catch (const X11Error&) {
                // The previous table stays.
            }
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
        if (generic->event_type != XCB_INPUT_RAW_KEY_PRESS)
            continue;
        auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
        if (std::find(m_xtest.begin(), m_xtest.end(), raw->sourceid) != m_xtest.end())
            continue;
        if (raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT)
            continue;
        presses.push_back(static_cast<xcb_keycode_t>(raw->detail));
    }
    return !m_connection.broken();
}

} // namespace Keyloom::X11
