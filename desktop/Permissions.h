#pragma once

// The three capabilities the program needs (Accessibility = synthesising input, Input Monitoring = reading
// input, Screen Recording = reading the screen) and Secure Input, probed on the X server of $DISPLAY at every
// call; nothing is cached. Callable from any thread. The require* checks throw MacroError with the fixed texts.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Keyloom::Permissions {

// An X display is reachable and has XTEST.
bool accessibility();
// The X server has XInputExtension 2.2 or later (raw events).
bool inputMonitoring();
// GetImage of the root window works.
bool screenRecording();
// How many keys of this process's own hot keys are down now (Hotkeys::heldKeys). Each holds its grab on the
// keyboard until released, which the Secure Input probe must not take for a password prompt's. Callable from
// any thread.
using OwnKeyGrabs = std::function<int()>;

// A password prompt or screen locker holds the keyboard, or the screen saver is on (x11/KeyboardGrabs.h): a grab
// that a mapped popup menu or combo list explains, or that one of this process's hot keys holds (`ownKeyGrabs`
// of their keys are down), is not Secure Input.
bool secureInput(int ownKeyGrabs = 0);

// X has no prompts: the requests probe again and change nothing.
void requestAccessibility();
bool requestInput();
bool requestScreen();

void requirePlayback();
void requireInput();
void requireScreen();
// What the require* checks throw; the layers that find a capability missing on their own connection say the same.
inline constexpr const char* playbackMessage = "Keyloom needs an X11 desktop with the XTEST extension to play actions.";
inline constexpr const char* inputMessage = "Keyloom needs an X11 desktop with XInput 2.2 to record input.";
inline constexpr const char* screenMessage =
    "Pixel, image and screenshot actions need an X11 desktop whose screen Keyloom can read.";

// The privacy-pane link of the other platform for a pane text, nullopt when the text does not form a link.
// Kept for display; nothing on this platform opens it.
std::optional<std::string> settingsLink(std::string_view pane);
// Does nothing here: there is no privacy pane to open (see settingsLink).
void openSettings(std::string_view pane);

} // namespace Keyloom::Permissions
