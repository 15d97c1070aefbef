#include "desktop/x11/DisplayQueries.h"

#include "desktop/x11/XkbProtocol.h"

#include <xcb/randr.h>

#include <QByteArray>
#include <QUuid>

#include <algorithm>
#include <optional>

namespace Keyloom::X11 {

namespace {

// The namespace of Keyloom's EDID-based display ids; fixed so an id stays the same across runs and machines.
const QUuid edidNamespace(QStringLiteral("{5b0f6a2e-8d41-4c7a-9e36-1f2d7c84a0b9}"));

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

} // namespace

std::string edidDisplayId(std::span<const std::uint8_t> edid)
{
    const QByteArray bytes(reinterpret_cast<const char*>(edid.data()), static_cast<qsizetype>(edid.size()));
    return QUuid::createUuidV5(edidNamespace, bytes).toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::vector<DisplaySnapshot> displaySnapshots(Connection& connection)
{
    xcb_connection_t* c = connection.get();
    if (!connection.hasExtension(&xcb_randr_id))
        return {};
    auto versionCookie = xcb_randr_query_version(c, 1, 5);
    auto monitorsCookie = xcb_randr_get_monitors(c, connection.root(), 1);
    auto version = connection.reply(xcb_randr_query_version_reply, versionCookie);
    auto monitors = connection.reply(xcb_randr_get_monitors_reply, monitorsCookie);
    if (!version || !monitors || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 5))
        return {};

    struct Pending
    {
        DisplaySnapshot snapshot;
        xcb_get_atom_name_cookie_t name;
        std::vector<xcb_randr_get_output_property_cookie_t> edids;
    };
    std::vector<Pending> pending;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* monitor = it.data;
        Pending entry;
        entry.snapshot = {"",
                          static_cast<double>(monitor->x),
                          static_cast<double>(monitor->y),
                          static_cast<double>(monitor->width),
                          static_cast<double>(monitor->height),
                          1.0};
        entry.name = xcb_get_atom_name(c, monitor->name);
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(monitor);
        const int count = xcb_randr_monitor_info_outputs_length(monitor);
        if (connection.atoms().EDID != XCB_ATOM_NONE) {
            for (int i = 0; i < count; ++i)
                entry.edids.push_back(
                    xcb_randr_get_output_property(c, outputs[i], connection.atoms().EDID, XCB_ATOM_ANY, 0, 256, 0, 0));
        }
        pending.push_back(std::move(entry));
    }

    std::vector<DisplaySnapshot> snapshots;
    snapshots.reserve(pending.size());
    for (Pending& entry : pending) {
        std::optional<std::string> edidId;
        for (auto cookie : entry.edids) {
            auto edid = connection.reply(xcb_randr_get_output_property_reply, cookie);
            if (edidId || !edid || edid->format != 8 || edid->num_items == 0)
                continue;
            const std::uint8_t* data = xcb_randr_get_output_property_data(edid.get());
            edidId = edidDisplayId({data, edid->num_items});
        }
        auto name = connection.reply(xcb_get_atom_name_reply, entry.name);
        if (edidId)
            entry.snapshot.id = *edidId;
        else if (name)
            entry.snapshot.id.assign(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
        snapshots.push_back(std::move(entry.snapshot));
    }
    std::stable_sort(snapshots.begin(), snapshots.end(),
                     [](const DisplaySnapshot& a, const DisplaySnapshot& b) { return a.id < b.id; });
    return snapshots;
}

DisplayLayout::DisplayLayout(Connection& connection) : m_connection(connection)
{
    xcb_connection_t* c = connection.get();
    // Without a version of 1.2 or later the server sends none of the CRTC and output notifications.
    if (connection.hasExtension(&xcb_randr_id)) {
        auto version = connection.reply(xcb_randr_query_version_reply, xcb_randr_query_version(c, 1, 5));
        m_randr = version != nullptr;
        m_randrEvents = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
    }
    if (m_randr)
        xcb_randr_select_input(c, connection.root(),
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_PROPERTY |
                                   XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, connection.root(), XCB_CW_EVENT_MASK, &mask);
    connection.sync();
}

bool DisplayLayout::notice(const xcb_generic_event_t* event)
{
    const std::uint8_t type = event->response_type & 0x7f;
    bool change = false;
    if (type == XCB_CONFIGURE_NOTIFY) {
        change = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window == m_connection.root();
    } else if (m_randr && type == m_randrEvents + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
        change = true;
    } else if (m_randr && type == m_randrEvents + XCB_RANDR_NOTIFY) {
        auto* notify = reinterpret_cast<const xcb_randr_notify_event_t*>(event);
        // Of the outputs' properties only the EDID names a display; backlight and the like change often.
        change = notify->subCode != XCB_RANDR_NOTIFY_OUTPUT_PROPERTY || notify->u.op.atom == m_connection.atoms().EDID;
    }
    m_stale = m_stale || change;
    return change;
}

const std::vector<DisplaySnapshot>& DisplayLayout::snapshots()
{
    if (m_stale) {
        try {
            m_snapshots = displaySnapshots(m_connection);
            m_stale = false;
        } catch (const X11Error&) {
            m_snapshots.clear();
        }
    }
    return m_snapshots;
}

bool DisplayLayout::contains(Point point)
{
    for (const DisplaySnapshot& display : snapshots()) {
        if (Rect{display.x, display.y, display.width, display.height}.contains(point))
            return true;
    }
    return false;
}

std::string layoutIdFromRulesNames(std::string_view rulesNames, unsigned group)
{
    if (rulesNames.empty())
        return "";
    std::vector<std::string_view> fields = split(rulesNames, '\0');
    fields.resize(std::max<std::size_t>(fields.size(), 4));
    auto pick = [group](std::string_view list) {
        std::vector<std::string_view> entries = split(list, ',');
        return group < entries.size() ? std::string(entries[group]) : std::string();
    };
    return std::string(fields[0]) + "/" + std::string(fields[1]) + "/" + pick(fields[2]) + "/" + pick(fields[3]);
}

std::string keyboardLayoutId(Connection& connection)
{
    xcb_connection_t* c = connection.get();
    if (connection.atoms()._XKB_RULES_NAMES == XCB_ATOM_NONE)
        return "";
    auto rulesCookie =
        xcb_get_property(c, 0, connection.root(), connection.atoms()._XKB_RULES_NAMES, XCB_ATOM_STRING, 0, 1024);
    unsigned group = 0;
    if (connection.hasExtension(&xcb_xkb_id)) {
        auto useCookie = xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION);
        auto stateCookie = xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD);
        auto use = connection.reply(xcb_xkb_use_extension_reply, useCookie);
        auto state = connection.reply(xcb_xkb_get_state_reply, stateCookie);
        if (use && use->supported && state)
            group = state->group;
    }
    auto rules = connection.reply(xcb_get_property_reply, rulesCookie);
    if (!rules || rules->format != 8)
        return "";
    std::string_view value(static_cast<const char*>(xcb_get_property_value(rules.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(rules.get())));
    // The value ends with the options' terminating NUL.
    if (!value.empty() && value.back() == '\0')
        value.remove_suffix(1);
    return layoutIdFromRulesNames(value, group);
}

std::optional<Point> pointerPosition(Connection& connection)
{
    auto reply = connection.reply(xcb_query_pointer_reply, xcb_query_pointer(connection.get(), connection.root()));
    if (!reply || !reply->same_screen) {
        return std::nullopt;
    }
    return Point{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

} // namespace Keyloom::X11
