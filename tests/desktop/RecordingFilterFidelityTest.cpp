// The recorder's decisions that follow the desktop rather than the single event: runs of clicks, key repeats,
// and shortcut chords with any modifiers, drained or not.

#include "desktop/RecordingFilter.h"

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using Type = RecordedInput::Type;

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t start = 1'000 * ms;
constexpr std::uint64_t shift = 0x20000;
constexpr std::uint64_t control = 0x40000;
constexpr std::uint64_t option = 0x80000;
constexpr std::uint64_t command = 0x100000;

RecordedInput event(Type type, std::int64_t atMs, int code = 0, std::uint64_t flags = 0, Point at = {10, 20})
{
    RecordedInput input;
    input.type = type;
    input.timeNs = start + atMs * ms;
    input.location = at;
    input.flags = flags;
    if (type == Type::ButtonDown || type == Type::ButtonUp)
        input.button = code;
    else
        input.keyCode = code;
    return input;
}

RecordingFilter recording(RecorderTiming timing = {})
{
    RecordingFilter filter;
    filter.setTiming(std::move(timing));
    filter.reset({.keyboard = true, .moves = true}, 1000, start);
    return filter;
}

void feed(RecordingFilter& filter, const std::vector<RecordedInput>& inputs)
{
    for (const RecordedInput& input : inputs)
        EXPECT_EQ(filter.receive(input, {}), std::nullopt);
}

