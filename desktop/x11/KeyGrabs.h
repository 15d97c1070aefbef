#pragma once

// Passive key grabs on the root window, and the key events they deliver: what the global shortcuts are made of.

#include "desktop/x11/Connection.h"
#include "desktop/x11/Keys.h"

#include <cstdint>
#include <vector>

namespace Keyloom::X11 {

// A grab matches the modifier state exactly, so Caps Lock or Num Lock being on would hide the chord: these are
// the states of the two a grab has to be repeated in.
std::vector<std::uint16_t> lockVariants(const ModifierMap& map);

// Grabs `keycode` with `mask` plus each of `variants` on the root, all or none. False when another client holds
// one of them (BadAccess); the ones already taken are then let go again.
bool grabKey(Connection& connection, std::uint8_t keycode, std::uint16_t mask,
             const std::vector<std::uint16_t>& variants);
// Lets go of what `grabKey` took; the requests are sent at the next flush.
void ungrabKey(Connection& connection, std::uint8_t keycode, std::uint16_t mask,
               const std::vector<std::uint16_t>& variants);

// The modifiers a chord is told apart by: Shift, Control, Alt and Super (not the lock keys).
std::uint16_t chordModifiers(const ModifierMap& map);

// Every combination of the modifiers outside `mask` that a person or playback may hold on top of a chord
// (Shift, Control, Alt, Super, AltGr and the other real modifiers but the lock keys), the empty one first: a
// chord that fires whatever else is held is grabbed in each of them.
std::vector<std::uint16_t> extraModifierSets(const ModifierMap& map, std::uint16_t mask);

struct KeyEvent
{
    bool press = false;
    std::uint8_t keycode = 0;
    // The modifier state at the event.
    std::uint16_t state = 0;
};

// Reads every event xcb has queued, without blocking, and appends the core key presses and releases to `events`.
// Returns true when a keymap change was among them (`keys.reload()` is then due).
bool readKeyEvents(Connection& connection, const KeyTable& keys, std::vector<KeyEvent>& events);

// Asks the server to send the repeats of a held key as presses alone, without the release it would otherwise
// fake before each.
void enableDetectableRepeat(Connection& connection);

} // namespace Keyloom::X11
