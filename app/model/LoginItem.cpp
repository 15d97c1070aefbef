#include "app/model/LoginItem.h"

#include "core/Models.h"
#include "core/Storage.h"
#include "core/Text.h"

#include <cstdlib>
#include <system_error>

namespace Keyloom {

namespace {

std::filesystem::path configHome()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config && std::filesystem::path(config).is_absolute()) {
        return config;
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".config";
}

} // namespace

LoginItem::LoginItem(std::filesystem::path executable) : m_executable(std::move(executable)) {}

std::filesystem::path LoginItem::entryPath()
{
    return configHome() / "autostart" / "org.keyloom.Keyloom.desktop";
}

std::string LoginItem::execLine(std::string_view program)
{
    // A desktop entry is UTF-8 text, and GLib-based sessions do not start an entry that is not, nor one whose
    // program path holds a % (doubled or not): such a path is refused rather than reported as set up.
    if (!Text::validUtf8(program)) {
        throw MacroError("The program's path is not valid UTF-8 and cannot start at login.");
    }
    // The program is always quoted, so no character of its path can split or redirect the command. Inside the
    // quotes ", `, $ and \ take a backslash.
    std::string quoted = "\"";
    for (char c : program) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            throw MacroError("The program's path contains a control character and cannot start at login.");
        }
        if (c == '%') {
            throw MacroError("The program's path contains a % sign and cannot start at login.");
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    // The entry's string escapes apply before the quoting rules, so each backslash is written twice again.
    std::string value;
    value.reserve(quoted.size());
    for (char c : quoted) {
        if (c == '\\') {
            value += "\\\\";
        } else {
            value += c;
        }
    }
    return value;
}

std::string LoginItem::entryText(std::string_view program)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Keyloom\n"
           "Exec=" +
           execLine(program) +
           "\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::filesystem::path LoginItem::runningProgram()
{
    // An AppImage runs from a mount that is gone after logout; the image itself is what starts next time.
    const char* image = std::getenv("APPIMAGE");
    if (image && *image && std::filesystem::path(image).is_absolute()) {
        return image;
    }
    return std::filesystem::read_symlink("/proc/self/exe");
}

void LoginItem::enable()
{
    const std::filesystem::path program = m_executable.empty() ? runningProgram() : m_executable;
    MacroStorage::atomicWrite(entryText(program.string()), entryPath());
}

void LoginItem::disable()
{
    const std::filesystem::path entry = entryPath();
    // remove() would take away an empty folder standing in the entry's place; that is not ours to remove.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(entry))) {
        throw std::filesystem::filesystem_error("Cannot remove the login entry", entry,
                                                std::make_error_code(std::errc::is_a_directory));
    }
    std::filesystem::remove(entry);
}

bool LoginItem::enabled()
{
    std::error_code ignored;
    return std::filesystem::is_regular_file(entryPath(), ignored);
}

} // namespace Keyloom
