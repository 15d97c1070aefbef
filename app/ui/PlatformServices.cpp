#include "app/ui/PlatformServices.h"

#include "app/model/LoginItem.h"
#include "app/ui/QtShell.h"
#include "desktop/Displays.h"
#include "desktop/Hotkeys.h"
#include "desktop/NativeAutomation.h"
#include "desktop/Permissions.h"
#include "desktop/Recording.h"
#include "desktop/Session.h"

#include <cstdio>
#include <exception>

namespace Keyloom {

namespace {

class RecorderAdapter final : public RecorderPort
{
public:
    void start(RecorderOptions options, const MacroDocument& document,
               std::function<void(const std::string& reason)> onStop) override
    {
        m_recorder.start(options.keyboard, options.moves, document, std::move(onStop));
    }
    std::vector<MacroStep> drain() override { return m_recorder.drain(); }
    std::vector<MacroStep> stop() override { return m_recorder.stop(); }
    void shutdown() override { m_recorder.shutdown(); }
    void setOwnWindows(bool front, std::vector<Rect> rects) override
    {
        m_recorder.setOwnWindows(front, std::move(rects));
    }
    // The recorder's own grab test reads the program's popups through its window list.
    void setOwnGrabs(int) override {}
    void setControlKeys(const std::vector<Shortcut>& shortcuts) override
    {
        std::vector<std::uint32_t> keys;
        keys.reserve(shortcuts.size());
        for (const Shortcut& shortcut : shortcuts) {
            keys.push_back(shortcut.keyCode);
        }
        m_recorder.setControlKeys(keys);
    }

private:
    InputRecorder m_recorder;
};

class HotkeysAdapter final : public HotkeysPort
{
public:
    void configure(Shortcut record, Shortcut play, Shortcut stop) override { m_hotkeys.configure(record, play, stop); }
    void setAction(std::function<void(int id)> action) override { m_hotkeys.setAction(std::move(action)); }

private:
    Hotkeys m_hotkeys;
};

class DesktopAdapter final : public DesktopInfo
{
public:
    std::vector<DisplaySnapshot> displays() override { return Displays::current(); }
    std::string keyboardLayout() override { return Displays::layoutID(); }
    bool accessibility() override { return Permissions::accessibility(); }
    bool inputMonitoring() override { return Permissions::inputMonitoring(); }
    bool screenRecording() override { return Permissions::screenRecording(); }
    bool secureInput(int ownGrabs) override { return ownGrabs == 0 && Permissions::secureInput(); }
    bool available() override { return DesktopSession::available(); }
};

template <typename T>
std::shared_ptr<T> attempt(const char* what)
{
    try {
        return std::make_shared<T>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "keyloom: %s is unavailable: %s\n", what, error.what());
        return nullptr;
    }
}

} // namespace

PlatformServices makePlatformServices()
{
    PlatformServices result;
    result.shell = std::make_shared<QtShell>();
    result.panels = std::make_shared<QtFilePanels>();
    Services& services = result.services;
    services.automation = attempt<NativeAutomation>("input synthesis");
    services.recorder = attempt<RecorderAdapter>("the input recorder");
    services.hotkeys = attempt<HotkeysAdapter>("global shortcuts");
    services.desktop = std::make_shared<DesktopAdapter>();
    services.loginItem = std::make_shared<LoginItem>();
    services.shell = result.shell;
    services.panels = result.panels;
    return result;
}

} // namespace Keyloom
