#include "desktop/x11/ScreenCapture.h"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <thread>

namespace Keyloom::X11 {
namespace {

struct PixelLayout
{
    bool supported = false;
    bool msbFirst = false;
};

// Only 24-bit true colour in 32-bit pixels with red in the high byte is converted; every X server a desktop runs
// on today offers it for the root.
PixelLayout rootLayout(Connection& connection)
{
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    const xcb_screen_t* screen = connection.screen();
    PixelLayout layout;
    if (screen->root_depth != 24 && screen->root_depth != 32)
        return layout;
    bool bits32 = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == screen->root_depth)
            bits32 = it.data->bits_per_pixel == 32;
    bool masks = false;
    for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem; xcb_depth_next(&depth))
        for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem; xcb_visualtype_next(&visual))
            if (visual.data->visual_id == screen->root_visual)
                masks = visual.data->red_mask == 0xFF0000 && visual.data->green_mask == 0xFF00 &&
                        visual.data->blue_mask == 0xFF;
    layout.supported = bits32 && masks;
    layout.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    return layout;
}

// 0x..RRGGBB pixels, in the server's byte order, to the bytes R, G, B, 255.
void convert(const std::uint8_t* source, std::size_t pixels, bool msbFirst, std::uint8_t* target)
{
    std::size_t i = 0;
    if (!msbFirst) {
#if defined(__x86_64__)
        // Little-endian words 0xXXRRGGBB become 0xFFBBGGRR, four at a time.
        const __m128i low = _mm_set1_epi32(0xFF), middle = _mm_set1_epi32(0xFF00);
        const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
        for (; i + 4 <= pixels; i += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * 4));
            const __m128i red = _mm_and_si128(_mm_srli_epi32(p, 16), low);
            const __m128i blue = _mm_slli_epi32(_mm_and_si128(p, low), 16);
            const __m128i q = _mm_or_si128(_mm_or_si128(red, blue), _mm_or_si128(_mm_and_si128(p, middle), alpha));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i * 4), q);
        }
#endif
        for (; i < pixels; ++i) {
            target[i * 4] = source[i * 4 + 2];
            target[i * 4 + 1] = source[i * 4 + 1];
            target[i * 4 + 2] = source[i * 4];
            target[i * 4 + 3] = 255;
        }
        return;
    }
    for (; i < pixels; ++i) {
        target[i * 4] = source[i * 4 + 1];
        target[i * 4 + 1] = source[i * 4 + 2];
        target[i * 4 + 2] = source[i * 4 + 3];
        target[i * 4 + 3] = 255;
    }
}

// One SysV segment per thread, grown on demand and reused: creating and attaching a segment costs about as much
// as the read itself. The segment is marked for removal once both sides are attached, so it cannot outlive the
// process.
class SharedSegment
{
public:
    // At thread exit only the mapping is dropped: the server forgets a segment when its client disconnects.
    ~SharedSegment() { release(nullptr); }

