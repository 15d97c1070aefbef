// Run inside scripts/x11-session: window lookups need a window manager's client list.

#include "bench/Timing.h"
#include "desktop/Displays.h"
#include "desktop/Windows.h"
#include "desktop/x11/Connection.h"
#include "desktop/x11/ThreadConnection.h"

#include <xcb/randr.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace Keyloom {
namespace {

std::size_t clientCount(X11::Connection& connection)
{
    auto list = connection.reply(xcb_get_property_reply,
                                 xcb_get_property(connection.get(), 0, connection.root(),
                                                  connection.atoms()._NET_CLIENT_LIST, XCB_ATOM_WINDOW, 0, 4096));
    return list ? static_cast<std::size_t>(xcb_get_property_value_length(list.get()) / 4) : 0;
}

// Fifty titled, classed client windows of fifty "applications", mapped and managed by the window manager.
class ClientWindows
{
public:
    explicit ClientWindows(int count)
    {
        xcb_connection_t* c = m_connection.get();
        const std::size_t before = clientCount(m_connection);
        for (int i = 0; i < count; ++i) {
            xcb_window_t window = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, window, m_connection.root(), static_cast<std::int16_t>(20 * i),
                              static_cast<std::int16_t>(10 * i), 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              m_connection.screen()->root_visual, 0, nullptr);
            const std::string title = "Bench window " + std::to_string(i) + " of the lookup benchmark";
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, m_connection.atoms()._NET_WM_NAME,
                                m_connection.atoms().UTF8_STRING, 8, static_cast<std::uint32_t>(title.size()),
                                title.data());
            const std::string classes = std::string("bench") + '\0' + "org.example.Bench" + std::to_string(i) + '\0';
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                static_cast<std::uint32_t>(classes.size()), classes.data());
            const std::uint32_t pid = 4200000 + static_cast<std::uint32_t>(i);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, m_connection.atoms()._NET_WM_PID, XCB_ATOM_CARDINAL,
                                32, 1, &pid);
            xcb_map_window(c, window);
            m_windows.push_back(window);
        }
        m_connection.flush();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (clientCount(m_connection) < before + m_windows.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~ClientWindows()
    {
        for (xcb_window_t window : m_windows)
            xcb_destroy_window(m_connection.get(), window);
        m_connection.sync();
    }

private:
    X11::Connection m_connection;
    std::vector<xcb_window_t> m_windows;
};

// Baseline: the least an EWMH walk does, the client list and one property of each window, batched.
void clientListBaseline(X11::Connection& connection)
{
    auto list = connection.reply(xcb_get_property_reply,
                                 xcb_get_property(connection.get(), 0, connection.root(),
                                                  connection.atoms()._NET_CLIENT_LIST, XCB_ATOM_WINDOW, 0, 4096));
    if (!list)
        return;
    auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    const int count = xcb_get_property_value_length(list.get()) / 4;
    std::vector<xcb_get_property_cookie_t> cookies;
    for (int i = 0; i < count; ++i)
        cookies.push_back(xcb_get_property(connection.get(), 0, windows[i], connection.atoms()._NET_WM_NAME,
                                           connection.atoms().UTF8_STRING, 0, 1024));
    for (auto cookie : cookies)
        benchmark::DoNotOptimize(connection.reply(xcb_get_property_reply, cookie));
}

// The title of the last window: every window is read before the match.
void WindowsFindAmong50(benchmark::State& state)
{
    ClientWindows windows(50);
    X11::Connection& connection = X11::threadConnection();
    Bench::interleave(
        state, [] { benchmark::DoNotOptimize(Windows::find("bench WINDOW 49 of")); },
        [&] { clientListBaseline(connection); })
        .report(state, "ratio");
    state.counters["target_ms"] = 5;
}
BENCHMARK(WindowsFindAmong50)->Unit(benchmark::kMillisecond)->UseManualTime();

// Baseline: one RandR monitor query round trip.
void DisplaySnapshots(benchmark::State& state)
{
    X11::Connection& connection = X11::threadConnection();
    Bench::interleave(
        state, [] { benchmark::DoNotOptimize(Displays::current()); },
        [&] {
            benchmark::DoNotOptimize(connection.reply(xcb_randr_get_monitors_reply,
                                                      xcb_randr_get_monitors(connection.get(), connection.root(), 1)));
        })
        .report(state, "ratio");
    state.counters["target_ms"] = 2;
}
BENCHMARK(DisplaySnapshots)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
} // namespace Keyloom
