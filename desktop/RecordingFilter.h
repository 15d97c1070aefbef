#pragma once

// The recorder's decisions, free of any X connection: which of the person's input events become steps, with
// which delay, and when the recording ends itself. `InputRecorder` feeds it translated events under its lock;
// tests feed it directly with times of their choosing.
//
// Not thread-safe: the owner serialises every call.

#include "core/Models.h"
#include "desktop/Geometry.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Keyloom {

// One event of the person, already in the documents' terms: macOS key codes, Quartz flags, global points.
struct RecordedInput
{
    enum class Type {
        Move, // pointer motion and drags
        ButtonDown,
        ButtonUp,
        Scroll,
        KeyDown,
        KeyUp,
        ModifierDown, // a modifier key changed: the counterpart of a flags-changed event
        ModifierUp,
    };

    Type type = Type::Move;
    Point location;
    std::uint64_t flags = 0; // Quartz flags of the keyboard state at the event
    int button = 0;          // 0 left, 1 right, 2 middle, 3 x1, 4 x2; above 4 a button documents cannot hold
    int keyCode = 0;         // macOS virtual key code
    bool keyRepeat = false;
    double wheelX = 0.0;
    double wheelY = 0.0;
    bool continuousScroll = false;
    std::int64_t clickState = 1;
    std::int64_t timeNs = 0; // boot clock
};

// Places the server's millisecond event times on the boot clock. The offset between the two is the smallest
// seen so far (the event read soonest after it happened), so a capture thread kept waiting by a busy machine
// still gives each event the time it happened. A jump of more than a second (the server's clock does not count
// while the computer sleeps) starts the offset afresh.
class ServerClock
{
public:
    // The boot-clock time of an event the server stamped `serverMs` and that was read at `readNs`.
    std::int64_t timeNs(std::uint32_t serverMs, std::int64_t readNs)
    {
        // Server times are 32-bit milliseconds that wrap; only their differences count.
        m_serverMs = m_started ? m_serverMs + static_cast<std::int32_t>(serverMs - m_lastServerMs) : serverMs;
        m_started = true;
        m_lastServerMs = serverMs;
        const std::int64_t stampNs = m_serverMs * 1'000'000;
        const std::int64_t sample = readNs - stampNs;
        if (!m_offsetNs || sample < *m_offsetNs || sample - *m_offsetNs > 1'000'000'000)
            m_offsetNs = sample;
        return stampNs + *m_offsetNs;
    }

private:
    bool m_started = false;
    std::uint32_t m_lastServerMs = 0;
    std::int64_t m_serverMs = 0;
    std::optional<std::int64_t> m_offsetNs;
};

// What a recording takes in besides mouse buttons and the wheel.
struct RecordingOptions
{
    bool keyboard = false; // keys and modifiers
    bool moves = false;    // pointer motion
};

// Where the program's own visible windows are (global points) and whether it is frontmost.
struct OwnWindowPlaces
{
    bool front = false;
    std::vector<Rect> rects;
};

class RecordingFilter
{
public:
    // Key codes of the modifiers that make up the shortcut chords: right and left Command, left Option, left
    // Control, right Option, right Control.
    static constexpr std::array<int, 6> hotKeyModifierCodes{54, 55, 58, 59, 61, 62};

    // Starts a recording: empties the queue and the held sets, keeps the own windows and control keys.
    void reset(RecordingOptions options, std::int64_t capacity, std::int64_t startNs);

    // Takes one event. Returns the reason when the event ended the recording. `secureInput` is asked only
    // for key events that would otherwise be recorded.
    std::optional<std::string> receive(const RecordedInput& input, const std::function<bool()>& secureInput);

    std::vector<MacroStep> drain();
    // Ends the recording: the queued steps, then a Key up for every held key and a Mouse up at `pointer` for
    // every held button (neither counted nor checked against the capacity).
    std::vector<MacroStep> finish(Point pointer);
    void halt() { m_recording = false; }

    void setOwnWindows(OwnWindowPlaces places);
    void setControlKeys(const std::vector<std::uint32_t>& keys);

    bool recording() const { return m_recording; }
    std::int64_t total() const { return m_total; }
    bool keyboard() const { return m_keyboard; }

private:
    bool own(const RecordedInput& input) const;
    bool chord(const RecordedInput& input) const;
    void withdrawChordModifiers();
    void append(MacroStep step, std::int64_t nowNs);

    bool m_recording = false;
    bool m_keyboard = false;
    bool m_moves = true;
    std::vector<MacroStep> m_queue;
    std::int64_t m_total = 0;
    std::int64_t m_capacity = 0;
    std::int64_t m_previousNs = 0;
    // Nanoseconds not yet given to any delay: delays are whole milliseconds, but their sum follows the clock.
    std::int64_t m_carryNs = 0;
    std::optional<std::int64_t> m_lastMoveNs;
    bool m_ownFront = true;
    std::vector<Rect> m_ownRects;
    std::set<int> m_heldKeys;
    std::set<MouseButton> m_heldButtons;
    std::set<MouseButton> m_excludedButtons;
    std::set<int> m_controlKeys{15, 35, 1};
};

} // namespace Keyloom
