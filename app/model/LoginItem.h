#pragma once

// Starting the program at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/org.keyloom.Keyloom.desktop (XDG_CONFIG_HOME defaults to ~/.config). The Exec
// line names the running executable, quoted by the Desktop Entry rules; a path a desktop cannot start (control
// characters, a %, bytes that are not UTF-8) is refused rather than written.

#include "app/model/Services.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace Keyloom {

class LoginItem final : public LoginItemPort
{
public:
    // `executable` empty: the running program (runningProgram()).
    explicit LoginItem(std::filesystem::path executable = {});

    void enable() override;
    void disable() override;
    bool enabled() override;

    // $APPIMAGE when the program runs from an AppImage, else /proc/self/exe.
    static std::filesystem::path runningProgram();
    // Where the entry lives, read from the environment at each call.
    static std::filesystem::path entryPath();
    // The Exec value for one program path, without arguments. Throws MacroError for a path it refuses.
    static std::string execLine(std::string_view program);
    // The whole entry file.
    static std::string entryText(std::string_view program);

private:
    std::filesystem::path m_executable;
};

} // namespace Keyloom
