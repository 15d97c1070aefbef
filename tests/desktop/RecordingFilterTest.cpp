#include "desktop/RecordingFilter.h"

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using Type = RecordedInput::Type;

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t start = 1'000 * ms;
constexpr std::uint64_t shiftFlag = 0x20000;
constexpr std::uint64_t controlOption = 0xC0000;
constexpr std::uint64_t controlOptionCommand = 0x1C0000;

RecordedInput input(Type type, std::int64_t atMs, int code = 0, std::uint64_t flags = 0, Point at = {10, 20})
{
    RecordedInput event;
    event.type = type;
    event.timeNs = start + atMs * ms;
    event.location = at;
    event.flags = flags;
    if (type == Type::ButtonDown || type == Type::ButtonUp)
        event.button = code;
    else
        event.keyCode = code;
    return event;
}

// The same event, gone to one of the program's own windows.
RecordedInput own(RecordedInput event)
{
    event.own = true;
    return event;
}

// A recording with the given flags and capacity.
RecordingFilter recording(bool keyboard = true, bool moves = true, std::int64_t capacity = 1000)
{
    RecordingFilter filter;
    filter.reset({.keyboard = keyboard, .moves = moves}, capacity, start);
    return filter;
}

void feed(RecordingFilter& filter, const std::vector<RecordedInput>& inputs)
{
    for (const RecordedInput& event : inputs)
        EXPECT_EQ(filter.receive(event, {}), std::nullopt);
}

std::vector<StepKind> kinds(const std::vector<MacroStep>& steps)
{
    std::vector<StepKind> result;
    for (const MacroStep& step : steps)
        result.push_back(step.kind);
    return result;
}

TEST(RecordingFilter, BuildsStepsFromEvents)
{
    RecordingFilter filter = recording();
    RecordedInput scroll = input(Type::Scroll, 3);
    scroll.wheelX = -2.5;
    scroll.wheelY = 0.75;
    scroll.continuousScroll = true;
    RecordedInput press = input(Type::ButtonDown, 1, 1, shiftFlag, {5, 6});
    RecordedInput repeat = input(Type::KeyDown, 4, 0, shiftFlag);
    repeat.keyRepeat = true;
    feed(filter, {press, input(Type::ButtonUp, 2, 1, 0, {7, 8}), scroll, input(Type::ModifierDown, 4, 56, shiftFlag),
                  repeat, input(Type::KeyUp, 5, 0, shiftFlag), input(Type::ModifierUp, 6, 56)});
    std::vector<MacroStep> steps = filter.drain();
    ASSERT_EQ(kinds(steps), (std::vector{StepKind::MouseDown, StepKind::MouseUp, StepKind::MouseWheel,
                                         StepKind::KeyDown, StepKind::KeyDown, StepKind::KeyUp, StepKind::KeyUp}));
    EXPECT_EQ(steps[0].button, MouseButton::Right);
    EXPECT_EQ(steps[0].x, 5);
    EXPECT_EQ(steps[0].y, 6);
    EXPECT_EQ(steps[0].flags, shiftFlag);
    EXPECT_EQ(steps[0].clickCount, 1);
    EXPECT_EQ(steps[1].clickCount, 1);
    EXPECT_EQ(steps[1].x, 7);
    EXPECT_EQ(steps[2].wheelX, -2.5);
    EXPECT_EQ(steps[2].wheelY, 0.75);
    EXPECT_TRUE(steps[2].continuousScroll);
    EXPECT_EQ(steps[2].wheelDelta, 0);
    EXPECT_EQ(steps[3].keyCode, 56);
    EXPECT_FALSE(steps[3].keyRepeat);
    EXPECT_TRUE(steps[4].keyRepeat);
    EXPECT_EQ(steps[6].flags, 0u);
    EXPECT_EQ(filter.total(), 7);
    EXPECT_TRUE(filter.drain().empty());
}

TEST(RecordingFilter, DelaysAreWholeMillisecondsThatAddUpToTheClock)
{
    RecordingFilter filter = recording();
    // 1.6 ms apart: truncating each alone would record 1 ms each and lose 0.6 ms a step.
    std::vector<RecordedInput> inputs;
    for (int i = 1; i <= 10; ++i) {
        inputs.push_back(input(i % 2 ? Type::ButtonDown : Type::ButtonUp, 0, 0));
        inputs.back().timeNs = start + i * 1'600'000;
    }
    feed(filter, inputs);
    std::int64_t sum = 0;
    for (const MacroStep& step : filter.drain()) {
        EXPECT_TRUE(step.delayMs == 1 || step.delayMs == 2) << step.delayMs;
        sum += step.delayMs;
    }
    EXPECT_EQ(sum, 16);

    // A gap of two days is capped at one day.
    feed(filter, {input(Type::ButtonDown, 16 + 2 * 86'400'000LL, 0)});
    EXPECT_EQ(filter.drain().at(0).delayMs, 86'400'000);
}

