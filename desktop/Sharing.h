#pragma once

// The portable export folder: the open macro packed with the files it reads, so that it can be carried to another
// computer and played there.
//
// Stateless; exportMacro is synchronous (it saves the macro on a helper thread of its own and waits for it) and
// may run on any thread: the application model runs it off the main thread. It throws MacroError for its own
// faults and passes on what MacroValidator, MacroStorage and the file system throw (std::system_error with the
// system's text).

#include "core/Models.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace Keyloom::PortableExport {

inline constexpr std::string_view folderPrefix = "Keyloom Export ";
inline constexpr std::string_view macroName = "macro.klom";
inline constexpr std::string_view applicationName = "Keyloom.AppImage";
inline constexpr std::string_view readMeName = "Read me.txt";
inline constexpr std::string_view readMe =
    "Open Keyloom, open macro.klom, review the actions and then press Play. CSV and image assets are included; "
    "application/document targets and If file paths must be reviewed on the receiving computer. Screen regions use "
    "screen pixels and the recorded display layout. Keep the logged-in desktop unlocked. Use Ctrl+Alt+Super+Period "
    "to stop playback.";
inline constexpr std::string_view variableTargetMessage =
    "Resolve variable-based dependency paths before portable export.";

// Makes "Keyloom Export XXXXXXXX" (a new folder, never an existing one) inside `destination`, creating the
// destination's missing parents, and fills it: "macro.klom" (a copy of `document` whose For each CSV row and
// Find image targets point at copies under "Assets/<index>-<name>" and whose Screenshot targets point at
// "Output/screenshot-<index>.png"), "Keyloom.AppImage" when `application` is given, and "Read me.txt".
// Relative targets are read from `baseFolder`, or from `destination` for a document that has never been saved.
// The document is refused before anything is made when it does not validate or cannot be played here. On any
// later failure everything the export made is removed (also the parents it created), and the first failure is
// thrown. Returns the export folder.
std::filesystem::path exportMacro(const MacroDocument& document, const std::optional<std::filesystem::path>& baseFolder,
                                  const std::filesystem::path& destination,
                                  const std::optional<std::filesystem::path>& application);

// The AppImage this process was started from ($APPIMAGE), or nullopt when it runs from anything else. The variable
// is inherited by every program an AppImage starts, so it counts only while our own executable lies inside the
// image's mount ($APPDIR).
std::optional<std::filesystem::path> runningImage();

} // namespace Keyloom::PortableExport
