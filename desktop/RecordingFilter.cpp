#include "desktop/RecordingFilter.h"

#include <algorithm>

namespace Keyloom {

namespace {

constexpr std::uint64_t chordFlagMask = 0x1E0000; // Shift, Control, Option, Command
constexpr std::uint64_t controlOption = 0xC0000;
constexpr std::uint64_t controlOptionCommand = 0x1C0000;
constexpr int periodKey = 47;
constexpr int escapeKey = 53;
constexpr std::int64_t moveSpacingNs = 8'000'000;
constexpr std::int64_t nsPerMs = 1'000'000;
constexpr std::int64_t maxDelayMs = 86'400'000;

using Type = RecordedInput::Type;

bool pointerEvent(Type type)
{
    return type == Type::Move || type == Type::ButtonDown || type == Type::ButtonUp || type == Type::Scroll;
}

MouseButton mappedButton(int number)
{
    return allMouseButtons[static_cast<std::size_t>(std::clamp(number, 0, 4))];
}

} // namespace

void RecordingFilter::reset(RecordingOptions options, std::int64_t capacity, std::int64_t startNs)
{
    m_queue.clear();
    m_total = 0;
    m_capacity = capacity;
    m_heldKeys.clear();
    m_heldButtons.clear();
    m_excludedButtons.clear();
    m_keyboard = options.keyboard;
    m_moves = options.moves;
    m_recording = true;
    m_previousNs = startNs;
    m_carryNs = 0;
    m_lastMoveNs.reset();
}

bool RecordingFilter::own(const RecordedInput& input) const
{
    if (m_ownFront)
        return true;
    if (!pointerEvent(input.type))
        return false;
    return std::any_of(m_ownRects.begin(), m_ownRects.end(),
                       [&](const Rect& rect) { return rect.contains(input.location); });
}

bool RecordingFilter::chord(const RecordedInput& input) const
{
    if (input.type != Type::KeyDown && input.type != Type::KeyUp)
        return false;
    const std::uint64_t flags = input.flags & chordFlagMask;
    return (m_controlKeys.contains(input.keyCode) && flags == controlOption) ||
           (input.keyCode == periodKey && flags == controlOptionCommand);
}

void RecordingFilter::withdrawChordModifiers()
{
    while (!m_queue.empty()) {
        const MacroStep& last = m_queue.back();
        if (last.kind != StepKind::KeyDown || std::find(hotKeyModifierCodes.begin(), hotKeyModifierCodes.end(),
                                                        last.keyCode) == hotKeyModifierCodes.end())
            break;
        m_heldKeys.erase(static_cast<int>(last.keyCode));
        // The withdrawn press's wait goes to the next step, so the delays still add up to the time that passed.
        m_carryNs += last.delayMs * nsPerMs;
        m_queue.pop_back();
        --m_total;
    }
}

std::optional<std::string> RecordingFilter::receive(const RecordedInput& input,
                                                    const std::function<bool()>& secureInput)
{
    if (!m_recording)
        return std::nullopt;

    if (chord(input)) {
        withdrawChordModifiers();
        return std::nullopt;
    }
    if (input.type == Type::KeyDown && input.keyCode == escapeKey) {
        m_recording = false;
        return "Recording stopped.";
    }

    const MouseButton button = mappedButton(input.button);
    const bool aimedAtUs = own(input);
    switch (input.type) {
    case Type::ButtonUp:
        if (m_excludedButtons.erase(button))
            return std::nullopt;
        if (aimedAtUs && !m_heldButtons.contains(button))
            return std::nullopt;
        break;
    case Type::ButtonDown:
        if (aimedAtUs) {
            m_excludedButtons.insert(button);
            return std::nullopt;
        }
        break;
    default:
        if (aimedAtUs && !(input.type == Type::KeyUp && m_heldKeys.contains(input.keyCode)))
            return std::nullopt;
        break;
    }

    if (m_total >= m_capacity) {
        m_recording = false;
        return "Recording reached the storage resource limit. Save this macro and start a new recording.";
    }

    MacroStep step;
    step.x = input.location.x;
    step.y = input.location.y;
    step.button = button;
    step.flags = m_keyboard ? input.flags : 0;
    switch (input.type) {
    case Type::ButtonDown:
        if (input.button > 4)
            return std::nullopt;
        step.kind = StepKind::MouseDown;
        m_heldButtons.insert(button);
        break;
    case Type::ButtonUp:
        if (!m_heldButtons.erase(button))
            return std::nullopt;
        step.kind = StepKind::MouseUp;
        break;
    case Type::Move:
        if (!m_moves)
            return std::nullopt;
        if (m_lastMoveNs && input.timeNs - *m_lastMoveNs < moveSpacingNs)
            return std::nullopt;
        m_lastMoveNs = input.timeNs;
        step.kind = StepKind::MouseMove;
        break;
    case Type::Scroll:
        step.kind = StepKind::MouseWheel;
        step.continuousScroll = input.continuousScroll;
        step.wheelX = input.wheelX;
        step.wheelY = input.wheelY;
        break;
    case Type::KeyDown:
    case Type::KeyUp:
    case Type::ModifierDown:
    case Type::ModifierUp:
        if (!m_keyboard)
            return std::nullopt;
        // A release that would be dropped anyway asks nothing: the chords' modifier releases come while the
        // shortcut's own key grab may still be active, which the probe cannot tell from a password prompt's.
        if ((input.type == Type::KeyUp || input.type == Type::ModifierUp) && !m_heldKeys.contains(input.keyCode))
            return std::nullopt;
        if (secureInput && secureInput()) {
            m_recording = false;
            return "Secure Input became active. Recording stopped.";
        }
        if (input.keyCode < 0 || input.keyCode > 127)
            return std::nullopt;
        step.keyCode = input.keyCode;
        step.keyRepeat = input.keyRepeat;
        if (input.type == Type::KeyDown || input.type == Type::ModifierDown) {
            step.kind = StepKind::KeyDown;
            m_heldKeys.insert(input.keyCode);
        } else {
            if (!m_heldKeys.erase(input.keyCode))
                return std::nullopt;
            step.kind = StepKind::KeyUp;
        }
        break;
    }
    if (input.type == Type::ButtonDown || input.type == Type::ButtonUp)
        step.clickCount = std::clamp<std::int64_t>(input.clickState, 1, 10);

    append(std::move(step), input.timeNs);
    return std::nullopt;
}

void RecordingFilter::append(MacroStep step, std::int64_t nowNs)
{
    const std::int64_t elapsed = std::max<std::int64_t>(nowNs - m_previousNs, 0) + m_carryNs;
    if (elapsed / nsPerMs >= maxDelayMs) {
        step.delayMs = maxDelayMs;
        m_carryNs = 0;
    } else {
        step.delayMs = elapsed / nsPerMs;
        m_carryNs = elapsed % nsPerMs;
    }
    m_previousNs = std::max(nowNs, m_previousNs);
    m_queue.push_back(std::move(step));
    ++m_total;
}

std::vector<MacroStep> RecordingFilter::drain()
{
    std::vector<MacroStep> taken;
    taken.reserve(m_queue.capacity());
    taken.swap(m_queue);
    return taken;
}

std::vector<MacroStep> RecordingFilter::finish(Point pointer)
{
    m_recording = false;
    std::vector<MacroStep> taken = drain();
    for (int keyCode : m_heldKeys) {
        MacroStep step;
        step.kind = StepKind::KeyUp;
        step.keyCode = keyCode;
        taken.push_back(std::move(step));
    }
    for (MouseButton button : m_heldButtons) {
        MacroStep step;
        step.kind = StepKind::MouseUp;
        step.button = button;
        step.x = pointer.x;
        step.y = pointer.y;
        taken.push_back(std::move(step));
    }
    m_heldKeys.clear();
    m_heldButtons.clear();
    return taken;
}

void RecordingFilter::setOwnWindows(OwnWindowPlaces places)
{
    m_ownFront = places.front;
    m_ownRects = std::move(places.rects);
}

void RecordingFilter::setControlKeys(const std::vector<std::uint32_t>& keys)
{
    m_controlKeys.clear();
    for (std::uint32_t key : keys)
        m_controlKeys.insert(static_cast<int>(key));
}

} // namespace Keyloom
