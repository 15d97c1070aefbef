#pragma once

// InputRecorder turns the person's hardware mouse and keyboard input into steps while a recording runs.
//
// Each recording has a capture thread of its own ("Keyloom input") with its own X connection, listening to
// the raw input of every master device on the root window. Input injected through XTest (this program's
// playback, or any other synthesiser) is left out, as are the global shortcut chords, Escape, input aimed at
// the program's own windows, moves closer together than 8 ms, and keys unless keyboard recording is on.
// Recording never alters or blocks input. Delays are whole milliseconds measured on the boot clock from the
// server's own event times, so that they add up to the time that really passed.
//
// Input aimed at the program's own windows (those in OwnWindows) is judged by where the server sent it, in the
// order of the server's events (X11::OwnInput), not by a frontmost flag that is only as new as its last refresh.
//
// Owner: the application model, which starts and stops it and drains the captured steps every tick. Every member
// function may be called from any thread; one lock guards the state. The stop callback runs on the capture thread (with
// the recorder's lock released) and must only hand the stop over to the main thread.

#include "core/Models.h"
#include "desktop/Geometry.h"
#include "desktop/Permissions.h"
#include "desktop/RecordingFilter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Keyloom {

class InputRecorder
{
public:
    using Options = RecordingOptions;

    // Records the desktop's display (X11::displayName). Opens nothing until `start`. `ownKeyGrabs` tells the
    // Secure Input probes how many keys of this process's hot keys are down (none when empty).
    explicit InputRecorder(Permissions::OwnKeyGrabs ownKeyGrabs = {});
    // Does what `shutdown` does and waits for the capture thread to end.
    ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    // Starts a recording into `document` (read only for its remaining capacity) and returns once capture runs.
    // Throws MacroError: the capacity message of MacroStorage, no Input Monitoring, Secure Input with
    // `options.keyboard` on, a capture thread that still exists, or capture that cannot start.
    void start(Options options, const MacroDocument& document, std::function<void(const std::string& reason)> onStop);

    // The steps captured since the last drain.
    std::vector<MacroStep> drain();
    // Ends the recording: the steps not yet drained, then releases for every key and button still held.
    std::vector<MacroStep> stop();
    // Ends the recording and its capture thread, returning nothing (used on quit).
    void shutdown();

    // The record, play and stop shortcuts, never recorded: every key of their chords is left out, also when the
    // chord's modifiers were drained before its key came (the emergency stop always is).
    void setShortcuts(std::vector<RecorderShortcut> shortcuts);
    // The macOS key codes of the record, play and stop shortcuts held with Ctrl+Alt.
    void setControlKeys(const std::vector<std::uint32_t>& keys);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Keyloom