TEST(RecordingFilter, MovesAreThinnedAndOnlyRecordedWhenAsked)
{
    const struct
    {
        bool moves;
        std::int64_t secondAtMs;
        std::size_t recorded;
    } cases[] = {{true, 5, 1}, {true, 8, 2}, {false, 8, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "moves " << c.moves << ", second at " << c.secondAtMs);
        RecordingFilter filter = recording(true, c.moves);
        feed(filter, {input(Type::Move, 0), input(Type::Move, c.secondAtMs)});
        EXPECT_EQ(filter.drain().size(), c.recorded);
    }
}

TEST(RecordingFilter, KeysOnlyWithKeyboardRecording)
{
    RecordingFilter filter = recording(false);
    bool asked = false;
    auto secure = [&] { return asked = true; };
    for (const RecordedInput& event : {input(Type::KeyDown, 1, 0, shiftFlag), input(Type::KeyUp, 2, 0),
                                       input(Type::ModifierDown, 3, 56), input(Type::ButtonDown, 4, 0, shiftFlag)})
        EXPECT_EQ(filter.receive(event, secure), std::nullopt);
    std::vector<MacroStep> steps = filter.drain();
    ASSERT_EQ(kinds(steps), std::vector{StepKind::MouseDown});
    EXPECT_EQ(steps[0].flags, 0u) << "flags are recorded only with the keyboard";
    EXPECT_FALSE(asked) << "Secure Input is probed only for key events that would be recorded";
}

TEST(RecordingFilter, ShortcutChordsLeaveNoTrace)
{
    const struct
    {
        const char* name;
        std::vector<int> modifiers;
        int key;
        std::uint64_t flags;
        bool chord;
    } cases[] = {
        {"record", {59, 58}, 15, controlOption, true},
        {"emergency stop", {59, 58, 55}, 47, controlOptionCommand, true},
        {"right-hand modifiers", {62, 61}, 1, controlOption, true},
        {"with Shift is no chord", {59, 58, 56}, 15, controlOption | shiftFlag, false},
        {"not a control key", {59, 58}, 11, controlOption, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFilter filter = recording();
        feed(filter, {input(Type::KeyDown, 1, 0), input(Type::KeyUp, 2, 0)});
        ASSERT_EQ(filter.drain().size(), 2u);
        std::vector<RecordedInput> inputs;
        std::int64_t at = 10;
        for (int modifier : c.modifiers)
            inputs.push_back(input(Type::ModifierDown, at += 100, modifier, c.flags));
        inputs.push_back(input(Type::KeyDown, at += 100, c.key, c.flags));
        inputs.push_back(input(Type::KeyUp, at += 10, c.key, c.flags));
        for (int modifier : c.modifiers)
            inputs.push_back(input(Type::ModifierUp, at += 10, modifier));
        feed(filter, inputs);
        std::vector<MacroStep> steps = filter.drain();
        if (!c.chord) {
            EXPECT_EQ(steps.size(), inputs.size());
            continue;
        }
        EXPECT_TRUE(steps.empty());
        EXPECT_EQ(filter.total(), 2) << "the drained steps stay counted";
        // The wait of the withdrawn presses is not lost.
        feed(filter, {input(Type::ButtonDown, at + 50, 0)});
        steps = filter.drain();
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].delayMs, at + 50 - 2);
    }
}

TEST(RecordingFilter, EscapeEndsTheRecordingAndIsNotRecorded)
{
    for (bool keyboard : {true, false}) {
        SCOPED_TRACE(keyboard);
        RecordingFilter filter = recording(keyboard);
        EXPECT_EQ(filter.receive(own(input(Type::KeyDown, 1, 53)), {}), "Recording stopped.");
        EXPECT_FALSE(filter.recording());
        feed(filter, {input(Type::ButtonDown, 2, 0)});
        EXPECT_TRUE(filter.finish({}).empty());
    }
}

