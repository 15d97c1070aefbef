#include "core/Schedules.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

namespace Keyloom {

namespace {

bool sane(double time)
{
    return std::isfinite(time) && time >= MacroSchedule::earliestTime && time <= MacroSchedule::latestTime;
}

UDate toUDate(double seconds)
{
    return (seconds + referenceEpochOffset) * 1000.0;
}

double fromUDate(UDate milliseconds)
{
    return milliseconds / 1000.0 - referenceEpochOffset;
}

std::unique_ptr<icu::Calendar> calendarFor(std::string_view timeZone)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> zone(
        timeZone.empty() ? icu::TimeZone::detectHostTimeZone()
                         : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                               icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())))));
    if (!zone)
        return nullptr;
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone.release(), status);
    if (U_FAILURE(status))
        return nullptr;
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    return calendar;
}

// The first time strictly after `after` at hour:minute local time, or NaN when there is none.
double nextTimeOfDay(icu::Calendar& calendar, int hour, int minute, double after)
{
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(toUDate(after), status);
    const int year = calendar.get(UCAL_YEAR, status);
    const int era = calendar.get(UCAL_ERA, status);
    const int month = calendar.get(UCAL_MONTH, status);
    const int day = calendar.get(UCAL_DATE, status);
    if (U_FAILURE(status))
        return NAN;
    // Today's occurrence may already have passed, and a zone may skip a whole calendar day; a week is
    // more than any rule needs.
    for (int offset = 0; offset < 8; ++offset) {
        calendar.clear();
        calendar.set(UCAL_ERA, era);
        calendar.set(year, month, day + offset, hour, minute, 0);
        calendar.set(UCAL_MILLISECOND, 0);
        const UDate candidate = calendar.getTime(status);
        if (U_FAILURE(status))
            return NAN;
        const double seconds = fromUDate(candidate);
        if (seconds > after)
            return seconds;
    }
    return NAN;
}

} // namespace

double referenceSeconds(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count() - referenceEpochOffset;
}

std::chrono::system_clock::time_point fromReferenceSeconds(double seconds)
{
    // The system clock counts nanoseconds in 64 bits (about 292 years either side of 1970); a stored time
    // beyond that saturates rather than overflowing the conversion.
    using Clock = std::chrono::system_clock;
    const double unixSeconds = seconds + referenceEpochOffset;
    constexpr double limit = 9.2e9; // seconds, just inside the nanosecond range (9.22e9)
    if (std::isnan(unixSeconds))
        return Clock::time_point();
    if (unixSeconds >= limit)
        return Clock::time_point::max();
    if (unixSeconds <= -limit)
        return Clock::time_point::min();
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(unixSeconds)));
}

MacroSchedule::MacroSchedule(std::string name, std::string path, double nextRun, bool daily)
    : name(std::move(name)), path(std::move(path)), nextRun(nextRun), daily(daily)
{
}

bool MacroSchedule::due(double time) const
{
    return enabled && nextRun <= time;
}

bool MacroSchedule::missed(double time) const
{
    return time - nextRun > 60.0;
}

void MacroSchedule::advance(double after, std::string_view timeZone)
{
    if (daily && sane(nextRun) && sane(after)) {
        if (auto calendar = calendarFor(timeZone)) {
            UErrorCode status = U_ZERO_ERROR;
            calendar->setTime(toUDate(nextRun), status);
            const int hour = calendar->get(UCAL_HOUR_OF_DAY, status);
            const int minute = calendar->get(UCAL_MINUTE, status);
            if (U_SUCCESS(status)) {
                const double next = nextTimeOfDay(*calendar, hour, minute, after);
                if (sane(next)) {
                    nextRun = next;
                    return;
                }
            }
        }
    }
    enabled = false;
}

MacroSchedule MacroSchedule::fromJson(const Json::Value& value)
{
    value.asObject();
    MacroSchedule schedule;
    const std::optional<Uuid> id = Uuid::parse(value.at("id").asString());
    if (!id)
        throw JsonError("The schedule identifier is not a UUID.");
    schedule.id = *id;
    schedule.name = value.at("name").asString();
    schedule.path = value.at("path").asString();
    // Any number reads: a time the calendar cannot place only disables the schedule when it comes due,
    // whereas refusing it here would discard the whole settings file.
    schedule.nextRun = value.at("nextRun").asReal();
    schedule.daily = value.at("daily").asBool();
    schedule.enabled = value.at("enabled").asBool();
    schedule.lastResult = value.at("lastResult").asString();
    return schedule;
}

Json::Value MacroSchedule::toJson() const
{
    return Json::Object{
        {"id", id.text()},          {"name", name},   {"path", path},
        {"nextRun", nextRun},       {"daily", daily}, {"enabled", enabled},
        {"lastResult", lastResult},
    };
}

} // namespace Keyloom