    // The mapped memory of at least `bytes` attached to `connection`, or null when MIT-SHM is not usable.
    std::uint8_t* attach(Connection& connection, std::size_t bytes)
    {
        if (m_memory && m_connection == connection.get() && m_size >= bytes)
            return m_memory;
        release(&connection);
        if (!connection.hasExtension(&xcb_shm_id))
            return nullptr;
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return nullptr;
        void* memory = shmat(id, nullptr, 0);
        if (memory == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        const xcb_shm_seg_t segment = xcb_generate_id(connection.get());
        const bool attached =
            connection.errorOf(xcb_shm_attach_checked(connection.get(), segment, std::uint32_t(id), 0)) == 0;
        shmctl(id, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(memory);
            return nullptr;
        }
        m_memory = static_cast<std::uint8_t*>(memory);
        m_size = bytes;
        m_segment = segment;
        m_connection = connection.get();
        return m_memory;
    }

    xcb_shm_seg_t segment() const noexcept { return m_segment; }

    // `current` is the connection in use now; the segment's own connection may have been closed since.
    void release(Connection* current)
    {
        if (!m_memory)
            return;
        if (current && !current->broken() && current->get() == m_connection)
            xcb_shm_detach(m_connection, m_segment);
        shmdt(m_memory);
        m_memory = nullptr;
        m_size = 0;
        m_connection = nullptr;
    }

private:
    std::uint8_t* m_memory = nullptr;
    std::size_t m_size = 0;
    xcb_shm_seg_t m_segment = 0;
    xcb_connection_t* m_connection = nullptr;
};

SharedSegment& threadSegment()
{
    thread_local SharedSegment segment;
    return segment;
}

// `pixels` is allocated while the server copies into the segment: touching fresh pages costs about as much as
// the copy, so the two overlap.
bool readShared(Connection& connection, int x, int y, int width, int height, bool msbFirst,
                std::vector<std::uint8_t>& pixels)
{
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    SharedSegment& shared = threadSegment();
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint8_t* memory = shared.attach(connection, bytes);
        if (!memory)
            return false;
        const auto cookie = xcb_shm_get_image(connection.get(), connection.root(), std::int16_t(x), std::int16_t(y),
                                              std::uint16_t(width), std::uint16_t(height), ~0u,
                                              XCB_IMAGE_FORMAT_Z_PIXMAP, shared.segment(), 0);
        xcb_flush(connection.get());
        pixels.resize(bytes);
        if (auto reply = connection.reply(xcb_shm_get_image_reply, cookie)) {
            convert(memory, std::size_t(width) * std::size_t(height), msbFirst, pixels.data());
            return true;
        }
        // A segment attached on an earlier connection of this thread is unknown to the server: attach anew once.
        shared.release(&connection);
    }
    return false;
}

// The child of the root that holds `window`; the window itself when it is one (or when the tree cannot be read).
xcb_window_t topLevelOf(Connection& connection, xcb_window_t window)
{
    xcb_window_t current = window;
    for (int depth = 0; depth < 16; ++depth) {
        auto tree = connection.reply(xcb_query_tree_reply, xcb_query_tree(connection.get(), current));
        if (!tree || tree->parent == XCB_WINDOW_NONE || tree->parent == tree->root)
            return current;
        current = tree->parent;
    }
    return window;
}

// `windows` (client windows) in the order their frames are stacked on the root, bottom to top.
std::vector<xcb_window_t> stackingOrder(Connection& connection, const std::vector<xcb_window_t>& windows)
{
    auto tree = connection.reply(xcb_query_tree_reply, xcb_query_tree(connection.get(), connection.root()));
    if (!tree)
        return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<std::pair<int, xcb_window_t>> placed;
    for (xcb_window_t window : windows) {
        const xcb_window_t frame = topLevelOf(connection, window);
        const auto at = std::find(children, children + count, frame);
        placed.emplace_back(int(at - children), window);
    }
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<xcb_window_t> ordered;
    for (const auto& [index, window] : placed)
        ordered.push_back(window);
    return ordered;
}

// Asks until every one of `windows` is viewable (`viewable`) or none is (`!viewable`); a window that no longer
// exists counts as not viewable. Gives up at the deadline or on a stop.
void awaitMapState(Connection& connection, const std::vector<xcb_window_t>& windows, bool viewable,
                   std::chrono::milliseconds timeout, const std::stop_token& stop)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<xcb_get_window_attributes_cookie_t> cookies(windows.size());
    while (!stop.stop_requested() && !connection.broken()) {
        for (std::size_t i = 0; i < windows.size(); ++i)
            cookies[i] = xcb_get_window_attributes(connection.get(), windows[i]);
        bool settled = true;
        for (const auto& cookie : cookies) {
            auto attributes = connection.reply(xcb_get_window_attributes_reply, cookie);
            settled = settled && (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) == viewable;
        }
        if (settled || std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

std::vector<std::uint8_t> readRootPixels(Connection& connection, int x, int y, int width, int height, bool shared)
{
    const PixelLayout layout = rootLayout(connection);
    if (!layout.supported)
        throw X11Error("The screen's pixel format is not 24-bit true colour.");
    std::vector<std::uint8_t> pixels;
    if (shared && readShared(connection, x, y, width, height, layout.msbFirst, pixels))
        return pixels;
    pixels.resize(std::size_t(width) * std::size_t(height) * 4);

    // GetImage replies are limited by the maximum request length only in the request direction, but a reply
    // longer than 4 GiB words cannot be framed, so read in bands of rows.
    const int bandRows = std::max(1, int(16'777'216 / (std::int64_t(width) * 4)));
    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        std::uint8_t error = 0;
        const auto cookie =
            xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, connection.root(), std::int16_t(x),
                          std::int16_t(y + top), std::uint16_t(width), std::uint16_t(rows), ~0u);
        auto reply = connection.reply(xcb_get_image_reply, cookie, &error);
        if (!reply || xcb_get_image_data_length(reply.get()) < width * rows * 4)
            throw X11Error("Reading the screen failed (X error " + std::to_string(error) + ")", error);
        convert(xcb_get_image_data(reply.get()), std::size_t(width) * std::size_t(rows), layout.msbFirst,
                pixels.data() + std::size_t(top) * std::size_t(width) * 4);
    }
    return pixels;
}

