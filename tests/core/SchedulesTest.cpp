#include "core/Schedules.h"

#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>

namespace Keyloom {
namespace {

// Points the process (TZ) and ICU at one zone for the test's lifetime, then puts both back.
class ZoneGuard
{
public:
    explicit ZoneGuard(const char* zone) : m_icu(icu::TimeZone::createDefault())
    {
        if (const char* tz = std::getenv("TZ"))
            m_tz = tz;
        setenv("TZ", zone, 1);
        tzset();
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
    }
    ~ZoneGuard()
    {
        if (m_tz)
            setenv("TZ", m_tz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        icu::TimeZone::adoptDefault(m_icu.release());
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    std::unique_ptr<icu::TimeZone> m_icu;
    std::optional<std::string> m_tz;
};

MacroSchedule dailyAt(double nextRun)
{
    return MacroSchedule("Morning", "/home/me/m.klom", nextRun, true);
}

TEST(MacroSchedule, NewScheduleAndTimeRules)
{
    MacroSchedule s("Report", "/tmp/r.klom", 1000.0, false);
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.lastResult, "Not run yet");
    EXPECT_NE(s.id, MacroSchedule("Report", "/tmp/r.klom", 1000.0, false).id);

    EXPECT_FALSE(s.due(999.999));
    EXPECT_TRUE(s.due(1000.0));
    EXPECT_TRUE(s.due(5000.0));
    EXPECT_FALSE(s.missed(1060.0));
    EXPECT_TRUE(s.missed(1060.001));
    s.enabled = false;
    EXPECT_FALSE(s.due(5000.0));
    EXPECT_TRUE(s.missed(5000.0)); // missed does not look at enabled
}

TEST(MacroSchedule, ReferenceEpoch)
{
    EXPECT_EQ(std::chrono::system_clock::to_time_t(fromReferenceSeconds(0)), 978'307'200);
    EXPECT_DOUBLE_EQ(referenceSeconds(std::chrono::system_clock::from_time_t(978'307'260)), 60.0);
    EXPECT_EQ(fromReferenceSeconds(MacroSchedule::latestTime), std::chrono::system_clock::time_point::max());
    EXPECT_EQ(fromReferenceSeconds(-1e300), std::chrono::system_clock::time_point::min());
}

TEST(MacroSchedule, AdvanceDailyKeepsTheTimeOfDay)
{
    ZoneGuard zone("UTC");
    const double june15At0930 = 803'208'600;
    struct Case
    {
        const char* name;
        double after;
        double expected;
    };
    const std::vector<Case> cases{
        {"just after today's run", june15At0930 + 5, june15At0930 + 86'400},
        {"a minute before today's run", june15At0930 - 60, june15At0930},
        {"exactly at today's run", june15At0930, june15At0930 + 86'400},
        {"after a long sleep", june15At0930 + 10 * 86'400 + 3600, june15At0930 + 11 * 86'400},
        {"long before", june15At0930 - 30 * 86'400 - 120, june15At0930 - 30 * 86'400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MacroSchedule s = dailyAt(june15At0930 + 17.25); // seconds and fractions are dropped
        s.advance(c.after);
        EXPECT_TRUE(s.enabled);
        EXPECT_EQ(s.nextRun, c.expected);
    }
}

TEST(MacroSchedule, AdvanceAcrossDaylightSavingChanges)
{
    ZoneGuard zone("America/New_York");

    // 02:30 does not exist on 8 March 2026 (02:00 -> 03:00): the run moves to 03:00 EDT and keeps it.
    MacroSchedule spring = dailyAt(794'561'400); // 7 March 02:30 EST
    spring.advance(794'561'400 + 5);
    EXPECT_EQ(spring.nextRun, 794'646'000); // 8 March 03:00 EDT
    spring.advance(spring.nextRun + 1);
    EXPECT_EQ(spring.nextRun, 794'732'400); // 9 March 03:00 EDT

    // 01:30 happens twice on 1 November 2026: the first one is taken, the second never.
    MacroSchedule autumn = dailyAt(815'117'400); // 31 October 01:30 EDT
    autumn.advance(815'117'400 + 5);
    EXPECT_EQ(autumn.nextRun, 815'203'800); // 1 November 01:30 EDT
    autumn.advance(autumn.nextRun + 5);
    EXPECT_EQ(autumn.nextRun, 815'293'800); // 2 November 01:30 EST, skipping 01:30 EST on the 1st
    EXPECT_TRUE(autumn.enabled);
}

TEST(MacroSchedule, AdvanceInAGivenZone)
{
    ZoneGuard zone("UTC");
    MacroSchedule s = dailyAt(796'354'200); // 28 March 2026 02:30 in Berlin
    s.advance(796'354'200 + 5, "Europe/Berlin");
    EXPECT_EQ(s.nextRun, 796'438'800); // 29 March 03:00 CEST: 02:30 falls in the gap
}

TEST(MacroSchedule, OneOffAndAbsurdTimesAreDisabled)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        bool daily;
        double nextRun;
        double after;
    };
    const std::vector<Case> cases{
        {"one-off", false, 1000, 2000},
        {"daily with infinite time", true, inf, 2000},
        {"daily with NaN time", true, nan, 2000},
        {"daily with an absurd time", true, 1e300, 2000},
        {"advanced after NaN", true, 1000, nan},
        {"advanced after an absurd time", true, 1000, -1e300},
        {"no next time before year 10000", true, 1000, MacroSchedule::latestTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MacroSchedule s("x", "/x.klom", c.nextRun, c.daily);
        s.advance(c.after);
        EXPECT_FALSE(s.enabled);
        if (std::isnan(c.nextRun))
            EXPECT_TRUE(std::isnan(s.nextRun));
        else
            EXPECT_EQ(s.nextRun, c.nextRun);
    }
}

TEST(MacroSchedule, JsonForm)
{
    MacroSchedule s("Nightly \"backup\"", "/home/me/My Macros/b.klom", 12.5, true);
    s.lastResult = "Complete";
    s.enabled = false;
    const std::string text = Json::write(s.toJson());
    EXPECT_EQ(text, "{\"id\":\"" + s.id.text() +
                        "\",\"name\":\"Nightly \\\"backup\\\"\",\"path\":\"/home/me/My Macros/b.klom\","
                        "\"nextRun\":12.5,\"daily\":true,\"enabled\":false,\"lastResult\":\"Complete\"}");
    EXPECT_EQ(MacroSchedule::fromJson(Json::parse(text)), s);

    const std::string id = s.id.text();
    auto object = [&](const std::string& members) {
        return "{\"id\":\"" + id + "\",\"name\":\"n\",\"path\":\"/p\"," + members + "}";
    };
    MacroSchedule read = MacroSchedule::fromJson(
        Json::parse(object("\"nextRun\":0,\"daily\":false,\"enabled\":true,\"lastResult\":\"r\",\"extra\":1")));
    EXPECT_EQ(read.nextRun, 0.0); // 1 January 2001 00:00:00 UTC
    EXPECT_EQ(read.id, s.id);
    // Any number is a time; one the calendar cannot place is left to advance, which disables the schedule.
    for (const char* time : {"1e300", "-1e12", "252423993600", "18446744073709551615"}) {
        SCOPED_TRACE(time);
        const std::string members =
            std::string("\"nextRun\":") + time + ",\"daily\":true,\"enabled\":true,\"lastResult\":\"r\"";
        EXPECT_EQ(MacroSchedule::fromJson(Json::parse(object(members))).nextRun, std::stod(time));
    }

    struct Bad
    {
        const char* name;
        std::string json;
    };
    const std::vector<Bad> bad{
        {"missing lastResult", object("\"nextRun\":0,\"daily\":false,\"enabled\":true")},
        {"capital L", object("\"nextRun\":0,\"daily\":false,\"enabled\":true,\"LastResult\":\"r\"")},
        {"nextRun as text", object("\"nextRun\":\"0\",\"daily\":false,\"enabled\":true,\"lastResult\":\"r\"")},
        {"nextRun beyond a double", object("\"nextRun\":1e400,\"daily\":false,\"enabled\":true,\"lastResult\":\"r\"")},
        {"daily as number", object("\"nextRun\":0,\"daily\":1,\"enabled\":true,\"lastResult\":\"r\"")},
        {"bad identifier",
         "{\"id\":\"nope\",\"name\":\"n\",\"path\":\"/p\",\"nextRun\":0,\"daily\":false,\"enabled\":true,"
         "\"lastResult\":\"r\"}"},
        {"not an object", "[1]"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_THROW(MacroSchedule::fromJson(Json::parse(b.json)), JsonError);
    }
}

} // namespace
} // namespace Keyloom
