#pragma once

// What a TestWindow receives, as an independent observer of synthesised input: pointer motion, buttons and keys
// with their modifier state and key symbols, and the text those keys type. It also paints known pixels into the
// window and keeps them painted across exposures. Events are read on a thread of its own from the window's
// connection; the accessors may be called from any thread.

#include "tests/support/x11/TestWindow.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Keyloom::Test {

struct LoggedEvent
{
    enum class Type { Motion, ButtonPress, ButtonRelease, KeyPress, KeyRelease };
    Type type = Type::Motion;
    int x = 0; // window-relative
    int y = 0;
    int rootX = 0;
    int rootY = 0;
    std::uint32_t detail = 0; // button number or keycode
    std::uint16_t state = 0;  // modifier and button mask before the event
    std::uint32_t keysym = 0; // key events: the keysym the key had when it arrived (Shift respected)
    std::uint32_t serverTime = 0;
    std::int64_t receivedNs = 0; // boot clock, when this log read it
};

// The options a window needs to receive everything the log records.
TestWindowOptions inputWindowOptions(TestWindowOptions options = {});

class InputLog
{
public:
    // The window must have been made with `inputWindowOptions`. Starts reading at once.
    explicit InputLog(TestWindow& window);
    ~InputLog();
    InputLog(const InputLog&) = delete;
    InputLog& operator=(const InputLog&) = delete;

    std::vector<LoggedEvent> events() const;
    std::vector<LoggedEvent> events(LoggedEvent::Type type) const;
    // The UTF-8 text of the key presses so far (carriage return as "\n").
    std::string typed() const;
    void clear();

    // Waits until `done` holds for the events so far; false on time-out (generous: the window manager may hold
    // input back for seconds on a loaded machine).
    bool waitFor(const std::function<bool(const std::vector<LoggedEvent>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Waits until the typed text equals `text`.
    bool waitForTyped(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Waits until at least `count` events of `type` arrived.
    bool waitForCount(LoggedEvent::Type type, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Paints a rectangle in window coordinates with 0xRRGGBB and keeps it painted; returns once it is on screen.
    void fill(int x, int y, int width, int height, std::uint32_t rgb);

private:
    void run();
    void handle(xcb_generic_event_t* event);
    void readMapping();
    void repaint();

    TestWindow& m_window;
    xcb_gcontext_t m_gc = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    std::mutex m_paintMutex;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<LoggedEvent> m_events;
    std::string m_typed;
    struct Fill
    {
        int x, y, width, height;
        std::uint32_t rgb;
    };
    std::vector<Fill> m_fills;

    // The core keyboard mapping as of the last mapping notification (read on the event thread only).
    std::uint8_t m_firstKeycode = 0;
    int m_perKeycode = 0;
    std::vector<std::uint32_t> m_keysyms;
};

// Keys and buttons the server reports held: xcb_query_keymap and the pointer's button mask.
struct HeldInput
{
    std::vector<std::uint8_t> keycodes;
    std::uint16_t buttonMask = 0;
    bool empty() const { return keycodes.empty() && buttonMask == 0; }
    std::string describe() const;
};
HeldInput heldInput(X11::Connection& connection);

// The mapping of every slave keyboard, for before/after comparisons: each table is preceded by the device's id and
// its keysyms per keycode. The core mapping would not do: the server copies it from the keyboard used last, and
// keyboards differ (Xephyr's has wider rows than the XTEST keyboard), so it would change with whether the person or
// the program typed last.
std::vector<std::uint32_t> keyboardMapping(X11::Connection& connection);

} // namespace Keyloom::Test