TEST(RecordingFilter, InputAimedAtTheProgramIsLeftOut)
{
    const struct
    {
        const char* name;
        std::vector<RecordedInput> inputs;
        std::vector<StepKind> recorded;
    } cases[] = {
        {"click on the window, released elsewhere",
         {own(input(Type::ButtonDown, 1, 0)), input(Type::ButtonUp, 2, 0)},
         {}},
        {"drag released over the window",
         {input(Type::ButtonDown, 1, 0), own(input(Type::Move, 10)), own(input(Type::ButtonUp, 20, 0))},
         {StepKind::MouseDown, StepKind::MouseUp}},
        {"release over the window without a press", {own(input(Type::ButtonUp, 1, 0))}, {}},
        {"scroll over the window", {own(input(Type::Scroll, 1))}, {}},
        {"a click elsewhere just after one on the window",
         {own(input(Type::ButtonDown, 1, 0)), own(input(Type::ButtonUp, 2, 0)), input(Type::ButtonDown, 3, 0),
          input(Type::ButtonUp, 4, 0)},
         {StepKind::MouseDown, StepKind::MouseUp}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFilter filter = recording();
        feed(filter, c.inputs);
        EXPECT_EQ(kinds(filter.drain()), c.recorded);
    }

    // Keys to the program: only the release of a key pressed elsewhere gets through.
    RecordingFilter filter = recording();
    feed(filter, {input(Type::KeyDown, 1, 0)});
    feed(filter,
         {own(input(Type::KeyUp, 2, 0)), own(input(Type::KeyDown, 3, 11)), own(input(Type::ModifierDown, 4, 56)),
          own(input(Type::Move, 20)), own(input(Type::ButtonDown, 30, 0))});
    EXPECT_EQ(kinds(filter.drain()), (std::vector{StepKind::KeyDown, StepKind::KeyUp}));
}

TEST(RecordingFilter, ButtonsBeyondX2AndUnpairedReleases)
{
    RecordingFilter filter = recording();
    // Button number 7: the press is dropped, its release reads as x2 and finds no x2 held.
    feed(filter, {input(Type::ButtonDown, 1, 7), input(Type::ButtonUp, 2, 7), input(Type::KeyUp, 3, 56),
                  input(Type::ButtonUp, 4, 0)});
    EXPECT_TRUE(filter.drain().empty());
    feed(filter, {input(Type::ButtonDown, 5, 4), input(Type::ButtonUp, 6, 7)});
    std::vector<MacroStep> steps = filter.drain();
    ASSERT_EQ(kinds(steps), (std::vector{StepKind::MouseDown, StepKind::MouseUp}));
    EXPECT_EQ(steps[1].button, MouseButton::X2);
}

TEST(RecordingFilter, FinishReleasesWhatIsHeld)
{
    RecordingFilter filter = recording();
    feed(filter, {input(Type::ModifierDown, 1, 56, shiftFlag), input(Type::KeyDown, 2, 0, shiftFlag),
                  input(Type::ButtonDown, 3, 1)});
    ASSERT_EQ(filter.drain().size(), 3u);
    feed(filter, {input(Type::KeyUp, 4, 0, shiftFlag)});
    std::vector<MacroStep> steps = filter.finish({640, 480});
    ASSERT_EQ(kinds(steps), (std::vector{StepKind::KeyUp, StepKind::KeyUp, StepKind::MouseUp}));
    EXPECT_EQ(steps[0].keyCode, 0) << "queued steps come first";
    EXPECT_EQ(steps[1].keyCode, 56);
    EXPECT_EQ(steps[1].delayMs, 0);
    EXPECT_EQ(steps[1].flags, 0u);
    EXPECT_EQ(steps[1].x, 0);
    EXPECT_EQ(steps[2].button, MouseButton::Right);
    EXPECT_EQ(steps[2].x, 640);
    EXPECT_EQ(steps[2].y, 480);
    EXPECT_EQ(filter.total(), 4) << "releases are not counted";
    EXPECT_FALSE(filter.recording());
    EXPECT_TRUE(filter.finish({}).empty());
}

TEST(RecordingFilter, SelfStops)
{
    RecordingFilter full = recording(true, true, 2);
    feed(full, {input(Type::ButtonDown, 1, 0), input(Type::ButtonUp, 2, 0)});
    EXPECT_EQ(full.receive(input(Type::Move, 3), {}),
              "Recording reached the storage resource limit. Save this macro and start a new recording.");
    EXPECT_EQ(full.drain().size(), 2u);
    EXPECT_FALSE(full.recording());

    RecordingFilter secure = recording();
    // A release that finds nothing held is dropped before the probe: chord modifiers come up while the
    // shortcut's own grab may still be active.
    EXPECT_EQ(secure.receive(input(Type::ModifierUp, 1, 59), [] { return true; }), std::nullopt);
    EXPECT_TRUE(secure.recording());
    EXPECT_EQ(secure.receive(input(Type::KeyDown, 1, 0), [] { return true; }),
              "Secure Input became active. Recording stopped.");
    EXPECT_TRUE(secure.finish({}).empty()) << "the key that met Secure Input is not recorded";
}

TEST(ServerClock, PlacesServerTimesOnTheBootClock)
{
    ServerClock clock;
    constexpr std::int64_t s = 1'000'000'000;
    // Read 3 ms after it happened, then an event read sooner: the offset follows the quickest reading.
    EXPECT_EQ(clock.timeNs(1000, 50 * s + 3 * ms), 50 * s + 3 * ms);
    EXPECT_EQ(clock.timeNs(1010, 50 * s + 11 * ms), 50 * s + 11 * ms);
    // Read late (a busy capture thread): it keeps the time it happened.
    EXPECT_EQ(clock.timeNs(1020, 50 * s + 40 * ms), 50 * s + 21 * ms);
    // The server's 32-bit millisecond counter wraps between two events 10 ms apart.
    ServerClock wrapping;
    wrapping.timeNs(0xFFFFFFFBu, 7 * s);
    EXPECT_EQ(wrapping.timeNs(5, 7 * s + 10 * ms), 7 * s + 10 * ms);
    // After the computer slept, the server's clock lags the boot clock: the offset starts afresh.
    EXPECT_EQ(clock.timeNs(1030, 3650 * s), 3650 * s);
    EXPECT_EQ(clock.timeNs(1040, 3650 * s + 12 * ms), 3650 * s + 10 * ms);
}

} // namespace
} // namespace Keyloom
