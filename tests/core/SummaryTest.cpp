#include "core/Models.h"

#include "tests/support/Builders.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <functional>

using namespace Keyloom;
using namespace std::string_literals;

namespace {

// Pins ICU's default locale for one test and puts the previous one back.
class PinnedLocale
{
public:
    explicit PinnedLocale(const char* name) : m_previous(icu::Locale::getDefault())
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    ~PinnedLocale()
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(m_previous, status);
    }

private:
    icu::Locale m_previous;
};

MacroStep make(StepKind kind, const std::function<void(MacroStep&)>& change = {})
{
    MacroStep step = Test::step(kind);
    if (change)
        change(step);
    return step;
}

} // namespace

TEST(Summary, ByKindInAnEnglishLocale)
{
    PinnedLocale english("en_US");
    const std::string dot = "\u00B7";
    const std::vector<std::pair<MacroStep, std::string>> cases{
        {MacroStep(), "0, 0 " + dot + " Left"},
        {make(StepKind::MouseDown,
              [](MacroStep& s) {
                  s.x = 100;
                  s.y = 200.25;
                  s.button = MouseButton::Right;
              }),
         "100, 200.2 " + dot + " Right"},
        {make(StepKind::MouseUp,
              [](MacroStep& s) {
                  s.x = 1280;
                  s.y = 12.5;
                  s.button = MouseButton::X1;
              }),
         "1,280, 12.5 " + dot + " X1"},
        {make(StepKind::MouseMove,
              [](MacroStep& s) {
                  s.x = 0.25; // tie, rounds to the even digit
                  s.y = -0.0;
              }),
         "0.2, 0 " + dot + " Left"},
        {make(StepKind::MouseMove,
              [](MacroStep& s) {
                  s.x = -0.04; // rounds to zero: no sign
                  s.y = -0.06;
              }),
         "0, -0.1 " + dot + " Left"},
        {make(StepKind::MouseWheel, [](MacroStep& s) { s.wheelY = -3; }), "0, 0 " + dot + " x 0.0, y -3.0"},
        {make(StepKind::MouseWheel,
              [](MacroStep& s) {
                  s.wheelX = 0.25;
                  s.wheelY = 0.00001;
              }),
         "0, 0 " + dot + " x 0.25, y 1e-05"},
        {make(StepKind::MouseWheel,
              [](MacroStep& s) {
                  s.wheelX = 1.5e-7;
                  s.wheelY = 123456.75;
              }),
         "0, 0 " + dot + " x 1.5e-07, y 123456.75"},
        {make(StepKind::KeyDown, [](MacroStep& s) { s.keyCode = 36; }), "Key 36 " + dot + " flags 0"},
        {make(StepKind::KeyUp,
              [](MacroStep& s) {
                  s.keyCode = 56;
                  s.flags = UINT64_MAX;
              }),
         "Key 56 " + dot + " flags 18446744073709551615"},
        {make(StepKind::Delay, [](MacroStep& s) { s.delayMs = 1500; }), "1500 ms"},
        {make(StepKind::Loop, [](MacroStep& s) { s.count = 3; }), "3 repetitions"},
        {make(StepKind::WaitPixel,
              [](MacroStep& s) {
                  s.x = 10;
                  s.y = 20;
                  s.value = "#FF0000";
              }),
         "10, 20 " + dot + " #FF0000"},
        {make(StepKind::SetVariable,
              [](MacroStep& s) {
                  // Moved in: GCC 12 at -O3 takes the assignment of a literal here for an overlapping copy.
                  s.target = "name"s;
                  s.value = "v"s;
              }),
         "name " + dot + " Equals " + dot + " v"},
        {make(StepKind::IfVariable,
              [](MacroStep& s) {
                  s.target = "n"s;
                  s.comparison = "Greater than"s;
                  s.value = "3"s;
              }),
         "n " + dot + " Greater than " + dot + " 3"},
        {make(StepKind::TypeText, [](MacroStep& s) { s.text = "one\ntwo"; }), "one two"},
        {make(StepKind::CsvLoop, [](MacroStep& s) { s.target = "rows.csv"; }), "rows.csv"},
        {make(StepKind::Comment,
              [](MacroStep& s) {
                  s.text = "note";
                  s.target = "ignored";
              }),
         "note"},
        {make(StepKind::Else), ""},
    };
    for (const auto& [step, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(step.summary(), expected);
    }
}

TEST(Summary, PositionsFollowTheCurrentLocale)
{
    MacroStep step;
    step.x = 1280.55;
    step.y = 2.0;
    {
        PinnedLocale german("de_DE");
        EXPECT_EQ(step.summary(), "1.280,6, 2 \u00B7 Left");
    }
    PinnedLocale english("en_US");
    EXPECT_EQ(step.summary(), "1,280.6, 2 \u00B7 Left");
}
