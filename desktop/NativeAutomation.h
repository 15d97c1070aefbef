#pragma once

// The desktop half of playback: the one AutomationPlatform of the program. It synthesises mouse, scroll, key and
// text input through XTest on an X connection of its own, focuses windows, opens targets, reads and writes the
// clipboard, takes screenshots and evaluates the window, pixel, image and file conditions. It remembers the keys
// and buttons its own events hold down, so that `releaseInputs` can let go of all of them; the same happens when
// the process ends through exit() while a run holds some (the play thread is stopped first).
//
// Owned by the application model (one instance), handed to the engine. Operations are serialised by a lock and
// run on the caller's thread (the engine's play thread); `setPaused` only flips a flag, so it takes effect inside
// a Type text that is running. Input steps send their events without waiting for the X server; `settle`, the
// checks and every other action wait until it has processed them. Clipboard and the opening of documents and web
// addresses hop to the Qt main thread and wait for it in 20 ms slices of the stop token, so a quit cannot deadlock;
// those steps need a QGuiApplication. Failures are MacroError with the fixed texts, or Cancelled when the stop token
// fires.

#include "core/Playback.h"
#include "desktop/Permissions.h"

#include <memory>
#include <stop_token>
#include <string>

namespace Keyloom {

class NativeAutomation final : public AutomationPlatform
{
public:
    // Connects to the desktop's display (X11::displayName), the one its bounds checks, window lookups and
    // captures read too. Never throws: without a usable display every input step fails with the playback
    // capability message. `ownKeyGrabs` tells the Secure Input probes how many keys of this process's hot keys
    // are down (none when empty).
    explicit NativeAutomation(Permissions::OwnKeyGrabs ownKeyGrabs = {});
    ~NativeAutomation() override;
    NativeAutomation(const NativeAutomation&) = delete;
    NativeAutomation& operator=(const NativeAutomation&) = delete;

    Variables execute(const MacroStep& step, std::stop_token stop) override;
    CheckResult check(const MacroStep& step, std::stop_token stop) override;
    void releaseInputs() noexcept override;
    void setPaused(bool paused) override;
    void settle() noexcept override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace Keyloom