HiddenWindows::HiddenWindows(Connection& connection, const std::vector<std::uint32_t>& windows, Rect region,
                             std::stop_token stop)
    : m_connection(connection), m_stop(std::move(stop))
{
    xcb_connection_t* c = connection.get();
    struct Pending
    {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_property_cookie_t extents;
        xcb_get_property_cookie_t timeWindow;
        xcb_get_property_cookie_t state;
    };
    const xcb_atom_t timeWindowAtom = connection.atom("_NET_WM_USER_TIME_WINDOW");
    const auto activeCookie =
        xcb_get_property(c, 0, connection.root(), connection.atoms()._NET_ACTIVE_WINDOW, XCB_ATOM_WINDOW, 0, 1);
    std::vector<Pending> pending;
    for (std::uint32_t window : windows)
        pending.push_back(
            {window, xcb_get_window_attributes(c, window), xcb_get_geometry(c, window),
             xcb_translate_coordinates(c, window, connection.root(), 0, 0),
             xcb_get_property(c, 0, window, connection.atoms()._NET_FRAME_EXTENTS, XCB_ATOM_CARDINAL, 0, 4),
             xcb_get_property(c, 0, window, timeWindowAtom, XCB_ATOM_WINDOW, 0, 1),
             xcb_get_property(c, 0, window, connection.atoms().WM_STATE, connection.atoms().WM_STATE, 0, 2)});
    if (auto active = connection.reply(xcb_get_property_reply, activeCookie);
        active && active->format == 32 && xcb_get_property_value_length(active.get()) == 4)
        m_active = *static_cast<const xcb_window_t*>(xcb_get_property_value(active.get()));
    std::vector<xcb_window_t> viewable;
    for (const Pending& p : pending) {
        auto attributes = connection.reply(xcb_get_window_attributes_reply, p.attributes);
        auto geometry = connection.reply(xcb_get_geometry_reply, p.geometry);
        auto origin = connection.reply(xcb_translate_coordinates_reply, p.origin);
        auto extents = connection.reply(xcb_get_property_reply, p.extents);
        auto timeWindow = connection.reply(xcb_get_property_reply, p.timeWindow);
        auto state = connection.reply(xcb_get_property_reply, p.state);
        if (!attributes || !geometry || !origin || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        // Only a window the window manager manages (it sets WM_STATE) is placed and stacked by it; the tray
        // icon, embedded in another program's tray, is not.
        const bool managed = state && xcb_get_property_value_length(state.get()) > 0;
        if (managed)
            viewable.push_back(p.window);
        // The frame the window manager drew around the window goes away with it: count it in.
        std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
        if (extents && extents->format == 32 && xcb_get_property_value_length(extents.get()) == 16) {
            const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(extents.get()));
            left = values[0], right = values[1], top = values[2], bottom = values[3];
        }
        const double x0 = double(origin->dst_x) - left, y0 = double(origin->dst_y) - top;
        const double x1 = double(origin->dst_x) + geometry->width + geometry->border_width * 2 + right;
        const double y1 = double(origin->dst_y) + geometry->height + geometry->border_width * 2 + bottom;
        if (x0 < region.x + region.width && region.x < x1 && y0 < region.y + region.height && region.y < y1) {
            // Toolkits may keep the window's user time on a separate window that it names.
            xcb_window_t times = p.window;
            if (timeWindow && timeWindow->format == 32 && xcb_get_property_value_length(timeWindow.get()) == 4)
                times = *static_cast<const xcb_window_t*>(xcb_get_property_value(timeWindow.get()));
            m_hidden.push_back(
                {p.window, times, topLevelOf(connection, p.window), origin->dst_x, origin->dst_y, managed});
        }
    }
    if (m_hidden.empty())
        return;
    m_stacked = stackingOrder(connection, viewable);
    const auto lowest = std::find_if(m_stacked.begin(), m_stacked.end(), [this](xcb_window_t window) {
        return std::any_of(m_hidden.begin(), m_hidden.end(), [window](const Hidden& h) { return h.window == window; });
    });
    m_stacked.erase(m_stacked.begin(), lowest);
    std::vector<xcb_window_t> frames;
    for (const Hidden& hidden : m_hidden) {
        xcb_unmap_window(c, hidden.window);
        frames.push_back(hidden.frame);
    }
    // The client window goes at once; its frame, and what it still shows of the window, stays until the window
    // manager has handled the unmap.
    awaitMapState(connection, frames, false, windowManagerTime, m_stop);
}

