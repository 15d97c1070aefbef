#include "core/Json.h"

#include "core/Text.h"

#include <charconv>
#include <cmath>

namespace Keyloom::Json {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

bool needsEscape(unsigned char c, bool slash)
{
    return c < 0x20 || c == '"' || c == '\\' || (slash && c == '/');
}

void appendEscaped(std::string& out, unsigned char c)
{
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '/':
        out += "\\/";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        out += "\\u00";
        out.push_back(hexDigits[c >> 4]);
        out.push_back(hexDigits[c & 0x0F]);
    }
}

void appendUuid(std::string& out, const Uuid& id)
{
    char text[38];
    char* p = text;
    *p++ = '"';
    for (std::size_t i = 0; i < id.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *p++ = '-';
        *p++ = hexDigits[id.bytes[i] >> 4];
        *p++ = hexDigits[id.bytes[i] & 0x0F];
    }
    *p++ = '"';
    out.append(text, p);
}

// Keys are written by hand in ascending order; the tests check the order of the output.
void key(std::string& out, std::string_view name)
{
    out.push_back('"');
    out.append(name);
    out += "\":";
}

void boolean(std::string& out, bool value)
{
    out += value ? "true" : "false";
}

void writePlayback(std::string& out, const PlaybackOptions& p)
{
    key(out, "betweenLoopsMs");
    appendInteger(out, p.betweenLoopsMs);
    out.push_back(',');
    key(out, "repetitions");
    appendInteger(out, p.repetitions);
    out.push_back(',');
    key(out, "skipKeyboard");
    boolean(out, p.skipKeyboard);
    out.push_back(',');
    key(out, "skipMouse");
    boolean(out, p.skipMouse);
    out.push_back(',');
    key(out, "skipMouseMoves");
    boolean(out, p.skipMouseMoves);
    out.push_back(',');
    key(out, "speed");
    appendReal(out, p.speed);
    out.push_back(',');
    key(out, "startDelayMs");
    appendInteger(out, p.startDelayMs);
}

void writeDisplay(std::string& out, const DisplaySnapshot& d)
{
    out.push_back('{');
    key(out, "height");
    appendReal(out, d.height);
    out.push_back(',');
    key(out, "id");
    appendString(out, d.id);
    out.push_back(',');
    key(out, "scale");
    appendReal(out, d.scale);
    out.push_back(',');
    key(out, "width");
    appendReal(out, d.width);
    out.push_back(',');
    key(out, "x");
    appendReal(out, d.x);
    out.push_back(',');
    key(out, "y");
    appendReal(out, d.y);
    out.push_back('}');
}

// The step object: "id" and "kind" always, every other field only when it differs from a new step's value.
void appendStep(std::string& out, const MacroStep& s)
{
    const auto integer = [&](std::string_view name, std::int64_t value, std::int64_t fallback) {
        if (value != fallback) {
            key(out, name);
            appendInteger(out, value);
            out.push_back(',');
        }
    };
    const auto flag = [&](std::string_view name, bool value, bool fallback) {
        if (value != fallback) {
            key(out, name);
            boolean(out, value);
            out.push_back(',');
        }
    };
    const auto text = [&](std::string_view name, const std::string& value, std::string_view fallback) {
        if (value != fallback) {
            key(out, name);
            appendString(out, value);
            out.push_back(',');
        }
    };
    // Numerically: -0.0 counts as the default, a NaN as different (and then fails in appendReal).
    const auto real = [&](std::string_view name, double value) {
        if (!(value == 0.0)) {
            key(out, name);
            appendReal(out, value);
            out.push_back(',');
        }
    };

    out.push_back('{');
    flag("breakpoint", s.breakpoint, false);
    if (s.button != MouseButton::Left) {
        key(out, "button");
        appendString(out, rawValue(s.button));
        out.push_back(',');
    }
    integer("clickCount", s.clickCount, 1);
    flag("clickFoundImage", s.clickFoundImage, false);
    text("comparison", s.comparison, "Equals");
    flag("continuousScroll", s.continuousScroll, false);
    if (s.coordinates != CoordinateMode::Screen) {
        key(out, "coordinates");
        appendString(out, rawValue(s.coordinates));
        out.push_back(',');
    }
    integer("count", s.count, 2);
    integer("delayMs", s.delayMs, 0);
    flag("enabled", s.enabled, true);
    flag("extendedKey", s.extendedKey, false);
    if (s.flags != 0) {
        key(out, "flags");
        appendUnsigned(out, s.flags);
        out.push_back(',');
    }
    integer("height", s.height, 0);
    flag("horizontalWheel", s.horizontalWheel, false);
    key(out, "id");
    appendUuid(out, s.id);
    out.push_back(',');
    integer("keyCode", s.keyCode, 0);
    flag("keyRepeat", s.keyRepeat, false);
    key(out, "kind");
    out.push_back('"');
    out.append(rawValue(s.kind));
    out += "\",";
    text("note", s.note, "");
    integer("scanCode", s.scanCode, 0);
    text("target", s.target, "");
    text("text", s.text, "");
    integer("timeoutMs", s.timeoutMs, 10000);
    integer("tolerance", s.tolerance, 15);
    text("value", s.value, "");
    integer("virtualKey", s.virtualKey, 0);
    integer("wheelDelta", s.wheelDelta, 0);
    real("wheelX", s.wheelX);
    real("wheelY", s.wheelY);
    integer("width", s.width, 0);
    real("x", s.x);
    real("y", s.y);
    out.back() = '}';
}

