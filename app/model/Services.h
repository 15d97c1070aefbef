#pragma once

// The ports through which the application model reaches the desktop, the clock and the views. The model owns
// none of the platform directly: production hands it DesktopServices (over desktop/) and the Qt views' shell
// and panels; the model tests hand it the fakes of tests/support.
//
// Unless a port says otherwise, the model calls it on the main thread and its callbacks arrive there.

#include "core/Clock.h"
#include "core/Models.h"
#include "core/Playback.h"
#include "desktop/Geometry.h"
#include "desktop/Hotkeys.h"
#include "desktop/PixelBuffer.h"
#include "desktop/SessionEvents.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Keyloom {

// What the recorder captures.
struct RecorderOptions
{
    bool keyboard = false;
    bool moves = true;
};

// The input recorder. Every member may be called from any thread; `start` runs off the main thread and blocks
// until capture runs. `onStop` is called on the recorder's capture thread with the sentence it stopped for.
class RecorderPort
{
public:
    virtual ~RecorderPort() = default;
    // Throws MacroError (capacity, Input Monitoring, Secure Input, capture that cannot start).
    virtual void start(RecorderOptions options, const MacroDocument& document,
                       std::function<void(const std::string& reason)> onStop) = 0;
    virtual std::vector<MacroStep> drain() = 0;
    // Ends capture: the steps not yet drained, then the releases of held keys and buttons.
    virtual std::vector<MacroStep> stop() = 0;
    virtual void shutdown() = 0;
    // The record, play and stop shortcuts, whose chords are never recorded.
    virtual void setControlKeys(const std::vector<Shortcut>& shortcuts) = 0;
};

// The global shortcut registry. `configure` throws MacroError and then keeps the previous shortcuts.
class HotkeysPort
{
public:
    virtual ~HotkeysPort() = default;
    virtual void configure(Shortcut record, Shortcut play, Shortcut stop) = 0;
    // Called on the main thread with Hotkeys::recordId … emergencyStopId.
    virtual void setAction(std::function<void(int id)> action) = 0;
};

// The person's Escape key pressed anywhere on the desktop (synthesised input is not the person's).
class EscapeMonitorPort
{
public:
    virtual ~EscapeMonitorPort() = default;
    // Called on the main thread for each Escape press.
    virtual void setHandler(std::function<void()> handler) = 0;
};

// The system events that end a run (SessionEvent, desktop/SessionEvents.h): WillSleep, ScreensDidSleep and
// SessionResigned make the desktop unavailable; ScreenLocked and ScreenSaverStarted lock it.
class SessionEventsPort
{
public:
    virtual ~SessionEventsPort() = default;
    // Called on the main thread for each event; sources the session lacks never call it.
    virtual void setHandler(std::function<void(SessionEvent)> handler) = 0;
};

// Facts about the desktop, read afresh at every call. Callable from any thread.
class DesktopInfo
{
public:
    virtual ~DesktopInfo() = default;
    virtual std::vector<DisplaySnapshot> displays() = 0;
    // The keyboard layout's identifier; empty when unknown.
    virtual std::string keyboardLayout() = 0;
    virtual bool accessibility() = 0;
    virtual bool inputMonitoring() = 0;
    virtual bool screenRecording() = 0;
    // A password prompt or locker holds the keyboard (the program's own hot keys held down do not count).
    virtual bool secureInput() = 0;
    // The desktop can take a scheduled run (session active, display awake, no Secure Input, no locker in front).
    virtual bool available() = 0;
    // Where the pointer is, in root pixels; nullopt when it cannot be read.
    virtual std::optional<Point> pointer() { return std::nullopt; }
    // The screen's pixels in `region`, in root pixels; throws MacroError when they cannot be read.
    virtual PixelBuffer capture(Rect region);
};

// Starting the program at login.
class LoginItemPort
{
public:
    virtual ~LoginItemPort() = default;
    // Both throw (std::system_error, std::filesystem::filesystem_error or MacroError) and then change nothing.
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual bool enabled() = 0;
};

// What only the views know about the program's windows. Implemented by the application shell.
class AppShell
{
public:
    virtual ~AppShell() = default;
    // One of the program's popups or the tray menu is open.
    virtual bool ownPopupOpen() = 0;
    virtual void hide() = 0;
    // Shows again what `hide` hid; harmless when nothing is hidden.
    virtual void unhide() = 0;
    virtual void activate() = 0;
    // Shows `item` selected in the file manager (falling back to opening its folder).
    virtual void reveal(const std::filesystem::path& item) = 0;
    // False when no program could open it.
    virtual bool openFolder(const std::filesystem::path& folder) = 0;
    // The file to copy into a portable export ($APPIMAGE); nullopt when the program is not one file.
    virtual std::optional<std::filesystem::path> applicationLocation() = 0;
};

// The modal file panels; nullopt when cancelled. The model raises its modal depth around each call, so its tick
// stays quiet while a panel's nested event loop runs.
class FilePanels
{
public:
    virtual ~FilePanels() = default;
    // One macro file (".klom" or ".json"), starting in `folder` (the panel's usual place when empty).
    virtual std::optional<std::filesystem::path> openMacro(const std::filesystem::path& folder) = 0;
    // `proposedName` is a whole file name, extension included ("Weekly.klom", "Template.png").
    virtual std::optional<std::filesystem::path> saveMacro(const std::string& proposedName) = 0;
    virtual std::optional<std::filesystem::path> chooseFolder() = 0;
    // `title` says what is saved ("Save Screenshot", "Save Template Image").
    virtual std::optional<std::filesystem::path> savePng(const std::string& title, const std::string& proposedName) = 0;
    // Any one existing file (application, document, CSV, image).
    virtual std::optional<std::filesystem::path> openItem() = 0;
};

// Everything the model is handed at construction. Shared so that tests keep a handle on their fakes.
struct Services
{
    std::shared_ptr<AutomationPlatform> automation;
    std::shared_ptr<RecorderPort> recorder;
    std::shared_ptr<HotkeysPort> hotkeys;
    std::shared_ptr<EscapeMonitorPort> escapeMonitor;
    std::shared_ptr<SessionEventsPort> sessionEvents;
    std::shared_ptr<DesktopInfo> desktop;
    std::shared_ptr<LoginItemPort> loginItem;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<AppShell> shell;
    std::shared_ptr<FilePanels> panels;
};

} // namespace Keyloom
