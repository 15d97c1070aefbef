#pragma once

// The single-instance lock and whether the desktop is available for a scheduled run.

#include "desktop/Permissions.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Keyloom {

// Holds an exclusive flock on "instance.lock" in the data folder for as long as the object lives; the
// application model keeps one for the whole run. The lock belongs to the open file, so the system releases it
// when the process ends, however it ends. Construction throws std::filesystem::filesystem_error when the
// folder cannot be created, MacroError "The local data folder is not writable." when the file cannot be
// opened, MacroError "Keyloom is already running for this user." when another process holds the lock, and
// std::system_error for any other lock failure.
class SessionLock
{
public:
    static constexpr const char* alreadyRunningMessage = "Keyloom is already running for this user.";

    explicit SessionLock(const std::filesystem::path& directory);
    ~SessionLock();
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    const std::int32_t descriptor;
};

namespace DesktopSession {

// The facts availability is decided on; each source is read when `available` asks for it. The default
// sources read logind over D-Bus, DPMS and the EWMH active window, and probe Secure Input.
struct Sources
{
    // This process's logind session (for a process in none, its user's graphical session) is active, local, unlocked
    // and in the foreground; false when logind knows no such session, true when logind cannot be reached.
    std::function<bool()> sessionActive;
    // The display is asleep (DPMS off); false without DPMS.
    std::function<bool()> displayAsleep;
    std::function<bool()> secureInput;
    // The application ids of the active window; nullopt when no window is active.
    std::function<std::optional<std::vector<std::string>>()> frontmostApplication;
};

// `ownKeyGrabs` tells the Secure Input probe how many keys of this process's hot keys are down.
Sources systemSources(Permissions::OwnKeyGrabs ownKeyGrabs = {});

// True when the session is active, the display awake, Secure Input off and the active window (if any) does not
// belong to a greeter or screen locker. Evaluated at every call; missing sources count as passing.
bool available();
bool available(const Sources& sources);

// The logind object path of this process's session (or, outside any, its user's graphical session); empty
// when logind knows none or cannot be reached. Blocks for at most a few bus round trips.
std::string logindSessionPath();

} // namespace DesktopSession

} // namespace Keyloom
