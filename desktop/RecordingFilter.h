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
    std::int64_t timeNs = 0; // boot clock
    bool own = false;        // went to one of the program's own windows when it was made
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

// A global shortcut as the recorder leaves it out: its key and the Quartz flags its chord holds. With
// `extraModifiers` it fires whatever other modifiers are held (the emergency stop and the stop shortcut).
struct RecorderShortcut
{
    int keyCode = 0;
    std::uint64_t flags = 0;
    bool extraModifiers = false;

    // From a shortcut as settings store it (Carbon modifiers: Command 0x100, Shift 0x200, Option 0x800,
    // Control 0x1000).
    static RecorderShortcut fromCarbon(std::uint32_t keyCode, std::uint32_t modifiers, bool extraModifiers)
    {
        std::uint64_t flags = 0;
        flags |= (modifiers & 0x100) ? 0x100000 : 0;
        flags |= (modifiers & 0x200) ? 0x20000 : 0;
        flags |= (modifiers & 0x800) ? 0x80000 : 0;
        flags |= (modifiers & 0x1000) ? 0x40000 : 0;
        return {static_cast<int>(keyCode), flags, extraModifiers};
    }
};

// How the desktop counts clicks and repeats held keys, read from the server and its settings by the recorder.
struct RecorderTiming
{
    // Presses of the same button closer than this in time and distance continue a run of clicks.
    std::int64_t doubleClickNs = 400'000'000;
    double doubleClickDistance = 5.0;
    // A held key repeats after the delay, then at the interval; no repeats when `repeatDelayNs` is 0.
    std::int64_t repeatDelayNs = 0;
    std::int64_t repeatIntervalNs = 0;
    // The keys the server repeats (macOS key codes); modifiers never repeat.
    std::set<int> repeatingKeys;
};

// What a recording takes in besides mouse buttons and the wheel.
struct RecordingOptions
{
    bool keyboard = false; // keys and modifiers
    bool moves = false;    // pointer motion
};

class RecordingFilter
{
public:
    // Key codes of the modifier keys: right and left Command, left Shift, left Option, left Control, right Shift,
    // right Option, right Control.
    static constexpr std::array<int, 8> modifierCodes{54, 55, 56, 58, 59, 60, 61, 62};

    // Starts a recording: empties the queue and the held sets, keeps the control keys.
    void reset(RecordingOptions options, std::int64_t capacity, std::int64_t startNs);

    // Takes one event. Returns the reason when the event ended the recording. `secureInput` is asked only
    // for key events that would otherwise be recorded.
    std::optional<std::string> receive(const RecordedInput& input, const std::function<bool()>& secureInput);
    // Records the repeats of the held key that fall due by `nowNs`, each at its own time. `receive` does the same
    // before each event; the owner calls this when no event came, at `nextRepeatNs` at the latest.
    void repeatUntil(std::int64_t nowNs);
    std::optional<std::int64_t> nextRepeatNs() const;

    // The steps that are final. Modifier presses at the end that may still turn out to begin a shortcut chord
    // stay behind until the chord's key or any other event decides.
    std::vector<MacroStep> drain();
    // Ends the recording: the queued steps, then a Key up for every held key and a Mouse up at `pointer` for
    // every held button (neither counted nor checked against the capacity).
    std::vector<MacroStep> finish(Point pointer);
    void halt() { m_recording = false; }

    // The record, play and stop shortcuts; the emergency stop (Control–Option–Command–Period, whatever else is
    // held) is always left out.
    void setShortcuts(std::vector<RecorderShortcut> shortcuts);
    // The record, play and stop shortcuts' keys, in that order, with Control–Option.
    void setControlKeys(const std::vector<std::uint32_t>& keys);
    void setTiming(RecorderTiming timing);

    bool recording() const { return m_recording; }
    std::int64_t total() const { return m_total; }
    bool keyboard() const { return m_keyboard; }

private:
    bool chord(const RecordedInput& input) const;
    void withdrawChordModifiers();
    void append(MacroStep step, std::int64_t nowNs);
    std::int64_t clickCount(MouseButton button, Point location, std::int64_t timeNs);
    std::size_t undecided() const;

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
    std::set<int> m_heldKeys;
    std::set<MouseButton> m_heldButtons;
    std::set<MouseButton> m_excludedButtons;
    std::vector<RecorderShortcut> m_shortcuts{{15, 0xC0000, false}, {35, 0xC0000, false}, {1, 0xC0000, true}};
    RecorderTiming m_timing;
    // The run of clicks the last press belongs to.
    struct ClickRun
    {
        std::optional<MouseButton> button;
        Point location;
        std::int64_t timeNs = 0;
        std::int64_t count = 0;
    } m_clickRun;
    // The key that repeats while held (the last non-modifier key pressed), the time of its next repeat and the
    // flags it was pressed with.
    struct Repeat
    {
        int keyCode = 0;
        std::int64_t dueNs = 0;
        std::uint64_t flags = 0;
        Point location;
    };
    std::optional<Repeat> m_repeat;
};

} // namespace Keyloom
