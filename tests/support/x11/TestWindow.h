#pragma once

// A plain xcb top-level window for desktop tests: titles, class, position, mapped and managed on request.
// It has its own connection, so a test can hold several and read their events independently.

#include "desktop/x11/Connection.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Keyloom::Test {

struct TestWindowOptions
{
    // Set as _NET_WM_NAME (UTF-8) when present.
    std::optional<std::string> netWmName = "Keyloom test window";
    // Set as WM_NAME (Latin-1 STRING) when present.
    std::optional<std::string> wmName;
    // WM_CLASS instance and class; the class is what window targets match as the application id.
    std::string instanceName = "keyloom-test";
    std::string className = "KeyloomTest";
    // _NET_WM_PID; this process's id when not given (so the window counts as the program's own); 0 sets none.
    std::optional<std::uint32_t> pid;
    // _NET_WM_WINDOW_TYPE atom names, e.g. "_NET_WM_WINDOW_TYPE_UTILITY"; none set when empty.
    std::vector<std::string> windowTypes;
    // _NET_WM_STATE atom names set before mapping, e.g. "_NET_WM_STATE_SKIP_TASKBAR".
    std::vector<std::string> states;
    // Requested position and size (USPosition/USSize, so the window manager keeps them).
    int x = 100;
    int y = 100;
    int width = 320;
    int height = 200;
    // Events the window listens to (the synthesis tests add key and button masks).
    std::uint32_t eventMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    bool map = true;
};

class TestWindow
{
public:
    // An empty display name means $DISPLAY. Throws X11Error, or std::runtime_error when mapping times out.
    explicit TestWindow(TestWindowOptions options = {}, const std::string& display = {});
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    xcb_window_t id() const noexcept { return m_window; }
    X11::Connection& connection() noexcept { return m_connection; }
    const TestWindowOptions& options() const noexcept { return m_options; }

    // Maps and waits until the window is viewable and, when a window manager runs, listed in
    // _NET_CLIENT_LIST with its frame extents set. The window manager may be slow to answer on a loaded machine
    // (a keymap change makes it grab every key again), hence the generous limit.
    void map(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void unmap();
    // The top-left corner of the window's inside in root pixels.
    std::pair<int, int> rootOrigin();
    // Gives the window the keyboard focus directly, without asking the window manager.
    void focus();
    void setNetWmName(const std::string& title);
    void setWmName(const std::string& title);
    void setStringProperty(const std::string& property, const std::string& value);

private:
    bool viewable();
    bool managed();

    X11::Connection m_connection;
    TestWindowOptions m_options;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

} // namespace Keyloom::Test
