#pragma once

// The values every layer passes around: the error types, the step kinds and their table, the step record,
// the playback settings, the document and the display record. All are plain values, copied freely.

#include "core/SharedList.h"
#include "core/Uuid.h"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Keyloom {

// A fault the program detects itself: short English text, one or two sentences ending in a period.
// Two errors are equal when their messages are equal.
class MacroError : public std::exception
{
public:
    explicit MacroError(std::string message) : m_message(std::move(message)) {}
    const std::string& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }
    friend bool operator==(const MacroError& a, const MacroError& b) { return a.m_message == b.m_message; }

private:
    std::string m_message;
};

// Faults of the JSON reader and writer, worded by this program rather than taken from the fixed user messages.
class JsonError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A stop requested by the person (or a quit); never a MacroError.
class Cancelled : public std::exception
{
public:
    const char* what() const noexcept override { return "Cancelled."; }
};

// Order is significant: it is the order of the kind list and of the add-step menu.
enum class StepKind {
    MouseMove,
    MouseDown,
    MouseUp,
    MouseWheel,
    KeyDown,
    KeyUp,
    TypeText,
    Delay,
    FocusWindow,
    WaitWindow,
    WaitPixel,
    WaitImage,
    Screenshot,
    Launch,
    SetClipboard,
    ReadClipboard,
    SetVariable,
    IncrementVariable,
    IfVariable,
    IfWindow,
    IfFile,
    Else,
    EndIf,
    Loop,
    CsvLoop,
    EndLoop,
    Label,
    GoTo,
    Comment,
};

inline constexpr std::size_t stepKindCount = 29;

// Who carries a step of a kind out: the engine on its own, the platform's `execute`, or the platform's
// `check` (waits and conditions).
enum class Performer { Engine, PlatformAction, PlatformCheck };

// The fields of a step that its kind reads, beyond those every step has (identifier, kind, enabled, breakpoint,
// delay and note). The step editor shows exactly these.
enum class StepField : std::uint32_t {
    Position = 1u << 0,    // x, y
    Coordinates = 1u << 1, // coordinates: the screen or a window
    Size = 1u << 2,        // width, height
    Button = 1u << 3,      // button, clickCount
    Wheel = 1u << 4,       // wheelX, wheelY, continuousScroll
    Key = 1u << 5,         // keyCode, flags, keyRepeat
    Window = 1u << 6,      // target: a window match
    Path = 1u << 7,        // target: a file, folder or address
    Template = 1u << 8,    // target as an image matched on screen, clickFoundImage
    Rows = 1u << 9,        // target as a CSV file whose rows the loop walks
    Text = 1u << 10,       // text
    Name = 1u << 11,       // target: a variable or label name
    Value = 1u << 12,      // value
    Comparison = 1u << 13, // comparison
    Count = 1u << 14,      // count
    Timeout = 1u << 15,    // timeoutMs
    Tolerance = 1u << 16,  // tolerance
    Colour = 1u << 17,     // value as #RRGGBB
};

// A set of fields.
class StepFields
{
public:
    constexpr StepFields() = default;
    constexpr StepFields(StepField field) : m_bits(static_cast<std::uint32_t>(field)) {}
    constexpr bool has(StepField field) const { return (m_bits & static_cast<std::uint32_t>(field)) != 0; }
    constexpr bool empty() const { return m_bits == 0; }
    constexpr bool intersects(StepFields other) const { return (m_bits & other.m_bits) != 0; }
    friend constexpr StepFields operator|(StepFields a, StepFields b) { return fromBits(a.m_bits | b.m_bits); }
    friend constexpr bool operator==(StepFields a, StepFields b) = default;

private:
    static constexpr StepFields fromBits(std::uint32_t bits)
    {
        StepFields result;
        result.m_bits = bits;
        return result;
    }
    std::uint32_t m_bits = 0;
};

constexpr StepFields operator|(StepField a, StepField b)
{
    return StepFields(a) | StepFields(b);
}

// One row of the kind table: everything else about a kind is read from here.
struct StepKindInfo
{
    StepKind kind;
    std::string_view rawValue; // file identifier
    std::string_view title;
    std::string_view symbol; // icon name
    bool isMouse;
    bool isKey;
    bool isIf;
    bool isLoop;
    bool structural;
    Performer performer;
    StepFields fields;
};

const std::array<StepKindInfo, stepKindCount>& stepKindTable();
const std::array<StepKind, stepKindCount>& allStepKinds();
const StepKindInfo& info(StepKind kind);
std::string_view rawValue(StepKind kind);
std::optional<StepKind> stepKindFromRaw(std::string_view text); // exact, case-sensitive
std::string_view title(StepKind kind);
std::string_view symbol(StepKind kind);
bool isMouse(StepKind kind);
bool isKey(StepKind kind);
bool isIf(StepKind kind);
bool isLoop(StepKind kind);
bool structural(StepKind kind);
Performer performer(StepKind kind);
StepFields fields(StepKind kind);
bool uses(StepKind kind, StepField field);

