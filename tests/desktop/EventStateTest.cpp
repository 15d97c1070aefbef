#include "desktop/EventState.h"

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

constexpr std::uint16_t shift = 0x1;
constexpr std::uint16_t lock = 0x2;
constexpr std::uint16_t control = 0x4;
constexpr std::uint16_t numLock = 0x10;
constexpr std::uint16_t button1 = 0x100;
constexpr std::uint8_t leftShift = 50;
constexpr std::uint8_t rightShift = 62;
constexpr std::uint8_t capsLock = 66;
constexpr std::uint8_t numLockKey = 77;
constexpr std::uint8_t leftControl = 37;
constexpr std::uint8_t letterI = 31;

EventState tracker()
{
    std::array<std::uint8_t, 256> modifiers{};
    modifiers[leftShift] = modifiers[rightShift] = shift;
    modifiers[capsLock] = lock;
    modifiers[numLockKey] = numLock;
    modifiers[leftControl] = control;
    EventState state;
    state.setModifierMap(modifiers, lock | numLock);
    state.setScreen(1280, 800);
    state.reset({100, 100, 0});
    return state;
}

TEST(EventState, ModifiersAreThoseOfEachKeyEvent)
{
    EventState state = tracker();
    struct Step
    {
        std::uint8_t keycode;
        bool press;
        std::uint16_t mask;
    };
    const Step steps[] = {
        {letterI, true, 0},          {leftShift, true, shift},     {letterI, false, shift},
        {rightShift, true, shift},   {leftShift, false, shift},    {rightShift, false, 0},
        {capsLock, true, lock},      {capsLock, false, lock},      {leftControl, true, lock | control},
        {capsLock, true, control},   {capsLock, false, control},   {leftControl, false, 0},
        {numLockKey, true, numLock}, {numLockKey, false, numLock}, {letterI, true, numLock},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        EXPECT_EQ(state.key(step.keycode, step.press).mask, step.mask);
    }
}

TEST(EventState, PositionsFollowEachDeviceOnceItsKindIsKnown)
{
    EventState state = tracker();
    // A device that posts where the pointer is (a nested server, a virtual machine).
    EventState::State at = state.motion(7, 300, 200);
    EXPECT_FALSE(at.positionKnown) << "not learnt yet";
    state.endBatch({300, 200, 0});
    at = state.motion(7, 400.6, 300);
    EXPECT_TRUE(at.positionKnown);
    EXPECT_EQ(std::make_pair(at.x, at.y), std::make_pair(400, 300));
    EXPECT_EQ(state.button(1, true).mask, 0) << "a press's state is the one before it";
    at = state.motion(7, 420, 310);
    EXPECT_EQ(std::make_pair(at.x, at.y), std::make_pair(420, 310));
    EXPECT_EQ(at.mask, button1);
    state.button(1, false);

    // A mouse that posts movements.
    state.endBatch({420, 310, 0});
    EXPECT_FALSE(state.motion(9, 5, -3).positionKnown);
    state.endBatch({425, 307, 0});
    at = state.motion(9, 10.5, 0);
    EXPECT_EQ(std::make_pair(at.x, at.y), std::make_pair(435, 307));
    at = state.motion(9, 0.5, 0);
    EXPECT_EQ(std::make_pair(at.x, at.y), std::make_pair(436, 307)) << "fractions add up";
    at = state.motion(9, 5000, -5000);
    EXPECT_EQ(std::make_pair(at.x, at.y), std::make_pair(1279, 0)) << "held at the screen's edge";
    // A reading that both kinds explain teaches nothing; one neither explains (a warp) neither.
    state.endBatch({0, 0, 0});
    EXPECT_FALSE(state.motion(11, 0, 0).positionKnown);
    state.endBatch({0, 0, 0});
    EXPECT_FALSE(state.motion(11, 3, 3).positionKnown);
    state.endBatch({600, 600, 0});
    EXPECT_FALSE(state.motion(11, 3, 3).positionKnown);
    EXPECT_FALSE(state.motion(7, 1, 1).positionKnown) << "the rest of a batch after an unknown device's motion";
    state.endBatch({1, 1, 0});
    EXPECT_TRUE(state.motion(7, 2, 2).positionKnown);
}

} // namespace
} // namespace Keyloom
