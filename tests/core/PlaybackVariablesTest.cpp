#include "core/Limits.h"
#include "core/Playback.h"
#include "tests/support/Builders.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <regex>

using namespace Keyloom;

namespace {

std::optional<std::string> expandError(std::string_view text, const Variables& variables)
{
    return Keyloom::Test::macroErrorOf([&] { PlaybackEngine::expand(text, variables); });
}

std::string today()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
    return buffer;
}

const std::string numberMessage = "Numeric values must be finite decimals using a period, without other text.";

} // namespace

TEST(PlaybackVariables, ExpandReplacesReferencesOnce)
{
    const Variables variables{{"name", "world"}, {"a", "${a}"}, {"x.y-z_1", "ok"}, {"empty", ""}};
    struct Case
    {
        std::string text;
        std::string expanded;
    };
    const Case cases[] = {
        {"Hello ${Name}!", "Hello world!"},
        {"${a}${a}", "${a}${a}"}, // values are not expanded again
        {"no references", "no references"},
        {"${x.y-z_1}", "ok"},
        {"[${empty}]", "[]"},
        {"${} ${a b} $name {name}", "${} ${a b} $name {name}"},
        {"$${name}}", "$world}"},
        {"${${name}}", "${world}"},
        {"${NAME}${name}", "worldworld"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PlaybackEngine::expand(c.text, variables), c.expanded);
    }
}

TEST(PlaybackVariables, ExpandFailsOnUnsetNamesAndOversizedResults)
{
    EXPECT_EQ(expandError("Hello ${Name}!", {}), "Variable 'name' has not been set.");
    // Replacement runs from the last reference back, so the last unset name is the one named.
    EXPECT_EQ(expandError("${first} ${Second}", {}), "Variable 'second' has not been set.");
    EXPECT_EQ(PlaybackEngine::expand("plain", {}), "plain");

    const auto half = static_cast<std::size_t>(Limits::maxVariableBytes / 2);
    const Variables big{{"a", std::string(half, 'x')}};
    EXPECT_EQ(PlaybackEngine::expand("${a}${a}", big).size(), 2 * half);
    EXPECT_EQ(expandError("${a}${a}!", big), "Variable values are limited to 32 MB.");
    EXPECT_EQ(expandError("${a}${a}${a}", big), "Variable values are limited to 32 MB.");
}

TEST(PlaybackVariables, DateAndTimeAreBuiltIn)
{
    const Variables stored{{"date", "stored"}, {"time", "stored"}};
    const std::string before = today();
    const std::string date = PlaybackEngine::expand("${date}", stored);
    const std::string upper = PlaybackEngine::expand("${DATE}", stored);
    const std::string after = today();
    EXPECT_TRUE(date == before || date == after) << date;
    EXPECT_TRUE(upper == before || upper == after) << upper;

    const std::string both = PlaybackEngine::expand("${date} ${time}", stored);
    EXPECT_TRUE(std::regex_match(both, std::regex(R"(\d{4}-\d\d-\d\d [0-2]\d:[0-5]\d:[0-5]\d)"))) << both;
}

TEST(PlaybackVariables, NameRule)
{
    for (std::string_view good : {"row.x", "a-b_c.1", "Total", "9"}) {
        SCOPED_TRACE(good);
        EXPECT_NO_THROW(PlaybackEngine::variableName(good));
    }
    for (std::string_view bad : {"", "a b", "caf\xC3\xA9", "a$", "${a}", "a\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Keyloom::Test::macroErrorOf([&] { PlaybackEngine::variableName(bad); }),
                  "Variable names use letters, numbers, underscores, hyphens and periods.");
    }
}

TEST(PlaybackVariables, Comparisons)
{
    struct Case
    {
        std::string left;
        std::string right;
        std::string comparison;
        bool result;
        std::string error;
    };
    const Case cases[] = {
        {"ABC", "abc", "Equals", true, ""},
        {"ABC", "abd", "Equals", false, ""},
        {"", "", "Equals", true, ""},
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", "Equals", true, ""},               // full case folding
        {"\xC3\xA9", "E\xCC\x81", "Equals", true, ""}, // canonically equivalent
        {"ABC", "abc", "Not equals", false, ""},
        {"ABC", "ab", "Not equals", true, ""},
        {"Hello", "ELL", "Contains", true, ""},
        {"Hello", "", "Contains", false, ""},
        {"", "", "Contains", false, ""},
        {"Hello", "lo!", "Contains", false, ""},
        {"10", "9", "Greater than", true, ""},
        {"9", "10", "Greater than", false, ""},
        {"9", "10", "Less than", true, ""},
        {" 42 \n", "41.999", "Greater than", true, ""},
        {"-0", "0", "Less than", false, ""},
        {"x", "9", "Greater than", false, numberMessage},
        {"9", "1e3", "Less than", false, numberMessage},
        {"", "1", "Less than", false, numberMessage},
        {"1,5", "1", "Less than", false, numberMessage},
        {"x", "y", "equals", false, "Unknown comparison."},
        {"x", "y", "Matches", false, "Unknown comparison."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left + " " + c.comparison + " " + c.right);
        try {
            EXPECT_EQ(PlaybackEngine::compare(c.left, c.right, c.comparison), c.result);
            EXPECT_EQ(c.error, "");
        } catch (const MacroError& e) {
            EXPECT_EQ(e.message(), c.error);
        }
    }
}
