#pragma once

// Fakes of the application model's ports (app/model/Services.h) and a builder that hands them to a model
// while the test keeps a handle on each. Every fake records what the model asked of it; the ones the model
// may call from other threads (recorder, desktop info) are guarded by a mutex.

#include "app/model/Services.h"
#include "core/Models.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingPlatform.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Keyloom::Test {

// The recorder, scripted: its start succeeds, throws or blocks until released; steps for the drain are queued
// by the test; a stop "decided by the recorder" calls the callback from a thread of its own.
class ScriptedRecorder final : public RecorderPort
{
public:
    enum class StartMode { Succeed, Throw, Block };

    void startSucceeds();
    void startThrows(MacroError error);
    // start() waits until releaseStart(), then succeeds (or throws what startThrows set before the release).
    void startBlocks();
    void releaseStart();

    // Steps the next drain returns, and the releases the next stop appends after the undrained steps.
    void queue(std::vector<MacroStep> steps);
    void setReleases(std::vector<MacroStep> steps);
    // Calls the start's callback on a new thread with `reason` and waits for that thread.
    void stopFromCaptureThread(const std::string& reason);

    void start(RecorderOptions options, const MacroDocument& document,
               std::function<void(const std::string& reason)> onStop) override;
    std::vector<MacroStep> drain() override;
    std::vector<MacroStep> stop() override;
    void shutdown() override;
    void setControlKeys(const std::vector<Shortcut>& shortcuts) override;

    // What the model did.
    int starts() const;
    int stops() const;
    int drains() const;
    int shutdowns() const;
    bool capturing() const;
    std::optional<RecorderOptions> lastOptions() const;
    std::thread::id startThread() const;
    std::vector<Shortcut> controlKeys() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    StartMode m_mode = StartMode::Succeed;
    bool m_startReleased = false;
    std::optional<MacroError> m_startError;
    std::function<void(const std::string&)> m_onStop;
    std::vector<MacroStep> m_queued;
    std::vector<MacroStep> m_releases;
    int m_starts = 0;
    int m_stops = 0;
    int m_drains = 0;
    int m_shutdowns = 0;
    bool m_capturing = false;
    std::optional<RecorderOptions> m_lastOptions;
    std::thread::id m_startThread;
    std::vector<Shortcut> m_controlKeys;
};

// The shortcut registry: records each configure, fails on demand, presses on demand.
class FakeHotkeys final : public HotkeysPort
{
public:
    struct Configured
    {
        Shortcut record, play, stop;
    };

    void configure(Shortcut record, Shortcut play, Shortcut stop) override;
    void setAction(std::function<void(int id)> action) override { m_action = std::move(action); }

    // The next configure calls throw this (nullopt: succeed).
    void failWith(std::optional<MacroError> error) { m_failure = std::move(error); }
    void press(int id)
    {
        if (m_action) {
            m_action(id);
        }
    }

    std::vector<Configured> calls;
    bool hasAction() const { return static_cast<bool>(m_action); }

private:
    std::function<void(int)> m_action;
    std::optional<MacroError> m_failure;
};

class FakeEscapeMonitor final : public EscapeMonitorPort
{
public:
    void setHandler(std::function<void()> handler) override { m_handler = std::move(handler); }
    void fire()
    {
        if (m_handler) {
            m_handler();
        }
    }
    bool installed() const { return static_cast<bool>(m_handler); }

private:
    std::function<void()> m_handler;
};

class FakeSessionEvents final : public SessionEventsPort
{
public:
    void setHandler(std::function<void(SessionEvent)> handler) override { m_handler = std::move(handler); }
    void fire(SessionEvent event)
    {
        if (m_handler) {
            m_handler(event);
        }
    }
    bool installed() const { return static_cast<bool>(m_handler); }

private:
    std::function<void(SessionEvent)> m_handler;
};

// The desktop as a table of values the test sets.
class FakeDesktopInfo final : public DesktopInfo
{
public:
    struct Table
    {
        std::vector<DisplaySnapshot> displays{{"MAIN", 0, 0, 1920, 1080, 1.0}};
        std::string keyboardLayout = "evdev/pc105/us/";
        bool accessibility = true;
        bool inputMonitoring = true;
        bool screenRecording = true;
        bool secureInput = false;
        bool available = true;
    };

    void set(Table table)
    {
        std::lock_guard lock(m_mutex);
        m_table = std::move(table);
    }
    Table table() const
    {
        std::lock_guard lock(m_mutex);
        return m_table;
    }

