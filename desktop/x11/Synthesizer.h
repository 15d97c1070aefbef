#pragma once

// Synthesised input through XTest on a connection of its own, with the held-input bookkeeping of playback:
// which macOS key codes and which buttons its own events hold down, so that all of them can be let go.
// Owned by NativeAutomation and used only under its lock. Each operation sends its requests before it returns but
// waits for the server only where it needs an answer; `settle` waits until the server has processed everything
// sent, for whoever is about to wait or to look at the desktop through another connection.
// The connection hears of keymap, layout, group and display layout changes: every operation reads what has
// arrived (without a round trip) before it acts, and Type text does so before every stroke.
// The constructor throws X11Error when the display cannot be opened; `usable()` is false without XTEST.

#include "core/Models.h"
#include "desktop/Geometry.h"
#include "desktop/x11/Connection.h"
#include "desktop/x11/DisplayQueries.h"
#include "desktop/x11/Keys.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace Keyloom::X11 {

class KeyboardMapping;

// Number of wheel clicks and their X buttons for a Scroll step (vertical positive = 4, horizontal positive = 6;
// pixel amounts one click per 40 pixels), each rounded half away from zero.
// With a remainder, pixel amounts add the pixels left over by earlier steps and leave theirs for the next.
struct WheelClicks
{
    std::int64_t vertical = 0;
    std::int64_t horizontal = 0;
};
struct WheelRemainder
{
    std::int64_t verticalPixels = 0;
    std::int64_t horizontalPixels = 0;
};
WheelClicks wheelClicks(const MacroStep& step, WheelRemainder* remainder = nullptr);

class Synthesizer
{
public:
    explicit Synthesizer(const std::string& displayName = {});
    ~Synthesizer();
    Synthesizer(const Synthesizer&) = delete;
    Synthesizer& operator=(const Synthesizer&) = delete;

    // The connection is alive and the server offers XTEST (the Accessibility counterpart).
    bool usable() const;
    Connection& connection() noexcept { return m_connection; }

    // Move mouse, Mouse down, Mouse up and Scroll at (x, y) in root pixels. `checkStop` runs between batches of
    // wheel clicks (may throw), so a huge scroll ends promptly.
    void mouse(const MacroStep& step, int x, int y, const std::function<void()>& checkStop = {});
    // Key down and Key up. Every Key down gives one character, `keyRepeat` or not: a key that is down already is
    // let go and pressed again, and the server's own autorepeat is off for the keys this object holds.
    // Keypad digits and the decimal point give their characters whatever the Num Lock state.
    void key(const MacroStep& step);
    // Types one Unicode scalar after another, each without the modifiers held by Key down steps (they are let go
    // around each stroke and pressed again after it); `beforeScalar` runs before each one (stop and pause checks, may
    // throw) and `afterScalar` after each one (pacing, may throw). Scalars the keyboard lacks are bound to spare
    // keycodes for the time they are needed; the keymap is restored before this returns or throws.
    void type(std::u32string_view scalars, const std::function<void()>& beforeScalar,
              const std::function<void()>& afterScalar);

    // Secure Input for playback: another client holds the keyboard and nothing harmless explains it. A popup
    // menu or combo list explains a grab, as does one of this process's hot keys (`ownKeyGrabs` of them are
    // down) and a grab that a Key down of this object started (a window manager's shortcut, such as Alt+Tab)
    // while this object still holds keys. An active screen saver is always Secure Input.
    bool secureInput(int ownKeyGrabs);

    // Key-ups for every held key, button-ups at the pointer for every held button; both sets emptied, the keys'
    // autorepeat and Num Lock as they were, scroll remainders dropped. When this object's connection broke, all of
    // that goes through a new connection to the same display.
    void releaseAll() noexcept;

    // Waits until the server has processed every request sent so far; throws X11Error when the connection broke.
    void sync();
    // The same, never throwing (a broken connection fails the next input step). The notifications the server sent
    // before it are then queued here and read by the next operation.
    void settle() noexcept;

    // True when the point lies on a display of the current layout (half-open bounds), as this connection has
    // heard of it.
    bool onDisplay(Point point);

private:
    friend class TransientModifiers;

    // Reads the notifications that have arrived: a display layout change is noted, a keymap change marks the key
    // table for reloading. True when the keymap or the keyboard's group changed since the last call.
    bool readNotifications();
    // Sends what is queued without waiting; throws X11Error when the connection broke.
    void send();
    // readNotifications, then reloads the key table when the keymap changed (other clients, layout switches).
    void refreshKeys();
    bool ownSpareChange(const xcb_generic_event_t* event) const;
    std::uint64_t heldFlags(std::optional<std::int64_t> excluding) const;
    void fakeKey(xcb_keycode_t keycode, bool press);
    void fakeButton(std::uint8_t button, bool press);
    void fakeMotion(int x, int y);
    void clickRepeats(MouseButton button, std::int64_t clickCount, int x, int y);
    void scroll(const MacroStep& step, const std::function<void()>& checkStop);
    void pressHeld(xcb_keycode_t keycode);
    void releaseHeld(xcb_keycode_t keycode, std::int64_t macKey);
    void lockModifier(std::uint8_t mask, bool locked);
    void lockNumLock(bool locked);
    std::uint8_t lockedModifiers();

    Connection m_connection;
    DisplayLayout m_displays;
    std::unique_ptr<KeyTable> m_keyTable;
    bool m_keymapChanged = false;
    bool m_xtest = false;
    std::set<std::int64_t> m_keys;
    std::set<MouseButton> m_buttons;
    // Keys whose server autorepeat this object turned off while it holds them.
    std::set<xcb_keycode_t> m_repeatOff;
    // Num Lock was locked here for held keypad keys and is unlocked when the last of them goes up.
    bool m_numLockLocked = false;
    // The last Secure Input probe found the keyboard free; a grab found right after this object's next key press
    // is that press's (a window manager's shortcut), trusted until the keyboard is free again.
    bool m_keyboardFree = true;
    bool m_grabFromOwnPress = false;
    WheelRemainder m_wheel;
    // The mapping Type text last read: its spare keycodes' notifications are our own.
    std::unique_ptr<KeyboardMapping> m_lastMapping;

    // The presses of the current run of clicks, so that a Mouse down carrying a click count of n arrives as
    // the n-th press: X clients count clicks by repeated presses, not by a field of the event.
    struct ClickRun
    {
        std::optional<MouseButton> button;
        int x = 0;
        int y = 0;
        std::int64_t presses = 0;
        std::int64_t atNs = 0;
    } m_clickRun;
};

// X button number of a mouse button: left 1, right 3, middle 2, x1 8, x2 9.
std::uint8_t xButton(MouseButton button);

} // namespace Keyloom::X11
