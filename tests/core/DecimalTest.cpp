#include "core/Decimal.h"

#include <gtest/gtest.h>

#include <string>

using namespace Keyloom;

namespace {

const std::string nines38(38, '9');

// `prefix` followed by `count` copies of `digit` (built by appending: GCC 12 at -O3 reports a false overlap in
// `"literal" + std::string(…)`).
std::string padded(const char* prefix, std::size_t count, char digit)
{
    std::string text(prefix);
    text.append(count, digit);
    return text;
}
// The largest value: 38 nines times 10^127.
const std::string largest = nines38 + std::string(127, '0');

Decimal read(const std::string& text)
{
    std::optional<Decimal> d = Decimal::parse(text);
    EXPECT_TRUE(d.has_value()) << text;
    return d.value_or(Decimal::notANumber());
}

} // namespace

TEST(Decimal, ReadsOnlyPlainDecimals)
{
    struct Case
    {
        std::string text;
        const char* value; // nullptr: refused
    };
    const std::string smallest = padded("0.", 127, '0') + "1"; // 10^-128, kept alive for the table's pointer
    const Case cases[] = {
        {"5", "5"},
        {"+5", "5"},
        {"-5", "-5"},
        {"5.", "5"},
        {"5.25", "5.25"},
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"007", "7"},
        {"0.000", "0"},
        {"-0", "0"},
        {"", nullptr},
        {"+", nullptr},
        {".", nullptr},
        {"1e3", nullptr},
        {"1,5", nullptr},
        {"5 kg", nullptr},
        {" 7", nullptr}, // trimming belongs to the engine's reading, not to the type
        {"0x10", nullptr},
        {"inf", nullptr},
        {"--1", nullptr},
        {"1.2.3", nullptr},
        // 39 significant digits round to 38, half to even.
        {"123456789012345678901234567890123456785", "123456789012345678901234567890123456780"},
        {"123456789012345678901234567890123456775", "123456789012345678901234567890123456780"},
        {"1234567890123456789012345678901234567751", "1234567890123456789012345678901234567800"},
        {largest, largest.c_str()},
        {largest + "0", nullptr}, // 10^128 times the coefficient: out of range
        {smallest, smallest.c_str()},
        {padded("0.", 128, '0') + "4", "0"}, // below the smallest exponent: rounds to zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        std::optional<Decimal> d = Decimal::parse(c.text);
        if (c.value == nullptr) {
            EXPECT_FALSE(d.has_value());
        } else {
            ASSERT_TRUE(d.has_value());
            EXPECT_EQ(d->text(), c.value);
        }
    }
}

TEST(Decimal, SumsRoundToThirtyEightDigitsAndOverflowToNaN)
{
    struct Case
    {
        std::string a;
        std::string b;
        std::string sum; // "NaN" for an overflow
    };
    const Case cases[] = {
        {"0.1", "0.2", "0.3"},
        {"7", "-10", "-3"},
        {"99", "1", "100"},
        {"1.50", "1", "2.5"},
        {"-5", "5", "0"},
        {".5", "5.", "5.5"},
        {"-0.5", "0.25", "-0.25"},
        {"2.5", "0", "2.5"},
        {nines38, "1", padded("1", 38, '0')},
        {nines38, "0.5", padded("1", 38, '0')}, // half to even carries over
        {"12345678901234567890123456789012345678", "0.5", "12345678901234567890123456789012345678"},
        {"12345678901234567890123456789012345677", "0.5", "12345678901234567890123456789012345678"},
        {"1", padded("0.", 36, '0') + "1", padded("1.", 36, '0') + "1"}, // exactly 38 digits
        {"1", padded("0.", 37, '0') + "1", "1"},                         // a 39th digit is lost
        {padded("1", 37, '0'), "-0.06", std::string(37, '9') + ".9"},    // borrow across all digits
        {padded("1", 37, '0'), padded("-0.", 45, '0') + "1", padded("1", 37, '0')},
        {largest, "1", largest},
        {largest, largest, "NaN"},
        {"-" + largest, "-" + largest, "NaN"},
        {largest, "-" + largest, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.substr(0, 50) + " + " + c.b.substr(0, 50));
        const Decimal sum = read(c.a) + read(c.b);
        EXPECT_EQ(sum.text(), c.sum);
        EXPECT_EQ((read(c.b) + read(c.a)).text(), c.sum) << "addition is symmetric";
    }
}

TEST(Decimal, OrdersByValue)
{
    struct Case
    {
        std::string a;
        std::string b;
        int order; // -1, 0, 1
    };
    const Case cases[] = {
        {"10", "9", 1},
        {"-1", "0.5", -1},
        {"0", "-0", 0},
        {"1.0", "1", 0},
        {"-2", "-10", 1},
        {"0.001", "0", 1},
        {"0", "-0.001", 1},
        {padded("1", 40, '0'), padded("9", 39, '0'), 1},
        {padded("0.", 127, '0') + "1", "0", 1},
        {"123.45", "123.4500001", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.substr(0, 50) + " vs " + c.b.substr(0, 50));
        const Decimal a = read(c.a);
        const Decimal b = read(c.b);
        EXPECT_EQ(a < b, c.order < 0);
        EXPECT_EQ(a == b, c.order == 0);
        EXPECT_EQ(a > b, c.order > 0);
    }
    EXPECT_FALSE(Decimal::notANumber() == Decimal::notANumber());
    EXPECT_FALSE(Decimal::notANumber() < read("1"));
}