// Position in this order is the button number used when events are synthesised.
enum class MouseButton { Left, Right, Middle, X1, X2 };
inline constexpr std::array<MouseButton, 5> allMouseButtons{MouseButton::Left, MouseButton::Right, MouseButton::Middle,
                                                            MouseButton::X1, MouseButton::X2};
std::string_view rawValue(MouseButton button);
std::optional<MouseButton> mouseButtonFromRaw(std::string_view text);

enum class CoordinateMode { Screen, Window };
inline constexpr std::array<CoordinateMode, 2> allCoordinateModes{CoordinateMode::Screen, CoordinateMode::Window};
std::string_view rawValue(CoordinateMode mode);
std::optional<CoordinateMode> coordinateModeFromRaw(std::string_view text);

// One action of a macro, with the defaults of a new step. The fields are grouped by how they are read rather
// than in the file's order: the identifier, kind and flags (the first cache line, all a walk over the steps'
// structure reads), then the numbers every validation checks, then the texts, which most kinds leave empty. A
// whole document's walk then touches about half the memory per step it would otherwise.
struct MacroStep
{
    Uuid id = Uuid::random();
    StepKind kind = StepKind::MouseMove;
    CoordinateMode coordinates = CoordinateMode::Screen;
    bool enabled = true;
    bool breakpoint = false;
    bool horizontalWheel = false;
    bool extendedKey = false;
    bool clickFoundImage = false;
    bool keyRepeat = false;
    bool continuousScroll = false;
    MouseButton button = MouseButton::Left;
    std::int64_t delayMs = 0;
    double x = 0.0;
    double y = 0.0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t wheelDelta = 0;
    std::int64_t virtualKey = 0;
    std::int64_t scanCode = 0;
    std::int64_t count = 2;
    std::int64_t timeoutMs = 10000;
    std::int64_t tolerance = 15;
    std::int64_t keyCode = 0;
    std::uint64_t flags = 0;
    double wheelX = 0.0;
    double wheelY = 0.0;
    std::int64_t clickCount = 1;
    std::string note;
    std::string text;
    std::string value;
    std::string target;
    std::string comparison = "Equals";

    // The one-line description shown in the step table and the inspector (current locale).
    std::string summary() const;

    friend bool operator==(const MacroStep& a, const MacroStep& b);
};

// A document's steps: copying them shares the steps themselves, so a document held by a run, an autosave or an
// export costs the main thread one pointer per step when it writes its own copy (SharedList.h).
using StepList = SharedList<MacroStep>;

struct PlaybackOptions
{
    double speed = 1.0;
    std::int64_t repetitions = 1; // 0 repeats until stopped
    std::int64_t startDelayMs = 2000;
    std::int64_t betweenLoopsMs = 500;
    bool skipMouseMoves = false;
    bool skipKeyboard = false;
    bool skipMouse = false;

    friend bool operator==(const PlaybackOptions& a, const PlaybackOptions& b) = default;
};

struct DisplaySnapshot
{
    std::string id; // the display's UUID text, or its name when it has none
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    double scale = 1.0;

    friend bool operator==(const DisplaySnapshot& a, const DisplaySnapshot& b);
};

// ISO-8601 in UTC with whole seconds and "Z", e.g. 2026-03-01T09:30:00Z.
std::string utcTimestampNow();

struct MacroDocument
{
    std::int64_t formatVersion = 2;
    std::string name = "Untitled macro";
    std::string modifiedUtc = utcTimestampNow();
    StepList steps;
    PlaybackOptions playback;
    std::int64_t desktopLeft = 0;
    std::int64_t desktopTop = 0;
    std::int64_t desktopWidth = 0;
    std::int64_t desktopHeight = 0;
    std::string platform = "macOS";
    std::string coordinateSystem = "quartzPoints";
    std::vector<DisplaySnapshot> displays;
    std::string keyboardLayout;

    // True for documents of this platform: version 2, "macOS", "quartzPoints".
    bool native() const { return formatVersion == 2 && platform == "macOS" && coordinateSystem == "quartzPoints"; }
    // An imported document to convert before recording (and shown so): a Windows file, or any platform but
    // "macOS" compared exactly. Documents in memory are version 1 or 2 (decoding refuses others).
    bool needsConversion() const { return formatVersion == 1 || platform != "macOS"; }

    friend bool operator==(const MacroDocument& a, const MacroDocument& b);
};

} // namespace Keyloom
