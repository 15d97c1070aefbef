#pragma once

// The system events that end a recording or a run: going to sleep, the displays going to sleep, the session
// losing the foreground, the screen being locked and the screen saver starting. Sources, each optional (a
// missing bus, service or extension just never reports):
// - logind on the system bus: Manager.PrepareForSleep(true); our session's Active turning false; its Lock
//   signal and LockedHint turning true;
// - org.freedesktop.ScreenSaver and org.gnome.ScreenSaver on the session bus: ActiveChanged(true);
// - the X server's MIT-SCREEN-SAVER notify (state On);
// - DPMS going from awake to off: looked at just after the moment the server's DPMS timeout could turn the
//   display off, and otherwise every slowPollInterval (a display forced off by hand).
//
// Create, use and destroy it on the Qt main thread; the handler is called there, from the event loop.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Keyloom {

enum class SessionEvent {
    WillSleep,
    ScreensDidSleep,
    SessionResigned,
    ScreenLocked,
    ScreenSaverStarted,
};

class SessionEvents
{
public:
    struct Sources
    {
        bool logind = true;
        bool screenSaverBus = true;
        bool x11ScreenSaver = true;
        // Empty: no DPMS source.
        std::function<bool()> displayAsleep;
        // How long until the display could go to sleep on its own (nothing: it cannot); empty: displayAsleep is
        // polled every pollInterval.
        std::function<std::optional<std::chrono::milliseconds>()> displaySleepIn;
    };
    static constexpr std::chrono::milliseconds pollInterval{1000};
    static constexpr std::chrono::milliseconds slowPollInterval{10000};

    // Every source, DPMS read from the X server of $DISPLAY.
    SessionEvents();
    explicit SessionEvents(Sources sources);
    ~SessionEvents();
    SessionEvents(const SessionEvents&) = delete;
    SessionEvents& operator=(const SessionEvents&) = delete;

    void setHandler(std::function<void(SessionEvent)> handler);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace Keyloom
