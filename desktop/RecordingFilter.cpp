#include "desktop/RecordingFilter.h"

#include <algorithm>

namespace Keyloom {

namespace {

constexpr std::uint64_t chordFlagMask = 0x1E0000; // Shift, Control, Option, Command
constexpr std::uint64_t controlOption = 0xC0000;
constexpr std::uint64_t controlOptionCommand = 0x1C0000;
constexpr std::int64_t maxClickCount = 10;
constexpr int periodKey = 47;
constexpr int escapeKey = 53;
constexpr std::int64_t moveSpacingNs = 8'000'000;
constexpr std::int64_t nsPerMs = 1'000'000;
constexpr std::int64_t maxDelayMs = 86'400'000;

using Type = RecordedInput::Type;

MouseButton mappedButton(int number)
{
    return allMouseButtons[static_cast<std::size_t>(std::clamp(number, 0, 4))];
}

bool modifierCode(std::int64_t code)
{
    return std::find(RecordingFilter::modifierCodes.begin(), RecordingFilter::modifierCodes.end(), code) !=
           RecordingFilter::modifierCodes.end();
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
    m_clickRun = {};
    m_repeat.reset();
}

bool RecordingFilter::chord(const RecordedInput& input) const
{
    if (input.type != Type::KeyDown && input.type != Type::KeyUp)
        return false;
    const std::uint64_t flags = input.flags & chordFlagMask;
    if (input.keyCode == periodKey && (flags & controlOptionCommand) == controlOptionCommand)
        return true;
    return std::any_of(m_shortcuts.begin(), m_shortcuts.end(), [&](const RecorderShortcut& shortcut) {
        const std::uint64_t wanted = shortcut.flags & chordFlagMask;
        return input.keyCode == shortcut.keyCode &&
               (shortcut.extraModifiers ? (flags & wanted) == wanted : flags == wanted);
    });
}

void RecordingFilter::withdrawChordModifiers()
{
    // Every modifier pressed since the last other step belongs to the chord, whichever the chord names: a
    // person's extra Shift with the emergency stop is part of the gesture, not input for the macro.
    while (!m_queue.empty()) {
        const MacroStep& last = m_queue.back();
        if (last.kind != StepKind::KeyDown || !modifierCode(last.keyCode))
            break;
        m_heldKeys.erase(static_cast<int>(last.keyCode));
        // The withdrawn press's wait goes to the next step, so the delays still add up to the time that passed.
        m_carryNs += last.delayMs * nsPerMs;
        m_queue.pop_back();
        --m_total;
    }
}

std::size_t RecordingFilter::undecided() const
{
    std::size_t count = 0;
    for (auto it = m_queue.rbegin(); it != m_queue.rend(); ++it) {
        if (it->kind != StepKind::KeyDown || !modifierCode(it->keyCode) ||
            !m_heldKeys.contains(static_cast<int>(it->keyCode)))
            break;
        ++count;
    }
    return count;
}

std::int64_t RecordingFilter::clickCount(MouseButton button, Point location, std::int64_t timeNs)
{
    const double dx = location.x - m_clickRun.location.x;
    const double dy = location.y - m_clickRun.location.y;
    const bool continues = m_clickRun.button == button && timeNs - m_clickRun.timeNs <= m_timing.doubleClickNs &&
                           dx * dx + dy * dy <= m_timing.doubleClickDistance * m_timing.doubleClickDistance;
    const std::int64_t count = continues ? std::min(m_clickRun.count + 1, maxClickCount) : 1;
    m_clickRun = {button, location, timeNs, count};
    return count;
}

std::optional<std::int64_t> RecordingFilter::nextRepeatNs() const
{
    if (!m_recording || !m_repeat)
        return std::nullopt;
    return m_repeat->dueNs;
}

void RecordingFilter::repeatUntil(std::int64_t nowNs)
{
    while (m_recording && m_repeat && m_repeat->dueNs <= nowNs && m_total < m_capacity) {
        MacroStep step;
        step.kind = StepKind::KeyDown;
        step.keyCode = m_repeat->keyCode;
        step.keyRepeat = true;
        step.flags = m_repeat->flags;
        step.x = m_repeat->location.x;
        step.y = m_repeat->location.y;
        const std::int64_t due = m_repeat->dueNs;
        m_repeat->dueNs += std::max<std::int64_t>(m_timing.repeatIntervalNs, nsPerMs);
        append(std::move(step), due);
    }
}

std::optional<std::string> RecordingFilter::receive(const RecordedInput& input,
                                                    const std::function<bool()>& secureInput)
{
    if (!m_recording)
        return std::nullopt;
    // The held key's repeats that came due before this event; a full recording stops at the capacity test below.
    repeatUntil(input.timeNs);
    if (m_repeat && (input.type == Type::KeyDown || input.type == Type::KeyUp || input.type == Type::ModifierDown ||
                     input.type == Type::ModifierUp)) {
        if (input.type == Type::KeyUp && input.keyCode == m_repeat->keyCode)
            m_repeat.reset();
        else
            m_repeat->flags = m_keyboard ? input.flags : 0;
    }

    if (chord(input)) {
        withdrawChordModifiers();
        return std::nullopt;
    }
    if (input.type == Type::KeyDown && input.keyCode == escapeKey) {
        m_recording = false;
        return "Recording stopped.";
    }

    const MouseButton button = mappedButton(input.button);
    const bool aimedAtUs = input.own;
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
            // The desktop repeats the last key pressed while it is held; the document gets the same repeats.
            if (input.type == Type::KeyDown && !input.keyRepeat && m_timing.repeatDelayNs > 0 &&
                m_timing.repeatingKeys.contains(input.keyCode))
                m_repeat = Repeat{input.keyCode, input.timeNs + m_timing.repeatDelayNs, step.flags, input.location};
            else if (input.type == Type::KeyDown && !input.keyRepeat)
                m_repeat.reset();
        } else {
            if (!m_heldKeys.erase(input.keyCode))
                return std::nullopt;
            step.kind = StepKind::KeyUp;
        }
        break;
    }
    if (input.type == Type::ButtonDown)
        step.clickCount = clickCount(button, input.location, input.timeNs);
    else if (input.type == Type::ButtonUp)
        step.clickCount = m_clickRun.button == button ? m_clickRun.count : 1;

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
    const std::size_t keep = m_recording ? undecided() : 0;
    std::vector<MacroStep> taken;
    taken.reserve(m_queue.capacity());
    taken.swap(m_queue);
    if (keep != 0) {
        m_queue.assign(std::make_move_iterator(taken.end() - static_cast<std::ptrdiff_t>(keep)),
                       std::make_move_iterator(taken.end()));
        taken.resize(taken.size() - keep);
    }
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

void RecordingFilter::setShortcuts(std::vector<RecorderShortcut> shortcuts)
{
    m_shortcuts = std::move(shortcuts);
}

void RecordingFilter::setControlKeys(const std::vector<std::uint32_t>& keys)
{
    m_shortcuts.clear();
    for (std::size_t i = 0; i < keys.size(); ++i)
        m_shortcuts.push_back({static_cast<int>(keys[i]), controlOption, i == 2});
}

void RecordingFilter::setTiming(RecorderTiming timing)
{
    m_timing = std::move(timing);
}

} // namespace Keyloom
