#pragma once

// The person's Escape key, pressed anywhere on the desktop: XInput2 raw key presses on the root window of
// $DISPLAY, read on the main thread from the Qt event loop. Synthesised presses (XTest: this program's own
// playback of a Key down 53 among them) are not the person's and are left out.
//
// Create, use and destroy it on the Qt main thread. Without an X display or XInput 2.2 it never reports.

#include <functional>
#include <memory>

namespace Keyloom {

class KeyMonitor
{
public:
    KeyMonitor();
    ~KeyMonitor();
    KeyMonitor(const KeyMonitor&) = delete;
    KeyMonitor& operator=(const KeyMonitor&) = delete;

    // Called on the main thread for each press of Escape.
    void setHandler(std::function<void()> handler);
    // The X server could be watched.
    bool watching() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace Keyloom
