#pragma once

// The person's key presses on one connection: XInput2 raw key presses of every master device, read on the
// root window, with XTest's devices (this program's playback, any other synthesiser) left out. Small on
// purpose: the global Escape monitor needs only the X keycode of each hardware press. Owned by the thread
// of its connection.

#include "desktop/x11/Connection.h"
#include "desktop/x11/Keys.h"

#include <cstdint>
#include <vector>

namespace Keyloom::X11 {

class RawKeys
{
public:
    // Throws X11Error without XInput 2.2 or when the server refuses the selection. Selects keymap changes for
    // `keys` too.
    RawKeys(Connection& connection, KeyTable& keys);
    RawKeys(const RawKeys&) = delete;
    RawKeys& operator=(const RawKeys&) = delete;

    // Reads every queued event without blocking; appends the keycodes of hardware presses (autorepeat left
    // out). Returns false once the connection has broken.
    bool read(std::vector<xcb_keycode_t>& presses);

private:
    void learnXTestDevices();

    Connection& m_connection;
    KeyTable& m_keys;
    std::uint8_t m_opcode = 0;
    std::vector<std::uint16_t> m_xtest;
};

} // namespace Keyloom::X11
