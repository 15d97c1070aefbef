#pragma once

// Input injected through XTest on a chosen X display. On the outer test display (KEYLOOM_TEST_OUTER_DISPLAY)
// it reaches the desktop under test as hardware input, the way a person's hands would; on the inner display
// ($DISPLAY) it is XTEST-sourced, like the program's own playback.

#include "desktop/x11/Connection.h"
#include "desktop/x11/Keys.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace Keyloom::Test {

// The macOS virtual key codes the tests press.
namespace MacKey {
inline constexpr std::uint16_t aKey = 0;
inline constexpr std::uint16_t bKey = 11;
inline constexpr std::uint16_t periodKey = 47;
inline constexpr std::uint16_t escapeKey = 53;
inline constexpr std::uint16_t commandKey = 55;
inline constexpr std::uint16_t shiftKey = 56;
inline constexpr std::uint16_t capsLockKey = 57;
inline constexpr std::uint16_t optionKey = 58;
inline constexpr std::uint16_t controlKey = 59;
inline constexpr std::uint16_t numLockKey = 71;
} // namespace MacKey

class FakeInput
{
public:
    // Throws X11Error when the display cannot be opened or has no XTEST.
    explicit FakeInput(const std::string& display);
    // The outer display of scripts/x11-session; throws std::runtime_error when the variable is not set.
    static FakeInput person();

    // Each call is sent and processed by the server before it returns (a round trip).
    void move(int x, int y);
    // X button numbers: 1 left, 2 middle, 3 right, 4–7 wheel, 8 and 9 back and forward.
    void button(int xButton, bool press);
    void click(int xButton);
    // macOS virtual key codes, through the display's own keymap.
    void key(std::uint16_t macKeyCode, bool press);
    void tap(std::uint16_t macKeyCode);
    // An X key by its keycode, for keys that have no macOS code.
    void xKey(xcb_keycode_t keycode, bool press);

    X11::Connection& connection() { return m_connection; }

private:
    void send(std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0);

    X11::Connection m_connection;
    X11::KeyTable m_keys;
};

// Lets time pass on the calling thread while the Qt event loop of this thread runs.
void pumpEvents(std::chrono::milliseconds duration);

// Runs the Qt event loop of this thread until `done()` holds or `timeout` passes; returns whether it held.
// `done` may act (try to start something): it is not called again once it has held.
template <typename Predicate>
bool pumpUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(3))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pumpEvents(std::chrono::milliseconds(5));
    }
    return true;
}

// The process's Qt application (a QGuiApplication on $DISPLAY), created on first use on the calling thread,
// which must then be the main thread for the rest of the process.
void ensureQtApplication();

} // namespace Keyloom::Test