    std::vector<DisplaySnapshot> displays() override { return table().displays; }
    std::string keyboardLayout() override { return table().keyboardLayout; }
    bool accessibility() override { return table().accessibility; }
    bool inputMonitoring() override { return table().inputMonitoring; }
    bool screenRecording() override { return table().screenRecording; }
    bool secureInput() override { return table().secureInput; }
    bool available() override { return table().available; }

private:
    mutable std::mutex m_mutex;
    Table m_table;
};

// The views' shell: the popup flag as set, and a log of what the model asked it to do.
class FakeShell final : public AppShell
{
public:
    bool popupOpen = false;
    std::optional<std::filesystem::path> application;
    int hides = 0;
    int unhides = 0;
    int activations = 0;
    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> openedFolders;
    bool folderOpens = true; // whether a program opens a folder

    bool ownPopupOpen() override { return popupOpen; }
    void hide() override { ++hides; }
    void unhide() override { ++unhides; }
    void activate() override { ++activations; }
    void reveal(const std::filesystem::path& item) override { revealed.push_back(item); }
    bool openFolder(const std::filesystem::path& folder) override
    {
        openedFolders.push_back(folder);
        return folderOpens;
    }
    std::optional<std::filesystem::path> applicationLocation() override { return application; }
};

// The file panels: each answers with the next queued choice (nullopt when none is queued: cancelled) and runs
// `whileOpen` first, as the panel's nested event loop would run timers.
class FakePanels final : public FilePanels
{
public:
    enum class Panel { OpenMacro, SaveMacro, ChooseFolder, SavePng, OpenItem };

    struct Call
    {
        Panel panel;
        std::string proposedName;
        std::filesystem::path folder; // where an open panel starts
    };

    void answer(Panel panel, std::optional<std::filesystem::path> choice);
    std::function<void()> whileOpen;
    std::vector<Call> calls;

    std::optional<std::filesystem::path> openMacro(const std::filesystem::path& folder) override
    {
        return show(Panel::OpenMacro, {}, folder);
    }
    std::optional<std::filesystem::path> saveMacro(const std::string& proposedName) override
    {
        return show(Panel::SaveMacro, proposedName);
    }
    std::optional<std::filesystem::path> chooseFolder() override { return show(Panel::ChooseFolder, {}); }
    std::optional<std::filesystem::path> savePng(const std::string&, const std::string& proposedName) override
    {
        return show(Panel::SavePng, proposedName);
    }
    std::optional<std::filesystem::path> openItem() override { return show(Panel::OpenItem, {}); }

private:
    std::optional<std::filesystem::path> show(Panel panel, std::string proposedName, std::filesystem::path folder = {});
    std::vector<std::pair<Panel, std::optional<std::filesystem::path>>> m_answers;
};

// The login item as a fake: the real one is tested against a temporary XDG_CONFIG_HOME instead.
class FakeLoginItem final : public LoginItemPort
{
public:
    std::optional<MacroError> enableFailure;
    std::optional<MacroError> disableFailure;
    bool isEnabled = false;

    void enable() override
    {
        if (enableFailure) {
            throw *enableFailure;
        }
        isEnabled = true;
    }
    void disable() override
    {
        if (disableFailure) {
            throw *disableFailure;
        }
        isEnabled = false;
    }
    bool enabled() override { return isEnabled; }
};

// One fake of each port, with the handles the test keeps.
struct AppFakes
{
    std::shared_ptr<RecordingPlatform> automation = std::make_shared<RecordingPlatform>();
    std::shared_ptr<ScriptedRecorder> recorder = std::make_shared<ScriptedRecorder>();
    std::shared_ptr<FakeHotkeys> hotkeys = std::make_shared<FakeHotkeys>();
    std::shared_ptr<FakeEscapeMonitor> escape = std::make_shared<FakeEscapeMonitor>();
    std::shared_ptr<FakeSessionEvents> session = std::make_shared<FakeSessionEvents>();
    std::shared_ptr<FakeDesktopInfo> desktop = std::make_shared<FakeDesktopInfo>();
    std::shared_ptr<LoginItemPort> loginItem = std::make_shared<FakeLoginItem>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();

    Services services() const
    {
        return {automation, recorder, hotkeys, escape, session, desktop, loginItem, clock, shell, panels};
    }
};

} // namespace Keyloom::Test
