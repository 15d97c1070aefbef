#pragma once

// Global shortcuts: the record, play/pause and stop combinations the person chooses, and the fixed emergency
// stop Ctrl+Alt+Super+Period, answered while any other application is in front.
//
// `Hotkeys` grabs each combination on the root window of a connection of its own, once for every state of the
// Caps Lock and Num Lock keys, and reads the presses from the Qt event loop of the thread that created it,
// which must be the main thread. The emergency stop is registered first and on its own, so no failure of the
// chosen three can take it away.
//
// Owner: the application model. Not thread-safe: use it on the main thread only.

#include "core/Json.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Keyloom {

// One key combination as settings store it.
struct Shortcut
{
    std::uint32_t keyCode = 0;   // macOS virtual key code
    std::uint32_t modifiers = 0; // Carbon mask: Command 0x100, Shift 0x200, Option 0x800, Control 0x1000

    // The form inside "Settings.json": {"keyCode":…,"modifiers":…}. Reading is strict: both keys, exactly so
    // spelled, unsigned 32-bit integers (other keys are ignored); any fault is the JsonError of the reader.
    static Shortcut fromJson(const Json::Value& value);
    Json::Value toJson() const;

    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

class Hotkeys
{
public:
    // The injection tag: a four-character code, the signature of every hot key.
    static constexpr std::uint32_t signature = 0x4B4C4F4D; // 'KLOM'

    // Ids handed to the action, in the order of `configure`'s arguments.
    static constexpr int recordId = 1;
    static constexpr int playId = 2;
    static constexpr int stopId = 3;
    static constexpr int emergencyStopId = 4;

    static constexpr Shortcut defaultRecord{15, 0x1800}; // Ctrl+Alt+R
    static constexpr Shortcut defaultPlay{35, 0x1800};   // Ctrl+Alt+P
    static constexpr Shortcut defaultStop{1, 0x1800};    // Ctrl+Alt+S
    static constexpr Shortcut emergencyStop{47, 0x1900}; // Ctrl+Alt+Super+Period

    // The emergency stop as the program writes it, from `emergencyStop`: "Ctrl+Alt+Super+Period" in sentences,
    // "Ctrl+Alt+Super+." where room is short.
    static std::string emergencyStopText(bool shortForm = false);

    // Connects to the desktop's display (X11::displayName) and starts watching it. Registers nothing. Throws
    // std::runtime_error when the display cannot be reached.
    Hotkeys();
    // Unregisters every hot key.
    ~Hotkeys();
    Hotkeys(const Hotkeys&) = delete;
    Hotkeys& operator=(const Hotkeys&) = delete;

    // Registers the emergency stop when it is not yet registered, then replaces the chosen hot keys with these
    // three. Throws MacroError "Choose distinct global shortcuts. …" when the four are not all different
    // (nothing changes), or "A global shortcut is already in use. …" when a combination is taken or has
    // none of Control, Option and Command; the last working three are then registered again.
    void configure(Shortcut record, Shortcut play, Shortcut stop);

    // Called on the main thread, after the X event has been handled, with the id of each pressed hot key.
    void setAction(std::function<void(int id)> action);

    // How many keys of the hot keys are down now: each holds its grab on the keyboard until released. Unlike
    // the rest, callable from any thread (the Secure Input probes of playback and recording ask it).
    int heldKeys() const;

    // The ids registered now, emergency stop first.
    std::vector<int> registeredIds() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Keyloom
