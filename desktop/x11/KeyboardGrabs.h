#pragma once

// What an active keyboard grab on the X server means. Password prompts and screen lockers grab the keyboard,
// and raw input still reaches the recorder during their grab; but popup menus and combo lists grab while they
// are open too, and so does a window manager from a shortcut's key press to its release. X does not say who
// holds a grab, so the grab is judged by what is on screen: a mapped popup menu explains it (toolkits grab for
// their popups, and a grab is exclusive, so no prompt holds one at the same time); anything else is taken as a
// password prompt. A screen saver that is on counts as locked whatever grabs.

#include "desktop/x11/Connection.h"

namespace Keyloom::X11 {

enum class KeyboardGrab {
    Free,
    Grabbed, // another client holds an active grab
    Frozen,  // another client froze the keyboard
};

// Grabs the keyboard (both modes synchronous, so no event is lost or passed on meanwhile) and releases it at once.
KeyboardGrab probeKeyboardGrab(Connection& connection);

// A popup menu, dropdown menu or combo list is mapped: an override-redirect top-level window typed as one, or
// (as Qt maps its menus) an override-redirect window transient for another and not typed as a tooltip,
// notification or drag icon.
bool popupMenuMapped(Connection& connection);

// MIT-SCREEN-SAVER reports the screen saver on; false without the extension.
bool screenSaverOn(Connection& connection);

// Secure Input: the screen saver is on, or another client holds the keyboard and neither a mapped popup menu nor
// one of this process's hot keys (`ownKeyGrabs` of their keys are down) explains it.
bool secureInputOn(Connection& connection, int ownKeyGrabs);
// Whether a grab found by `probeKeyboardGrab` is explained (see secureInputOn).
bool grabExplained(Connection& connection, int ownKeyGrabs);

} // namespace Keyloom::X11
