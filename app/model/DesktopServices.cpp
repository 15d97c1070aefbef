#include "app/model/DesktopServices.h"

#include "app/model/LoginItem.h"
#include "desktop/Displays.h"
#include "desktop/KeyMonitor.h"
#include "desktop/NativeAutomation.h"
#include "desktop/Permissions.h"
#include "desktop/Recording.h"
#include "desktop/ScreenImages.h"
#include "desktop/Session.h"
#include "desktop/SessionEvents.h"

#include <QObject>
#include <QTimer>

#include <mutex>

namespace Keyloom::DesktopServices {

namespace {

// The hot keys come first: the recorder, the player and the availability check ask how many of their keys
// are held, since each held one keeps the keyboard grabbed and must not pass for a password prompt's grab.
class GlobalShortcuts final : public HotkeysPort
{
public:
    GlobalShortcuts()
    {
        try {
            m_hotkeys = std::make_unique<Hotkeys>();
        } catch (const std::exception& failure) {
            m_failure = failure.what();
        }
    }
    void configure(Shortcut record, Shortcut play, Shortcut stop) override
    {
        if (!m_hotkeys)
            throw MacroError(m_failure);
        m_hotkeys->configure(record, play, stop);
    }
    void setAction(std::function<void(int id)> action) override
    {
        if (m_hotkeys)
            m_hotkeys->setAction(std::move(action));
    }
    // Any thread.
    int heldKeys() const { return m_hotkeys ? m_hotkeys->heldKeys() : 0; }

private:
    std::unique_ptr<Hotkeys> m_hotkeys;
    std::string m_failure;
};

Permissions::OwnKeyGrabs ownKeyGrabs(const std::shared_ptr<GlobalShortcuts>& shortcuts)
{
    return [shortcuts] { return shortcuts->heldKeys(); };
}

class Recorder final : public RecorderPort
{
public:
    explicit Recorder(Permissions::OwnKeyGrabs grabs) : m_recorder(std::move(grabs)) {}

    void start(RecorderOptions options, const MacroDocument& document,
               std::function<void(const std::string& reason)> onStop) override
    {
        m_recorder.start({.keyboard = options.keyboard, .moves = options.moves}, document, std::move(onStop));
    }
    std::vector<MacroStep> drain() override { return m_recorder.drain(); }
    std::vector<MacroStep> stop() override { return m_recorder.stop(); }
    void shutdown() override { m_recorder.shutdown(); }
    // Record, play and stop, in that order, with their modifiers: every key of their chords stays out of
    // recordings. The stop shortcut fires whatever else is held, and is left out so too.
    void setControlKeys(const std::vector<Shortcut>& shortcuts) override
    {
        std::vector<RecorderShortcut> chords;
        for (std::size_t i = 0; i < shortcuts.size(); ++i)
            chords.push_back(RecorderShortcut::fromCarbon(shortcuts[i].keyCode, shortcuts[i].modifiers, i == 2));
        m_recorder.setShortcuts(std::move(chords));
    }

private:
    InputRecorder m_recorder;
};

// Builds its watcher on the event loop's first turn, once the window has been handed to the server: the Escape
// monitor and the session events matter only to a recording or a run, which cannot start before then, and
// building them (X connections, the keymap, bus connections and logind's answer) would hold the window back.
template <typename Watcher, typename Handler>
class Deferred
{
public:
    explicit Deferred(std::function<std::unique_ptr<Watcher>()> make) : m_make(std::move(make))
    {
        QTimer::singleShot(0, &m_context, [this] { build(); });
    }
    void setHandler(Handler handler)
    {
        m_handler = std::move(handler);
        if (m_watcher) {
            m_watcher->setHandler(m_handler);
        }
    }
    void build()
    {
        if (!m_watcher) {
            m_watcher = m_make();
            if (m_handler) {
                m_watcher->setHandler(m_handler);
            }
        }
    }

private:
    std::function<std::unique_ptr<Watcher>()> m_make;
    std::unique_ptr<Watcher> m_watcher;
    Handler m_handler;
    QObject m_context;
};

class Escape final : public EscapeMonitorPort
{
public:
    Escape() : m_monitor([] { return std::make_unique<KeyMonitor>(); }) {}
    void setHandler(std::function<void()> handler) override { m_monitor.setHandler(std::move(handler)); }

private:
    Deferred<KeyMonitor, std::function<void()>> m_monitor;
};

class Session final : public SessionEventsPort
{
public:
    explicit Session(std::function<std::unique_ptr<SessionEvents>()> make) : m_events(std::move(make)) {}
    void setHandler(std::function<void(SessionEvent)> handler) override { m_events.setHandler(std::move(handler)); }

private:
    Deferred<SessionEvents, std::function<void(SessionEvent)>> m_events;
};

// Built at once, for a model whose other ports are fakes.
class EagerSession final : public SessionEventsPort
{
public:
    explicit EagerSession(SessionEvents::Sources sources) : m_events(std::move(sources)) {}
    void setHandler(std::function<void(SessionEvent)> handler) override { m_events.setHandler(std::move(handler)); }

private:
    SessionEvents m_events;
};

// The player's display connection (its X connection and keymap) is made on the event loop's first turn, like the
// watchers above, or at a run's first call if that comes sooner; made at once, it would hold the window back.
class Automation final : public AutomationPlatform
{
public:
    explicit Automation(Permissions::OwnKeyGrabs grabs) : m_grabs(std::move(grabs))
    {
        QTimer::singleShot(0, &m_context, [this] { platform(); });
    }

