#pragma once

// The person's settings, stored as "Settings.json" in the data folder: one JSON object with exactly nine keys.
// Reading is all or nothing: a missing key, a null, a wrong type or a number that is not an integer where one
// is due throws, and the caller then keeps every default. Keys besides the nine are ignored; a recent list longer
// than maxRecent is cut to its first maxRecent entries. The writer is
// compact, keeps non-ASCII as UTF-8 and writes "/" as "\/" (the reader takes both).
//
// A plain value owned by the application model.

#include "core/Schedules.h"
#include "desktop/Hotkeys.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Keyloom {

struct AppSettings
{
    // The most entries `recent` keeps.
    static constexpr std::size_t maxRecent = 30;

    bool keyboard = false;
    bool moves = true;
    bool hideWhileRunning = true;
    std::int64_t recordCountdown = 0;
    Shortcut recordShortcut = Hotkeys::defaultRecord;
    Shortcut playShortcut = Hotkeys::defaultPlay;
    Shortcut stopShortcut = Hotkeys::defaultStop;
    std::vector<std::string> recent;
    std::vector<MacroSchedule> schedules;

    // Throws JsonError (or MacroError from the JSON reader) for any fault.
    static AppSettings decode(std::string_view json);
    // Throws JsonError for text that is not UTF-8 or a time that is not finite.
    std::string encode() const;

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

} // namespace Keyloom