HiddenWindows::~HiddenWindows()
{
    if (m_hidden.empty() || m_connection.broken())
        return;
    // Mapped again, a window would take the focus from whatever the person (or the macro) is working in: a user
    // time of 0 asks the window manager not to focus it (the toolkit sets a new one when it next shows the window
    // or gets input). The window that was active before has its user time removed, so that it is focused again.
    const xcb_atom_t userTime = m_connection.atom("_NET_WM_USER_TIME");
    const std::uint32_t never = 0;
    for (const Hidden& hidden : m_hidden) {
        if (hidden.window == m_active)
            xcb_delete_property(m_connection.get(), hidden.timeWindow, userTime);
        else
            xcb_change_property(m_connection.get(), XCB_PROP_MODE_REPLACE, hidden.timeWindow, userTime,
                                XCB_ATOM_CARDINAL, 32, 1, &never);
        xcb_map_window(m_connection.get(), hidden.window);
    }
    std::vector<xcb_window_t> windows;
    for (const Hidden& hidden : m_hidden)
        windows.push_back(hidden.window);
    awaitMapState(m_connection, windows, true, windowManagerTime, m_stop);
    restorePlaces();
}

void HiddenWindows::restorePlaces()
{
    xcb_connection_t* c = m_connection.get();
    const auto misplaced = [&] {
        std::vector<xcb_translate_coordinates_cookie_t> cookies;
        for (const Hidden& hidden : m_hidden)
            cookies.push_back(xcb_translate_coordinates(c, hidden.window, m_connection.root(), 0, 0));
        std::vector<const Hidden*> out;
        for (std::size_t i = 0; i < m_hidden.size(); ++i) {
            auto origin = m_connection.reply(xcb_translate_coordinates_reply, cookies[i]);
            if (m_hidden[i].managed && origin && (origin->dst_x != m_hidden[i].x || origin->dst_y != m_hidden[i].y))
                out.push_back(&m_hidden[i]);
        }
        return out;
    };
    // Asked of the window manager with static gravity, so that the corner named is the window's own whatever
    // frame it draws; without a window manager nothing has moved.
    const xcb_atom_t moveResize = m_connection.atom("_NET_MOVERESIZE_WINDOW");
    constexpr std::uint32_t staticGravity = 10, setX = 1u << 8, setY = 1u << 9, fromApplication = 1u << 12;
    for (const Hidden* hidden : misplaced()) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = hidden->window;
        message.type = moveResize;
        message.data.data32[0] = staticGravity | setX | setY | fromApplication;
        message.data.data32[1] = std::uint32_t(std::int32_t(hidden->x));
        message.data.data32[2] = std::uint32_t(std::int32_t(hidden->y));
        xcb_send_event(c, 0, m_connection.root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
    }
    // Raised bottom to top, each ends above the one before: the order among the program's windows is as it was.
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    for (xcb_window_t window : m_stacked)
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(c);
    const auto deadline = std::chrono::steady_clock::now() + windowManagerTime;
    while (!m_stop.stop_requested() && !m_connection.broken() && std::chrono::steady_clock::now() < deadline) {
        if (misplaced().empty() && stackingOrder(m_connection, m_stacked) == m_stacked)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace Keyloom::X11