    Variables execute(const MacroStep& step, std::stop_token stop) override
    {
        return platform().execute(step, std::move(stop));
    }
    CheckResult check(const MacroStep& step, std::stop_token stop) override
    {
        return platform().check(step, std::move(stop));
    }
    void releaseInputs() noexcept override { platform().releaseInputs(); }
    void setPaused(bool paused) override { platform().setPaused(paused); }
    void settle() noexcept override { platform().settle(); }

private:
    // Any thread: the play thread may ask before the first turn has built it.
    NativeAutomation& platform()
    {
        std::call_once(m_built, [this] { m_platform = std::make_unique<NativeAutomation>(m_grabs); });
        return *m_platform;
    }

    Permissions::OwnKeyGrabs m_grabs;
    std::once_flag m_built;
    std::unique_ptr<NativeAutomation> m_platform;
    QObject m_context;
};

class Desktop final : public DesktopInfo
{
public:
    explicit Desktop(Permissions::OwnKeyGrabs grabs)
        : m_grabs(grabs), m_sources(DesktopSession::systemSources(std::move(grabs)))
    {
    }
    std::vector<DisplaySnapshot> displays() override { return Displays::current(); }
    std::string keyboardLayout() override { return Displays::layoutID(); }
    bool accessibility() override { return Permissions::accessibility(); }
    bool inputMonitoring() override { return Permissions::inputMonitoring(); }
    bool screenRecording() override { return Permissions::screenRecording(); }
    bool secureInput() override { return Permissions::secureInput(m_grabs()); }
    bool available() override { return DesktopSession::available(m_sources); }
    std::optional<Point> pointer() override { return Displays::pointer(); }
    PixelBuffer capture(Rect region) override { return ScreenImages::capture(region); }

private:
    Permissions::OwnKeyGrabs m_grabs;
    DesktopSession::Sources m_sources;
};

} // namespace

Services create()
{
    auto shortcuts = std::make_shared<GlobalShortcuts>();
    Services services;
    services.automation = std::make_shared<Automation>(ownKeyGrabs(shortcuts));
    services.recorder = std::make_shared<Recorder>(ownKeyGrabs(shortcuts));
    services.hotkeys = shortcuts;
    services.escapeMonitor = std::make_shared<Escape>();
    services.sessionEvents = std::make_shared<Session>([] { return std::make_unique<SessionEvents>(); });
    services.desktop = std::make_shared<Desktop>(ownKeyGrabs(shortcuts));
    services.loginItem = std::make_shared<LoginItem>();
    services.clock = std::make_shared<SystemClock>();
    return services;
}

std::shared_ptr<EscapeMonitorPort> escapeMonitor()
{
    return std::make_shared<Escape>();
}

std::shared_ptr<SessionEventsPort> sessionEvents(SessionEvents::Sources sources)
{
    return std::make_shared<EagerSession>(std::move(sources));
}

} // namespace Keyloom::DesktopServices
