#include "desktop/EventState.h"

#include <algorithm>
#include <cmath>

namespace Keyloom {

namespace {

// X's mask bit of button 1; buttons 2–5 follow it.
constexpr std::uint16_t buttonMask1 = 0x100;

} // namespace

void EventState::setModifierMap(const std::array<std::uint8_t, 256>& modifiers, std::uint16_t lockingBits)
{
    m_modifiers = modifiers;
    m_locking = lockingBits;
}

void EventState::setScreen(int width, int height)
{
    m_width = std::max(width, 1);
    m_height = std::max(height, 1);
}

void EventState::reset(State truth)
{
    m_state = truth;
    m_x = truth.x;
    m_y = truth.y;
    m_last.reset();
    m_state.positionKnown = true;
    // Keys held now are those whose bits the truth shows; the held set keeps only what it still explains.
    std::erase_if(m_held, [&](std::uint8_t keycode) { return (m_modifiers[keycode] & truth.mask) == 0; });
}

EventState::Kind EventState::kindOf(std::uint16_t device) const
{
    const auto found = m_kinds.find(device);
    return found == m_kinds.end() ? Kind::Unknown : found->second;
}

EventState::State EventState::key(std::uint8_t keycode, bool press)
{
    const std::uint8_t bits = m_modifiers[keycode];
    if (bits == 0)
        return m_state;
    if (bits & m_locking) {
        if (press && !m_held.contains(keycode))
            m_state.mask ^= static_cast<std::uint16_t>(bits & m_locking);
    }
    const auto holding = static_cast<std::uint8_t>(bits & ~m_locking);
    if (press) {
        m_held.insert(keycode);
        m_state.mask |= holding;
    } else {
        m_held.erase(keycode);
        // Another key with the same bit (left and right Shift) keeps it.
        std::uint16_t still = 0;
        for (std::uint8_t held : m_held)
            still |= static_cast<std::uint16_t>(m_modifiers[held] & ~m_locking);
        m_state.mask = static_cast<std::uint16_t>((m_state.mask & ~holding) | (still & holding));
    }
    return m_state;
}

EventState::State EventState::button(std::uint8_t button, bool press)
{
    // Buttons 1–5 have mask bits; the state of an event is the one before it, as X reports it.
    const State before = m_state;
    if (button >= 1 && button <= 5) {
        const auto bit = static_cast<std::uint16_t>(buttonMask1 << (button - 1));
        m_state.mask =
            press ? static_cast<std::uint16_t>(m_state.mask | bit) : static_cast<std::uint16_t>(m_state.mask & ~bit);
    }
    return before;
}

EventState::State EventState::motion(std::uint16_t device, std::optional<double> x, std::optional<double> y)
{
    auto clampX = [&](double v) { return std::clamp(v, 0.0, static_cast<double>(m_width - 1)); };
    auto clampY = [&](double v) { return std::clamp(v, 0.0, static_cast<double>(m_height - 1)); };
    const double absoluteX = x ? clampX(*x) : m_x;
    const double absoluteY = y ? clampY(*y) : m_y;
    const double relativeX = clampX(m_x + x.value_or(0.0));
    const double relativeY = clampY(m_y + y.value_or(0.0));
    m_last = LastMotion{
        device, std::make_pair(static_cast<int>(std::floor(absoluteX)), static_cast<int>(std::floor(absoluteY))),
        std::make_pair(static_cast<int>(std::floor(relativeX)), static_cast<int>(std::floor(relativeY)))};
    switch (kindOf(device)) {
    case Kind::Absolute:
        m_x = absoluteX;
        m_y = absoluteY;
        break;
    case Kind::Relative:
        m_x = relativeX;
        m_y = relativeY;
        break;
    case Kind::Unknown:
        m_state.positionKnown = false;
        break;
    }
    m_state.x = static_cast<int>(std::floor(m_x));
    m_state.y = static_cast<int>(std::floor(m_y));
    return m_state;
}

void EventState::endBatch(State truth)
{
    if (m_last) {
        const std::pair<int, int> at{truth.x, truth.y};
        const bool absolute = m_last->absolute == at;
        const bool relative = m_last->relative == at;
        // Only a reading that alone lands on the truth teaches anything; a device seen to post both ways (a
        // tablet switched to mouse mode) is learnt again.
        if (absolute != relative)
            m_kinds[m_last->device] = absolute ? Kind::Absolute : Kind::Relative;
    }
    reset(truth);
}

} // namespace Keyloom
