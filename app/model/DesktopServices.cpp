#include "app/model/DesktopServices.h"

#include "app/model/LoginItem.h"
#include "desktop/Displays.h"
#include "desktop/KeyMonitor.h"
#include "desktop/NativeAutomation.h"
#include "desktop/Permissions.h"
#include "desktop/Recording.h"
#include "desktop/Session.h"
#include "desktop/SessionEvents.h"

namespace Keyloom::DesktopServices {

namespace {

class Recorder final : public RecorderPort
{
public:
    void start(RecorderOptions options, const MacroDocument& document,
               std::function<void(const std::string& reason)> onStop) override
    {
        m_recorder.start({options.keyboard, options.moves}, document, std::move(onStop));
    }
    std::vector<MacroStep> drain() override { return m_recorder.drain(); }
    std::vector<MacroStep> stop() override { return m_recorder.stop(); }
    void shutdown() override { m_recorder.shutdown(); }
    void setOwnWindows(bool front, std::vector<Rect> rects) override
    {
        m_recorder.setOwnWindows({front, std::move(rects)});
    }
    void setControlKeys(const std::vector<Shortcut>& shortcuts) override
    {
        std::vector<std::uint32_t> keys;
        for (const Shortcut& shortcut : shortcuts)
            keys.push_back(shortcut.keyCode);
        m_recorder.setControlKeys(keys);
    }
    // The recorder's own Secure Input probe does not take our grabs into account yet.
    void setOwnGrabs(int) override {}

private:
    InputRecorder m_recorder;
};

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

private:
    std::unique_ptr<Hotkeys> m_hotkeys;
    std::string m_failure;
};

class Escape final : public EscapeMonitorPort
{
public:
    void setHandler(std::function<void()> handler) override { m_monitor.setHandler(std::move(handler)); }

private:
    KeyMonitor m_monitor;
};

class Session final : public SessionEventsPort
{
public:
    Session() = default;
    explicit Session(SessionEvents::Sources sources) : m_events(std::move(sources)) {}
    void setHandler(std::function<void(SessionEvent)> handler) override { m_events.setHandler(std::move(handler)); }

private:
    SessionEvents m_events;
};

class Desktop final : public DesktopInfo
{
public:
    std::vector<DisplaySnapshot> displays() override { return Displays::current(); }
    std::string keyboardLayout() override { return Displays::layoutID(); }
    bool accessibility() override { return Permissions::accessibility(); }
    bool inputMonitoring() override { return Permissions::inputMonitoring(); }
    bool screenRecording() override { return Permissions::screenRecording(); }
    bool secureInput(int) override { return Permissions::secureInput(); }
    bool available() override { return DesktopSession::available(); }
};

} // namespace

Services create()
{
    Services services;
    services.automation = std::make_shared<NativeAutomation>();
    services.recorder = std::make_shared<Recorder>();
    services.hotkeys = std::make_shared<GlobalShortcuts>();
    services.escapeMonitor = std::make_shared<Escape>();
    services.sessionEvents = std::make_shared<Session>();
    services.desktop = std::make_shared<Desktop>();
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
    return std::make_shared<Session>(std::move(sources));
}

} // namespace Keyloom::DesktopServices
