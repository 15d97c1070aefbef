#include "core/Compatibility.h"

#include "tests/support/Builders.h"

#include <gtest/gtest.h>

#include <set>

namespace Keyloom {
namespace {

using Test::document;
using Test::step;

MacroDocument windowsDocument(std::vector<MacroStep> steps)
{
    MacroDocument d = document(std::move(steps));
    d.formatVersion = 1;
    d.platform = "Windows";
    d.coordinateSystem = "windowsPixels";
    d.keyboardLayout = "00000409";
    d.desktopWidth = 1920;
    d.desktopHeight = 1080;
    return d;
}

MacroStep key(StepKind kind, std::int64_t virtualKey)
{
    MacroStep s = step(kind);
    s.virtualKey = virtualKey;
    s.keyCode = 99;
    s.flags = 0x100000;
    s.scanCode = 30;
    s.extendedKey = true;
    return s;
}

TEST(Compatibility, KeyTable)
{
    const auto& keys = Compatibility::windowsKeys();
    EXPECT_EQ(keys.size(), 61u);
    // Every entry: a wrong code in any one of them sends another key on playback.
    const std::vector<std::pair<std::int64_t, std::int64_t>> table{
        {8, 51},   {9, 48},   {13, 36},  {27, 53},  {32, 49},  {33, 116}, {34, 121}, {35, 119}, {36, 115},
        {37, 123}, {38, 126}, {39, 124}, {40, 125}, {46, 117}, {16, 56},  {17, 59},  {18, 58},  {91, 55},
        {92, 54},  {160, 56}, {161, 60}, {162, 59}, {163, 62}, {164, 58}, {165, 61}, {'A', 0},  {'B', 11},
        {'C', 8},  {'D', 2},  {'E', 14}, {'F', 3},  {'G', 5},  {'H', 4},  {'I', 34}, {'J', 38}, {'K', 40},
        {'L', 37}, {'M', 46}, {'N', 45}, {'O', 31}, {'P', 35}, {'Q', 12}, {'R', 15}, {'S', 1},  {'T', 17},
        {'U', 32}, {'V', 9},  {'W', 13}, {'X', 7},  {'Y', 16}, {'Z', 6},  {'0', 29}, {'1', 18}, {'2', 19},
        {'3', 20}, {'4', 21}, {'5', 23}, {'6', 22}, {'7', 26}, {'8', 28}, {'9', 25},
    };
    ASSERT_EQ(table.size(), 61u);
    for (const auto& [windows, mac] : table) {
        SCOPED_TRACE(windows);
        ASSERT_TRUE(keys.contains(windows));
        EXPECT_EQ(keys.at(windows), mac);
    }
    // Function keys, keypad and punctuation have no mapping.
    for (std::int64_t unmapped : {112, 123, 96, 105, 186, 190, 0, 255})
        EXPECT_FALSE(keys.contains(unmapped)) << unmapped;
    // Letters map to 26 distinct codes.
    std::set<std::int64_t> letters;
    for (char c = 'A'; c <= 'Z'; ++c)
        letters.insert(keys.at(c));
    EXPECT_EQ(letters.size(), 26u);
}

TEST(Compatibility, ConvertsKeysScrollsAndStamps)
{
    MacroStep move = step(StepKind::MouseMove);
    move.x = 1920;
    move.y = 1080;
    MacroStep down = key(StepKind::KeyDown, 65);
    down.enabled = false; // disabled steps are converted too
    MacroStep vertical = step(StepKind::MouseWheel);
    vertical.wheelDelta = 240;
    vertical.wheelX = 3;
    MacroStep horizontal = step(StepKind::MouseWheel);
    horizontal.wheelDelta = 240;
    horizontal.horizontalWheel = true;
    horizontal.wheelY = 4;
    horizontal.continuousScroll = true;
    MacroStep half = step(StepKind::MouseWheel);
    half.wheelDelta = -60;
    MacroStep typed = step(StepKind::TypeText);
    typed.virtualKey = 112; // only key steps are looked up
    const MacroDocument original =
        windowsDocument({move, down, key(StepKind::KeyUp, 162), vertical, horizontal, half, typed});
    const std::vector<DisplaySnapshot> displays{{"MAIN", 0, 0, 1512, 982, 2}};

    MacroDocument converted = Compatibility::convert(original, displays);

    EXPECT_EQ(converted.formatVersion, 2);
    EXPECT_EQ(converted.platform, "macOS");
    EXPECT_EQ(converted.coordinateSystem, "quartzPoints");
    EXPECT_EQ(converted.displays, displays);
    EXPECT_TRUE(converted.native());
    EXPECT_EQ(converted.keyboardLayout, "00000409");
    EXPECT_EQ(converted.desktopWidth, 1920);
    EXPECT_EQ(converted.name, original.name);
    EXPECT_EQ(converted.modifiedUtc, original.modifiedUtc);
    EXPECT_EQ(converted.playback, original.playback);
    ASSERT_EQ(converted.steps.size(), original.steps.size());

    EXPECT_EQ(converted.steps[0], original.steps[0]); // positions stay as they are
    const MacroStep& k = converted.steps[1];
    EXPECT_EQ(k.keyCode, 0);
    EXPECT_EQ(k.flags, 0u);
    EXPECT_EQ(k.virtualKey, 65);
    EXPECT_EQ(k.scanCode, 30);
    EXPECT_TRUE(k.extendedKey);
    EXPECT_FALSE(k.enabled);
    EXPECT_EQ(converted.steps[2].keyCode, 59);

    struct Scroll
    {
        std::size_t index;
        double wheelX;
        double wheelY;
    };
    for (const Scroll& s : {Scroll{3, 3.0, 2.0}, Scroll{4, -2.0, 4.0}, Scroll{5, 0.0, -0.5}}) {
        SCOPED_TRACE(s.index);
        const MacroStep& w = converted.steps[s.index];
        EXPECT_EQ(w.wheelX, s.wheelX);
        EXPECT_EQ(w.wheelY, s.wheelY);
        EXPECT_EQ(w.wheelDelta, 0);
        EXPECT_EQ(w.horizontalWheel, original.steps[s.index].horizontalWheel);
        EXPECT_EQ(w.continuousScroll, original.steps[s.index].continuousScroll);
    }
    EXPECT_EQ(converted.steps[6], original.steps[6]);
}

TEST(Compatibility, UnmappedKeyFailsBeforeAnythingChanges)
{
    MacroStep wheel = step(StepKind::MouseWheel);
    wheel.wheelDelta = 120;
    const MacroDocument original =
        windowsDocument({key(StepKind::KeyDown, 65), wheel, key(StepKind::KeyUp, 112), key(StepKind::KeyDown, 113)});
    const MacroDocument copy = original;
    EXPECT_EQ(Keyloom::Test::macroErrorOf([&] { Compatibility::convert(original, {}); }),
              "Action 3: Windows key 112 has no safe mapping. Replace it with a Type text or key action first.");
    EXPECT_EQ(original, copy);

    EXPECT_THROW(Compatibility::convert(windowsDocument({key(StepKind::KeyDown, -1)}), {}), MacroError);
}

TEST(Compatibility, DocumentWithoutKeysOrScrolls)
{
    const MacroDocument original = windowsDocument({step(StepKind::MouseMove), step(StepKind::Delay)});
    MacroDocument converted = Compatibility::convert(original, {});
    EXPECT_EQ(converted.steps, original.steps);
    EXPECT_TRUE(converted.displays.empty());
    EXPECT_TRUE(converted.native());
}

} // namespace
} // namespace Keyloom
