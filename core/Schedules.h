#pragma once

// One planned run of a macro file: once at a given time, or every day at the same time of day. Schedules
// live in the settings; the runner asks `due` and `missed` and moves a schedule on with `advance`.
//
// Times are seconds since 1 January 2001 00:00:00 UTC (fractions allowed), the form the settings file
// stores. A plain value; `advance` reads the time-zone rules through ICU and is safe on any thread.

#include "core/Json.h"
#include "core/Uuid.h"

#include <chrono>
#include <string>
#include <string_view>

namespace Keyloom {

// Seconds from the Unix epoch to 1 January 2001 00:00:00 UTC.
inline constexpr double referenceEpochOffset = 978'307'200.0;

double referenceSeconds(std::chrono::system_clock::time_point time);
// Saturates at the system clock's range; NaN gives the Unix epoch.
std::chrono::system_clock::time_point fromReferenceSeconds(double seconds);

struct MacroSchedule
{
    // Times outside years 1 to 9999 never reach the calendar: advance disables such a daily schedule.
    static constexpr double earliestTime = -63'113'904'000.0; // 0001-01-01T00:00:00Z
    static constexpr double latestTime = 252'423'993'599.0;   // 9999-12-31T23:59:59Z

    Uuid id = Uuid::random();
    std::string name;
    std::string path;
    double nextRun = 0.0; // seconds since 2001-01-01 UTC
    bool daily = false;
    bool enabled = true;
    std::string lastResult = "Not run yet";

    MacroSchedule() = default;
    MacroSchedule(std::string name, std::string path, double nextRun, bool daily);

    // enabled and nextRun <= time.
    bool due(double time) const;
    // time - nextRun > 60 s; whether enabled or not.
    bool missed(double time) const;
    // A daily schedule moves to the first time strictly after `after` with the hour and minute of nextRun in
    // `timeZone` (an ICU/Olson identifier; empty: the system's current zone, from TZ or /etc/localtime, looked
    // up at each call so a zone changed while the program runs is followed). A time of day lost to a daylight-saving
    // gap becomes the first time after the gap; one that occurs twice is taken the first time. A one-off
    // schedule, or a daily one with no such time, is disabled and keeps its nextRun.
    void advance(double after, std::string_view timeZone = {});

    // The strict JSON form: exactly these seven keys, all required, other keys ignored; "nextRun" is any
    // number. Throws JsonError.
    static MacroSchedule fromJson(const Json::Value& value);
    Json::Value toJson() const;

    friend bool operator==(const MacroSchedule&, const MacroSchedule&) = default;
};

} // namespace Keyloom
