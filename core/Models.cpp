#include "core/Models.h"

#include "core/Text.h"

#include <ctime>

namespace Keyloom {

namespace {

constexpr std::string_view cursor = "cursorarrow.motionlines";
constexpr std::string_view code = "chevron.left.forwardslash.chevron.right";
constexpr std::string_view branch = "arrow.triangle.branch";
constexpr Performer Engine = Performer::Engine;
constexpr Performer Action = Performer::PlatformAction;
constexpr Performer Check = Performer::PlatformCheck;

using F = StepField;
constexpr StepFields none{};
constexpr StepFields pointer = F::Position | F::Coordinates;
constexpr StepFields region = F::Position | F::Size;
constexpr StepFields variable = F::Name | F::Value;

// kind, file identifier, title, icon, isMouse, isKey, isIf, isLoop, structural, performer, fields
constexpr std::array<StepKindInfo, stepKindCount> table{{
    {StepKind::MouseMove, "MouseMove", "Move mouse", cursor, true, false, false, false, false, Action, pointer},
    {StepKind::MouseDown, "MouseDown", "Mouse down", cursor, true, false, false, false, false, Action,
     pointer | F::Button},
    {StepKind::MouseUp, "MouseUp", "Mouse up", cursor, true, false, false, false, false, Action, pointer | F::Button},
    {StepKind::MouseWheel, "MouseWheel", "Scroll", cursor, true, false, false, false, false, Action,
     pointer | F::Wheel},
    {StepKind::KeyDown, "KeyDown", "Key down", "keyboard", false, true, false, false, false, Action, F::Key},
    {StepKind::KeyUp, "KeyUp", "Key up", "keyboard", false, true, false, false, false, Action, F::Key},
    {StepKind::TypeText, "TypeText", "Type text", "keyboard", false, false, false, false, false, Action, F::Text},
    {StepKind::Delay, "Delay", "Delay", "clock", false, false, false, false, false, Engine, none},
    {StepKind::FocusWindow, "FocusWindow", "Focus window", "macwindow", false, false, false, false, false, Action,
     F::Window},
    {StepKind::WaitWindow, "WaitWindow", "Wait for window", "macwindow", false, false, false, false, false, Check,
     F::Window | F::Timeout},
    {StepKind::WaitPixel, "WaitPixel", "Wait for pixel", "viewfinder", false, false, false, false, false, Check,
     pointer | F::Timeout | F::Tolerance | F::Colour},
    {StepKind::WaitImage, "WaitImage", "Find image", "viewfinder", false, false, false, false, false, Check,
     region | F::Path | F::Template | F::Timeout | F::Tolerance},
    {StepKind::Screenshot, "Screenshot", "Screenshot", "viewfinder", false, false, false, false, false, Action,
     region | F::Path},
    {StepKind::Launch, "Launch", "Launch", "arrow.up.forward.app", false, false, false, false, false, Action, F::Path},
    {StepKind::SetClipboard, "SetClipboard", "Set clipboard", "doc.on.clipboard", false, false, false, false, false,
     Action, F::Text},
    {StepKind::ReadClipboard, "ReadClipboard", "Read clipboard", "doc.on.clipboard", false, false, false, false, false,
     Action, F::Name},
    {StepKind::SetVariable, "SetVariable", "Set variable", code, false, false, false, false, false, Engine, variable},
    {StepKind::IncrementVariable, "IncrementVariable", "Increment variable", code, false, false, false, false, false,
     Engine, variable},
    {StepKind::IfVariable, "IfVariable", "If variable", branch, false, false, true, false, true, Engine,
     variable | F::Comparison},
    {StepKind::IfWindow, "IfWindow", "If window exists", branch, false, false, true, false, true, Check, F::Window},
    {StepKind::IfFile, "IfFile", "If file exists", branch, false, false, true, false, true, Check, F::Path},
    {StepKind::Else, "Else", "Else", code, false, false, false, false, true, Engine, none},
    {StepKind::EndIf, "EndIf", "End if", code, false, false, false, false, true, Engine, none},
    {StepKind::Loop, "Loop", "Loop", "repeat", false, false, false, true, true, Engine, F::Count},
    {StepKind::CsvLoop, "CsvLoop", "For each CSV row", "repeat", false, false, false, true, true, Engine,
     F::Path | F::Rows},
    {StepKind::EndLoop, "EndLoop", "End loop", "repeat", false, false, false, false, true, Engine, none},
    {StepKind::Label, "Label", "Label", code, false, false, false, false, true, Engine, F::Name},
    {StepKind::GoTo, "GoTo", "Go to label", code, false, false, false, false, false, Engine, F::Name},
    {StepKind::Comment, "Comment", "Comment", "text.bubble", false, false, false, false, false, Engine, F::Text},
}};

constexpr std::array<StepKind, stepKindCount> kinds = [] {
    std::array<StepKind, stepKindCount> out{};
    for (std::size_t i = 0; i < stepKindCount; ++i)
        out[i] = table[i].kind;
    return out;
}();

static_assert(
    [] {
        for (std::size_t i = 0; i < stepKindCount; ++i)
            if (static_cast<std::size_t>(table[i].kind) != i)
                return false;
        return true;
    }(),
    "the kind table must follow the enumeration's order");

constexpr std::array<std::string_view, 5> buttonNames{"Left", "Right", "Middle", "X1", "X2"};
constexpr std::array<std::string_view, 2> modeNames{"Screen", "Window"};

// IEEE comparison: 0.0 equals -0.0, NaN equals nothing.
bool same(double a, double b)
{
    return a == b;
}

} // namespace

const std::array<StepKindInfo, stepKindCount>& stepKindTable()
{
    return table;
}
const std::array<StepKind, stepKindCount>& allStepKinds()
{
    return kinds;
}
const StepKindInfo& info(StepKind kind)
{
    return table[static_cast<std::size_t>(kind)];
}
std::string_view rawValue(StepKind kind)
{
    return info(kind).rawValue;
}
std::string_view title(StepKind kind)
{
    return info(kind).title;
}
std::string_view symbol(StepKind kind)
{
    return info(kind).symbol;
}
bool isMouse(StepKind kind)
{
    return info(kind).isMouse;
}
bool isKey(StepKind kind)
{
    return info(kind).isKey;
}
bool isIf(StepKind kind)
{
    return info(kind).isIf;
}
bool isLoop(StepKind kind)
{
    return info(kind).isLoop;
}
bool structural(StepKind kind)
{
    return info(kind).structural;
}
Performer performer(StepKind kind)
{
    return info(kind).performer;
}
StepFields fields(StepKind kind)
{
    return info(kind).fields;
}
bool uses(StepKind kind, StepField field)
{
    return info(kind).fields.has(field);
}

std::optional<StepKind> stepKindFromRaw(std::string_view text)
{
    for (const auto& row : table)
        if (row.rawValue == text)
            return row.kind;
    return std::nullopt;
}

std::string_view rawValue(MouseButton button)
{
    return buttonNames[static_cast<std::size_t>(button)];
}

std::optional<MouseButton> mouseButtonFromRaw(std::string_view text)
{
    for (std::size_t i = 0; i < buttonNames.size(); ++i)
        if (buttonNames[i] == text)
            return allMouseButtons[i];
    return std::nullopt;
}

std::string_view rawValue(CoordinateMode mode)
{
    return modeNames[static_cast<std::size_t>(mode)];
}

std::optional<CoordinateMode> coordinateModeFromRaw(std::string_view text)
{
    for (std::size_t i = 0; i < modeNames.size(); ++i)
        if (modeNames[i] == text)
            return allCoordinateModes[i];
    return std::nullopt;
}

bool operator==(const MacroStep& a, const MacroStep& b)
{
    using Text::canonicallyEqual;
    return a.id == b.id && a.kind == b.kind && a.enabled == b.enabled && a.breakpoint == b.breakpoint &&
           canonicallyEqual(a.note, b.note) && a.delayMs == b.delayMs && same(a.x, b.x) && same(a.y, b.y) &&
           a.width == b.width && a.height == b.height && a.button == b.button && a.wheelDelta == b.wheelDelta &&
           a.horizontalWheel == b.horizontalWheel && a.virtualKey == b.virtualKey && a.scanCode == b.scanCode &&
           a.extendedKey == b.extendedKey && canonicallyEqual(a.text, b.text) && canonicallyEqual(a.value, b.value) &&
           canonicallyEqual(a.target, b.target) && canonicallyEqual(a.comparison, b.comparison) && a.count == b.count &&
           a.timeoutMs == b.timeoutMs && a.tolerance == b.tolerance && a.clickFoundImage == b.clickFoundImage &&
           a.coordinates == b.coordinates && a.keyCode == b.keyCode && a.flags == b.flags &&
           a.keyRepeat == b.keyRepeat && same(a.wheelX, b.wheelX) && same(a.wheelY, b.wheelY) &&
           a.continuousScroll == b.continuousScroll && a.clickCount == b.clickCount;
}

bool operator==(const DisplaySnapshot& a, const DisplaySnapshot& b)
{
    return Text::canonicallyEqual(a.id, b.id) && same(a.x, b.x) && same(a.y, b.y) && same(a.width, b.width) &&
           same(a.height, b.height) && same(a.scale, b.scale);
}

bool operator==(const MacroDocument& a, const MacroDocument& b)
{
    using Text::canonicallyEqual;
    return a.formatVersion == b.formatVersion && canonicallyEqual(a.name, b.name) &&
           canonicallyEqual(a.modifiedUtc, b.modifiedUtc) && a.steps == b.steps && a.playback == b.playback &&
           a.desktopLeft == b.desktopLeft && a.desktopTop == b.desktopTop && a.desktopWidth == b.desktopWidth &&
           a.desktopHeight == b.desktopHeight && canonicallyEqual(a.platform, b.platform) &&
           canonicallyEqual(a.coordinateSystem, b.coordinateSystem) && a.displays == b.displays &&
           canonicallyEqual(a.keyboardLayout, b.keyboardLayout);
}

std::string utcTimestampNow()
{
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

} // namespace Keyloom
