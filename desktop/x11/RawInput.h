#pragma once

// The person's raw input on one connection: XInput2 raw key, button and motion events of every master device,
// read on the root window, with whatever XTest injected (this program's playback or any other synthesiser)
// left out. The recorder and the Escape monitor read their input through it. Owned by the thread of its
// connection.

#include "desktop/x11/Connection.h"
#include "desktop/x11/Keys.h"
#include "desktop/x11/OwnInput.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Keyloom::X11 {

struct RawEvent
{
    enum class Type : std::uint8_t { KeyPress, KeyRelease, ButtonPress, ButtonRelease, Motion };

    Type type = Type::Motion;
    // The X keycode of a key event, the X button of a button event; 0 for motion.
    std::uint32_t detail = 0;
    // A key event the server repeats while the key is held.
    bool keyRepeat = false;
    // The server's timestamp (milliseconds, wrapping).
    std::uint32_t serverTime = 0;
    // The last request of this connection the server had processed when the event was made: events before a
    // reply's request number happened before the server answered it.
    std::uint32_t sequence = 0;
    // Injected through XTest (left out unless asked for).
    bool injected = false;
    std::uint16_t sourceId = 0;
    // When it was read (boot clock, nanoseconds).
    std::int64_t readNs = 0;
    // Went to the program's own windows when it was made (with `RawInput::setOwnInput`; else false).
    bool own = false;
    // A motion's x and y valuators, as the device reported them: a position for some devices, a movement for
    // others.
    std::optional<double> x;
    std::optional<double> y;
};

class RawInput
{
public:
    // Selects raw input and device hierarchy changes on the root of `connection` and learns which devices
    // belong to XTest. Throws X11Error when the server refuses the selection.
    explicit RawInput(Connection& connection);
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;

    // Reads every event xcb has queued, without blocking, and appends the hardware ones to `events` (with
    // `withInjected`, XTest's too, marked). Motion on scroll axes alone (smooth-scrolling wheels) is not motion
    // of the pointer and is left out too. Keymap changes reload `keys`; when that fails the previous table
    // stays. Returns false once the connection has broken.
    bool read(KeyTable& keys, std::vector<RawEvent>& events, bool withInjected = false);
    // Hands the connection's events about the program's own windows to `own` as `read` comes to them, and marks
    // each raw event read after them with where it went. A motion then comes out one read late at most, once the
    // crossings it made are known. `own` outlives this or is reset first.
    void setOwnInput(OwnInput* own) { m_own = own; }
    // Appends the motion a read is still holding back. After a reply has been read, every event made before the
    // server answered has come, the crossings of a held motion among them.
    void releaseHeld(std::vector<RawEvent>& events);

private:
    void learnXTestDevices();

    Connection& m_connection;
    std::uint8_t m_opcode = 0;
    std::vector<std::uint16_t> m_xtest;
    OwnInput* m_own = nullptr;
    std::optional<RawEvent> m_heldMotion;
};

// Where the pointer is now, in root pixels, and the modifier and button state the server holds; nullopt when
// the server does not answer.
struct PointerState
{
    int x = 0;
    int y = 0;
    std::uint16_t mask = 0;
};
std::optional<PointerState> pointerState(Connection& connection);
// The same, with the request number of the query (see RawEvent::sequence).
std::optional<PointerState> pointerState(Connection& connection, std::uint32_t& sequence);

} // namespace Keyloom::X11