void appendValue(std::string& out, const Value& value, WriteOptions options, std::size_t depth)
{
    if (depth > maxDepth)
        throw JsonError("The value is nested too deeply to be written as JSON.");
    switch (value.type()) {
    case Value::Type::Null:
        out += "null";
        return;
    case Value::Type::Bool:
        boolean(out, value.asBool());
        return;
    case Value::Type::Integer:
        appendInteger(out, value.asInteger());
        return;
    case Value::Type::Unsigned:
        appendUnsigned(out, value.asUnsigned());
        return;
    case Value::Type::Real:
        appendReal(out, value.asReal());
        return;
    case Value::Type::String:
        appendString(out, value.asString(), options);
        return;
    case Value::Type::Array: {
        out.push_back('[');
        bool first = true;
        for (const Value& item : value.asArray()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendValue(out, item, options, depth + 1);
        }
        out.push_back(']');
        return;
    }
    case Value::Type::Object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [name, item] : value.asObject()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendString(out, name, options);
            out.push_back(':');
            appendValue(out, item, options, depth + 1);
        }
        out.push_back('}');
        return;
    }
    }
}

} // namespace

void appendString(std::string& out, std::string_view text, WriteOptions options)
{
    bool ascii = true;
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            ascii = false;
            continue;
        }
        if (!needsEscape(c, options.escapeSlash))
            continue;
        out.append(text.substr(start, i - start));
        appendEscaped(out, c);
        start = i + 1;
    }
    out.append(text.substr(start));
    out.push_back('"');
    // A text that is not UTF-8 would make a file the reader refuses; refuse it here instead.
    if (!ascii && !Text::validUtf8(text))
        throw JsonError("A text is not valid UTF-8 and cannot be written as JSON.");
}

void appendReal(std::string& out, double value)
{
    if (!std::isfinite(value))
        throw JsonError("A number that is not finite (NaN or infinity) cannot be written as JSON.");
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // Whole values of 2^63 and beyond come out as long digit strings, which 64-bit JSON readers refuse as
    // integers; the exponent form reads back as the same real.
    if (std::fabs(value) >= 9.2e18) {
        std::string_view digits(buffer, static_cast<std::size_t>(result.ptr - buffer));
        if (digits.find_first_of(".e") == std::string_view::npos)
            result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    }
    out.append(buffer, result.ptr);
}

void appendInteger(std::string& out, std::int64_t value)
{
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendUnsigned(std::string& out, std::uint64_t value)
{
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

std::string writeStep(const MacroStep& step)
{
    std::string out;
    appendStep(out, step);
    return out;
}

std::string writeDocument(const MacroDocument& d, std::optional<std::string_view> modifiedUtc, std::size_t limit)
{
    std::string out;
    out.reserve(std::min<std::size_t>(limit, 512 + d.steps.size() * 96));
    out.push_back('{');
    key(out, "coordinateSystem");
    appendString(out, d.coordinateSystem);
    out.push_back(',');
    key(out, "desktopHeight");
    appendInteger(out, d.desktopHeight);
    out.push_back(',');
    key(out, "desktopLeft");
    appendInteger(out, d.desktopLeft);
    out.push_back(',');
    key(out, "desktopTop");
    appendInteger(out, d.desktopTop);
    out.push_back(',');
    key(out, "desktopWidth");
    appendInteger(out, d.desktopWidth);
    out.push_back(',');
    key(out, "displays");
    out.push_back('[');
    for (std::size_t i = 0; i < d.displays.size(); ++i) {
        if (i != 0)
            out.push_back(',');
        writeDisplay(out, d.displays[i]);
    }
    out += "],";
    key(out, "formatVersion");
    appendInteger(out, d.formatVersion);
    out.push_back(',');
    key(out, "keyboardLayout");
    appendString(out, d.keyboardLayout);
    out.push_back(',');
    key(out, "modifiedUtc");
    appendString(out, modifiedUtc ? *modifiedUtc : std::string_view(d.modifiedUtc));
    out.push_back(',');
    key(out, "name");
    appendString(out, d.name);
    out.push_back(',');
    key(out, "platform");
    appendString(out, d.platform);
    out.push_back(',');
    key(out, "playback");
    out.push_back('{');
    writePlayback(out, d.playback);
    out += "},";
    key(out, "steps");
    out.push_back('[');
    for (std::size_t i = 0; i < d.steps.size(); ++i) {
        if (i != 0)
            out.push_back(',');
        appendStep(out, d.steps[i]);
        if (out.size() > limit)
            return out;
    }
    out += "]}";
    return out;
}

std::string write(const Value& value, WriteOptions options)
{
    std::string out;
    appendValue(out, value, options, 0);
    return out;
}

} // namespace Keyloom::Json