TEST(RecordingFilterFidelity, PressesCountAsTheDesktopCountsClicks)
{
    struct Press
    {
        std::int64_t atMs;
        int button;
        Point at;
    };
    struct Case
    {
        const char* name;
        std::int64_t doubleClickMs;
        std::vector<Press> presses;
        std::vector<std::int64_t> counts;
    };
    const Case cases[] = {
        {"double click", 400, {{0, 0, {10, 10}}, {150, 0, {10, 10}}}, {1, 2}},
        {"triple click", 400, {{0, 0, {10, 10}}, {150, 0, {11, 10}}, {300, 0, {12, 11}}}, {1, 2, 3}},
        {"too slow for 400 ms", 400, {{0, 0, {10, 10}}, {500, 0, {10, 10}}}, {1, 1}},
        {"in time for the desktop's 800 ms", 800, {{0, 0, {10, 10}}, {500, 0, {10, 10}}}, {1, 2}},
        {"too far apart", 400, {{0, 0, {10, 10}}, {100, 0, {20, 10}}}, {1, 1}},
        {"another button", 400, {{0, 0, {10, 10}}, {100, 1, {10, 10}}}, {1, 1}},
        {"a run stops at ten",
         400,
         {{0, 0, {5, 5}},
          {50, 0, {5, 5}},
          {100, 0, {5, 5}},
          {150, 0, {5, 5}},
          {200, 0, {5, 5}},
          {250, 0, {5, 5}},
          {300, 0, {5, 5}},
          {350, 0, {5, 5}},
          {400, 0, {5, 5}},
          {450, 0, {5, 5}},
          {500, 0, {5, 5}}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFilter filter = recording({.doubleClickNs = c.doubleClickMs * ms});
        for (const Press& press : c.presses)
            feed(filter, {event(Type::ButtonDown, press.atMs, press.button, 0, press.at),
                          event(Type::ButtonUp, press.atMs + 20, press.button, 0, press.at)});
        std::vector<std::int64_t> downs;
        for (const MacroStep& step : filter.drain()) {
            if (step.kind == StepKind::MouseDown)
                downs.push_back(step.clickCount);
            else
                EXPECT_EQ(step.clickCount, downs.back()) << "a release carries its press's count";
        }
        EXPECT_EQ(downs, c.counts);
    }
}

TEST(RecordingFilterFidelity, AHeldKeyRepeatsAtTheServersDelayAndInterval)
{
    const RecorderTiming timing{.repeatDelayNs = 500 * ms, .repeatIntervalNs = 40 * ms, .repeatingKeys = {0, 11}};
    RecordingFilter filter = recording(timing);
    feed(filter, {event(Type::ModifierDown, 0, 56, shift), event(Type::KeyDown, 10, 0, shift)});
    EXPECT_EQ(filter.nextRepeatNs(), start + 510 * ms);
    // Nothing came for a while: the owner asks for the repeats that fell due.
    filter.repeatUntil(start + 600 * ms);
    feed(filter, {event(Type::KeyUp, 640, 0, shift), event(Type::ModifierUp, 700, 56)});
    EXPECT_EQ(filter.nextRepeatNs(), std::nullopt);
    std::vector<std::tuple<StepKind, std::int64_t, bool, std::int64_t, std::uint64_t>> steps;
    for (const MacroStep& step : filter.drain())
        steps.emplace_back(step.kind, step.keyCode, step.keyRepeat, step.delayMs, step.flags);
    const decltype(steps) expected{
        {StepKind::KeyDown, 56, false, 0, shift}, {StepKind::KeyDown, 0, false, 10, shift},
        {StepKind::KeyDown, 0, true, 500, shift}, {StepKind::KeyDown, 0, true, 40, shift},
        {StepKind::KeyDown, 0, true, 40, shift},  {StepKind::KeyDown, 0, true, 40, shift},
        {StepKind::KeyUp, 0, false, 10, shift},   {StepKind::KeyUp, 56, false, 60, 0},
    };
    EXPECT_EQ(steps, expected);

    // The last key pressed repeats; letting go of an earlier one does not stop it. Keys the server does not
    // repeat (here Q, 12) never repeat.
    filter = recording(timing);
    feed(filter, {event(Type::KeyDown, 0, 0), event(Type::KeyDown, 100, 11), event(Type::KeyUp, 200, 0),
                  event(Type::KeyUp, 620, 11), event(Type::KeyDown, 700, 12), event(Type::KeyUp, 1500, 12)});
    std::vector<std::pair<std::int64_t, bool>> codes;
    for (const MacroStep& step : filter.drain()) {
        if (step.kind == StepKind::KeyDown)
            codes.emplace_back(step.keyCode, step.keyRepeat);
    }
    EXPECT_EQ(codes, (std::vector<std::pair<std::int64_t, bool>>{{0, false}, {11, false}, {11, true}, {12, false}}));
}

TEST(RecordingFilterFidelity, EveryKeyOfEveryShortcutChordIsLeftOut)
{
    struct Key
    {
        Type type;
        int code;
        std::uint64_t flags;
    };
    struct Case
    {
        const char* name;
        std::vector<Key> keys;
        bool drainBetween; // the owner drains after the modifiers, before the chord's key
        std::size_t recorded;
    };
    // Record Shift–Control–R, play Command–Option–P, stop Control–Option–S (fires with anything else held).
    const std::vector<RecorderShortcut> shortcuts{
        {15, shift | control, false}, {35, command | option, false}, {1, control | option, true}};
    const std::vector<Key> shiftControlR{
        {Type::ModifierDown, 56, shift},      {Type::ModifierDown, 59, shift | control},
        {Type::KeyDown, 15, shift | control}, {Type::KeyUp, 15, shift | control},
        {Type::ModifierUp, 59, shift},        {Type::ModifierUp, 56, 0}};
    const std::vector<Key> commandOptionP{
        {Type::ModifierDown, 54, command},     {Type::ModifierDown, 61, command | option},
        {Type::KeyDown, 35, command | option}, {Type::KeyUp, 35, command | option},
        {Type::ModifierUp, 61, command},       {Type::ModifierUp, 54, 0}};
    const std::vector<Key> stopWithRightShift{{Type::ModifierDown, 60, shift},
                                              {Type::ModifierDown, 62, shift | control},
                                              {Type::ModifierDown, 58, shift | control | option},
                                              {Type::KeyDown, 1, shift | control | option},
                                              {Type::KeyUp, 1, shift | control | option},
                                              {Type::ModifierUp, 58, shift | control},
                                              {Type::ModifierUp, 62, shift},
                                              {Type::ModifierUp, 60, 0}};
    const std::vector<Key> emergencyWithCommandHeld{{Type::ModifierDown, 59, control},
                                                    {Type::ModifierDown, 58, control | option},
                                                    {Type::ModifierDown, 55, control | option | command},
                                                    {Type::ModifierDown, 56, control | option | command | shift},
                                                    {Type::KeyDown, 47, control | option | command | shift},
                                                    {Type::KeyUp, 47, control | option | command | shift},
                                                    {Type::ModifierUp, 56, control | option | command},
                                                    {Type::ModifierUp, 55, control | option},
                                                    {Type::ModifierUp, 58, control},
                                                    {Type::ModifierUp, 59, 0}};
    // Not a shortcut: the exact chords do not fire with another modifier, so the person's keys are recorded.
    std::vector<Key> shiftControlOptionR = shiftControlR;
    shiftControlOptionR.insert(shiftControlOptionR.begin() + 2, {Type::ModifierDown, 58, shift | control | option});
    shiftControlOptionR[3].flags = shiftControlOptionR[4].flags = shift | control | option;
    shiftControlOptionR.push_back({Type::ModifierUp, 58, 0});
    const Case cases[] = {
        {"Shift–Control–R", shiftControlR, false, 0},
        {"Shift–Control–R drained before R", shiftControlR, true, 0},
        {"Command–Option–P with right-hand keys", commandOptionP, false, 0},
        {"Command–Option–P drained before P", commandOptionP, true, 0},
        {"stop with right Shift held", stopWithRightShift, true, 0},
        {"emergency stop with Shift held", emergencyWithCommandHeld, true, 0},
        {"Shift–Control–Option–R is the person's", shiftControlOptionR, true, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFilter filter = recording();
        filter.setShortcuts(shortcuts);
        std::vector<MacroStep> steps;
        std::int64_t at = 0;
        for (const Key& key : c.keys) {
            if (c.drainBetween && (key.type == Type::KeyDown)) {
                const std::vector<MacroStep> drained = filter.drain();
                steps.insert(steps.end(), drained.begin(), drained.end());
            }
            feed(filter, {event(key.type, at += 30, key.code, key.flags)});
        }
        const std::vector<MacroStep> rest = filter.drain();
        steps.insert(steps.end(), rest.begin(), rest.end());
        EXPECT_EQ(steps.size(), c.recorded);
        EXPECT_EQ(filter.total(), static_cast<std::int64_t>(c.recorded));
    }

    // Modifiers held back from a drain become steps as soon as anything else happens.
    RecordingFilter filter = recording();
    filter.setShortcuts(shortcuts);
    feed(filter, {event(Type::ModifierDown, 10, 59, control)});
    EXPECT_TRUE(filter.drain().empty());
    feed(filter, {event(Type::ButtonDown, 20, 0, control), event(Type::ButtonUp, 30, 0, control)});
    EXPECT_EQ(filter.drain().size(), 3u);
    // And the recording's end keeps them.
    feed(filter, {event(Type::ModifierDown, 40, 58, control | option)});
    EXPECT_TRUE(filter.drain().empty());
    EXPECT_EQ(filter.finish({}).size(), 3u) << "the Option press and the releases of Control and Option";
}

} // namespace
} // namespace Keyloom
