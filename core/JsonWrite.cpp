#include "core/Json.h"

#include "core/Text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace Keyloom::Json {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// Worst cases of one value's text, so that a writer can reserve once and then write without checks. Texts
// longer than longText are written a piece at a time, each piece reserving its own worst case, so a long
// text grows the buffer by what it needs rather than by six times its length.
constexpr std::size_t numberRoom = 32;
constexpr std::size_t longText = 4096;
std::size_t stringRoom(std::string_view text)
{
    return 2 + 6 * std::min(text.size(), longText);
}

// Writes into reserved room of a growing text. Callers reserve() for what follows, then write; the
// document writer reserves once per step, which keeps the per-character work to a store.
class Cursor
{
public:
    explicit Cursor(std::size_t expected) : m_text(expected, '\0'), m_at(m_text.data()) {}

    void reserve(std::size_t room)
    {
        const std::size_t used = size();
        m_reservedEnd = std::max(m_reservedEnd, used + room);
        if (static_cast<std::size_t>(m_text.data() + m_text.size() - m_at) >= room)
            return;
        m_text.resize(std::max(m_text.size() * 2, used + room));
        m_at = m_text.data() + used;
    }

    std::size_t size() const { return static_cast<std::size_t>(m_at - m_text.data()); }
    std::size_t room() const { return static_cast<std::size_t>(m_text.data() + m_text.size() - m_at); }

    template <std::size_t N>
    void literal(const char (&text)[N])
    {
        std::memcpy(m_at, text, N - 1);
        m_at += N - 1;
    }
    void put(char c) { *m_at++ = c; }
    // Copies a whole padded table row and keeps `size` of it; the room reserved for a step covers the rest.
    template <std::size_t N>
    void padded(const std::array<char, N>& row, std::size_t size)
    {
        std::memcpy(m_at, row.data(), N);
        m_at += size;
    }
    void bytes(std::string_view text)
    {
        std::memcpy(m_at, text.data(), text.size());
        m_at += text.size();
    }
    void unput() { --m_at; }

    void boolean(bool value)
    {
        if (value)
            literal("true");
        else
            literal("false");
    }

    void integer(std::int64_t value) { m_at = std::to_chars(m_at, m_at + numberRoom, value).ptr; }
    void unsignedInteger(std::uint64_t value) { m_at = std::to_chars(m_at, m_at + numberRoom, value).ptr; }

    void real(double value)
    {
        if (!std::isfinite(value))
            throw JsonError("A number that is not finite (NaN or infinity) cannot be written as JSON.");
        char* start = m_at;
        char* end = std::to_chars(start, start + numberRoom, value).ptr;
        // Whole values of 2^63 and beyond come out as long digit strings, which 64-bit JSON readers refuse
        // as integers; the exponent form reads back as the same real.
        if (std::fabs(value) >= 9.2e18 && std::memchr(start, '.', static_cast<std::size_t>(end - start)) == nullptr &&
            std::memchr(start, 'e', static_cast<std::size_t>(end - start)) == nullptr)
            end = std::to_chars(start, start + numberRoom, value, std::chars_format::scientific).ptr;
        m_at = end;
    }

    void string(std::string_view text, bool escapeSlash = false)
    {
        bool ascii = true;
        if (text.size() > longText) {
            // The room the caller reserved beyond this text's share stays reserved for what it writes next. Only
            // room asked for counts: the spare room of a doubled buffer is no one's, and keeping all of it in
            // reserve doubled the buffer again for every long text.
            const std::size_t asked = m_reservedEnd > size() ? m_reservedEnd - size() : 0;
            const std::size_t kept = asked > stringRoom(text) ? asked - stringRoom(text) : 0;
            reserve(1 + kept);
            put('"');
            for (std::size_t at = 0; at < text.size(); at += longText) {
                const std::string_view piece = text.substr(at, longText);
                reserve(6 * piece.size() + 1 + kept);
                ascii = escaped(piece, escapeSlash) && ascii;
            }
            put('"');
        } else {
            put('"');
            ascii = escaped(text, escapeSlash);
            put('"');
        }
        // A text that is not UTF-8 would make a file the reader refuses; refuse it here instead.
        if (!ascii && !Text::validUtf8(text))
            throw JsonError("A text is not valid UTF-8 and cannot be written as JSON.");
    }

    // The bytes of a text with JSON's escapes; bytes of 0x80 and above pass as they are. True when all were ASCII.
    bool escaped(std::string_view text, bool escapeSlash)
    {
        bool ascii = true;
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80) {
                ascii = false;
                continue;
            }
            if (c >= 0x20 && c != '"' && c != '\\' && !(escapeSlash && c == '/'))
                continue;
            bytes(text.substr(start, i - start));
            escape(c);
            start = i + 1;
        }
        bytes(text.substr(start));
        return ascii;
    }

    void uuid(const Uuid& id)
    {
        put('"');
        for (std::size_t i = 0; i < id.bytes.size(); ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10)
                put('-');
            put(hexDigits[id.bytes[i] >> 4]);
            put(hexDigits[id.bytes[i] & 0x0F]);
        }
        put('"');
    }

    // The text, holding little more than its length: a buffer grown by doubling may be almost twice as large,
    // and callers keep these texts (the undo history holds many). Parse padding stays as spare capacity, so the
    // reader can parse the text in place.
    std::string finish()
    {
        const std::size_t used = size();
        if (m_text.size() - used > used / 16 + 4096 || (used >= 4096 && m_text.capacity() - used < parsePadding)) {
            std::string exact;
            exact.reserve(used + parsePadding);
            exact.assign(m_text.data(), used);
            return exact;
        }
        m_text.resize(used);
        return std::move(m_text);
    }

private:
    void escape(unsigned char c)
    {
        put('\\');
        switch (c) {
        case '"':
        case '\\':
        case '/':
            put(static_cast<char>(c));
            return;
        case '\b':
            put('b');
            return;
        case '\f':
            put('f');
            return;
        case '\n':
            put('n');
            return;
        case '\r':
            put('r');
            return;
        case '\t':
            put('t');
            return;
        default:
            literal("u00");
            put(hexDigits[c >> 4]);
            put(hexDigits[c & 0x0F]);
        }
    }

    std::string m_text;
    char* m_at;
    // The furthest offset any reserve() asked for.
    std::size_t m_reservedEnd = 0;
};

// Keys are written in ascending order by hand; the tests check the order of the output.

// File identifiers in fixed-size rows, so that writing one is a copy of constant size.
constexpr std::size_t rowSize = 24;
const auto kindRows = [] {
    std::array<std::array<char, rowSize>, stepKindCount> rows{};
    for (std::size_t i = 0; i < stepKindCount; ++i) {
        const std::string_view name = rawValue(static_cast<StepKind>(i));
        std::memcpy(rows[i].data(), name.data(), name.size());
    }
    return rows;
}();

void writePlayback(Cursor& out, const PlaybackOptions& p)
{
    out.reserve(256);
    out.literal("{\"betweenLoopsMs\":");
    out.integer(p.betweenLoopsMs);
    out.literal(",\"repetitions\":");
    out.integer(p.repetitions);
    out.literal(",\"skipKeyboard\":");
    out.boolean(p.skipKeyboard);
    out.literal(",\"skipMouse\":");
    out.boolean(p.skipMouse);
    out.literal(",\"skipMouseMoves\":");
    out.boolean(p.skipMouseMoves);
    out.literal(",\"speed\":");
    out.real(p.speed);
    out.literal(",\"startDelayMs\":");
    out.integer(p.startDelayMs);
    out.put('}');
}

void writeDisplay(Cursor& out, const DisplaySnapshot& d)
{
    out.reserve(256 + stringRoom(d.id));
    out.literal("{\"height\":");
    out.real(d.height);
    out.literal(",\"id\":");
    out.string(d.id);
    out.literal(",\"scale\":");
    out.real(d.scale);
    out.literal(",\"width\":");
    out.real(d.width);
    out.literal(",\"x\":");
    out.real(d.x);
    out.literal(",\"y\":");
    out.real(d.y);
    out.put('}');
}

// The step object: "id" and "kind" always, every other field only when it differs from a new step's value.
// Each member is written with a trailing comma; the last comma becomes the closing brace.
void writeStep(Cursor& out, const MacroStep& s)
{
    // 32 members with their keys and widest numbers stay below 1,536 bytes; texts are added as they are.
    out.reserve(1536 + stringRoom(s.note) + stringRoom(s.text) + stringRoom(s.value) + stringRoom(s.target) +
                stringRoom(s.comparison));
#define KEYLOOM_INTEGER(name, fallback)                                                                                \
    if (s.name != (fallback)) {                                                                                        \
        out.literal("\"" #name "\":");                                                                                 \
        out.integer(s.name);                                                                                           \
        out.put(',');                                                                                                  \
    }
#define KEYLOOM_FLAG(name, fallback)                                                                                   \
    if (s.name != (fallback)) {                                                                                        \
        out.literal("\"" #name "\":");                                                                                 \
        out.boolean(s.name);                                                                                           \
        out.put(',');                                                                                                  \
    }
#define KEYLOOM_TEXT(name)                                                                                             \
    if (!s.name.empty()) {                                                                                             \
        out.literal("\"" #name "\":");                                                                                 \
        out.string(s.name);                                                                                            \
        out.put(',');                                                                                                  \
    }
// Numerically: -0.0 counts as the default, a NaN as different (and is then refused).
#define KEYLOOM_REAL(name)                                                                                             \
    if (!(s.name == 0.0)) {                                                                                            \
        out.literal("\"" #name "\":");                                                                                 \
        out.real(s.name);                                                                                              \
        out.put(',');                                                                                                  \
    }
    out.put('{');
    KEYLOOM_FLAG(breakpoint, false)
    if (s.button != MouseButton::Left) {
        out.literal("\"button\":\"");
        out.bytes(rawValue(s.button));
        out.literal("\",");
    }
    KEYLOOM_INTEGER(clickCount, 1)
    KEYLOOM_FLAG(clickFoundImage, false)
    if (s.comparison != "Equals") {
        out.literal("\"comparison\":");
        out.string(s.comparison);
        out.put(',');
    }
    KEYLOOM_FLAG(continuousScroll, false)
    if (s.coordinates != CoordinateMode::Screen) {
        out.literal("\"coordinates\":\"");
        out.bytes(rawValue(s.coordinates));
        out.literal("\",");
    }
    KEYLOOM_INTEGER(count, 2)
    KEYLOOM_INTEGER(delayMs, 0)
    KEYLOOM_FLAG(enabled, true)
    KEYLOOM_FLAG(extendedKey, false)
    if (s.flags != 0) {
        out.literal("\"flags\":");
        out.unsignedInteger(s.flags);
        out.put(',');
    }
    KEYLOOM_INTEGER(height, 0)
    KEYLOOM_FLAG(horizontalWheel, false)
    out.literal("\"id\":");
    out.uuid(s.id);
    out.put(',');
    KEYLOOM_INTEGER(keyCode, 0)
    KEYLOOM_FLAG(keyRepeat, false)
    out.literal("\"kind\":\"");
    out.padded(kindRows[static_cast<std::size_t>(s.kind)], rawValue(s.kind).size());
    out.literal("\",");
    KEYLOOM_TEXT(note)
    KEYLOOM_INTEGER(scanCode, 0)
    KEYLOOM_TEXT(target)
    KEYLOOM_TEXT(text)
    KEYLOOM_INTEGER(timeoutMs, 10000)
    KEYLOOM_INTEGER(tolerance, 15)
    KEYLOOM_TEXT(value)
    KEYLOOM_INTEGER(virtualKey, 0)
    KEYLOOM_INTEGER(wheelDelta, 0)
    KEYLOOM_REAL(wheelX)
    KEYLOOM_REAL(wheelY)
    KEYLOOM_INTEGER(width, 0)
    KEYLOOM_REAL(x)
    KEYLOOM_REAL(y)
    out.unput();
    out.put('}');
#undef KEYLOOM_INTEGER
#undef KEYLOOM_FLAG
#undef KEYLOOM_TEXT
#undef KEYLOOM_REAL
}

void writeValue(Cursor& out, const Value& value, WriteOptions options, std::size_t depth)
{
    if (depth > maxDepth)
        throw JsonError("The value is nested too deeply to be written as JSON.");
    switch (value.type()) {
    case Value::Type::Null:
        out.reserve(4);
        out.literal("null");
        return;
    case Value::Type::Bool:
        out.reserve(5);
        out.boolean(value.asBool());
        return;
    case Value::Type::Integer:
        out.reserve(numberRoom);
        out.integer(value.asInteger());
        return;
    case Value::Type::Unsigned:
        out.reserve(numberRoom);
        out.unsignedInteger(value.asUnsigned());
        return;
    case Value::Type::Real:
        out.reserve(numberRoom);
        out.real(value.asReal());
        return;
    case Value::Type::String:
        out.reserve(stringRoom(value.asString()));
        out.string(value.asString(), options.escapeSlash);
        return;
    case Value::Type::Array: {
        out.reserve(1);
        out.put('[');
        bool first = true;
        for (const Value& item : value.asArray()) {
            out.reserve(1);
            if (!first)
                out.put(',');
            first = false;
            writeValue(out, item, options, depth + 1);
        }
        out.reserve(1);
        out.put(']');
        return;
    }
    case Value::Type::Object: {
        out.reserve(1);
        out.put('{');
        bool first = true;
        for (const auto& [name, item] : value.asObject()) {
            out.reserve(2 + stringRoom(name));
            if (!first)
                out.put(',');
            first = false;
            out.string(name, options.escapeSlash);
            out.put(':');
            writeValue(out, item, options, depth + 1);
        }
        out.reserve(1);
        out.put('}');
        return;
    }
    }
}

template <typename F>
void appendWith(std::string& out, std::size_t room, F&& write)
{
    Cursor cursor(room);
    write(cursor);
    out += cursor.finish();
}

} // namespace

void appendString(std::string& out, std::string_view text, WriteOptions options)
{
    appendWith(out, stringRoom(text), [&](Cursor& c) { c.string(text, options.escapeSlash); });
}

void appendReal(std::string& out, double value)
{
    appendWith(out, numberRoom, [&](Cursor& c) { c.real(value); });
}

void appendInteger(std::string& out, std::int64_t value)
{
    appendWith(out, numberRoom, [&](Cursor& c) { c.integer(value); });
}

void appendUnsigned(std::string& out, std::uint64_t value)
{
    appendWith(out, numberRoom, [&](Cursor& c) { c.unsignedInteger(value); });
}

std::string writeStep(const MacroStep& step)
{
    Cursor out(256);
    writeStep(out, step);
    return out.finish();
}

std::string writeDocument(const MacroDocument& d, std::optional<std::string_view> modifiedUtc, std::size_t limit)
{
    // Steps of a recording take about 120 bytes; text-heavy documents grow the buffer once or twice. Counting
    // the texts first would cost a pass over every step.
    Cursor out(std::min(1024 + 128 * d.steps.size(), limit + 1024));

    const std::string_view stamp = modifiedUtc ? *modifiedUtc : std::string_view(d.modifiedUtc);
    out.reserve(512 + stringRoom(d.coordinateSystem) + stringRoom(d.keyboardLayout) + stringRoom(stamp) +
                stringRoom(d.name) + stringRoom(d.platform));
    out.literal("{\"coordinateSystem\":");
    out.string(d.coordinateSystem);
    out.literal(",\"desktopHeight\":");
    out.integer(d.desktopHeight);
    out.literal(",\"desktopLeft\":");
    out.integer(d.desktopLeft);
    out.literal(",\"desktopTop\":");
    out.integer(d.desktopTop);
    out.literal(",\"desktopWidth\":");
    out.integer(d.desktopWidth);
    out.literal(",\"displays\":[");
    for (std::size_t i = 0; i < d.displays.size(); ++i) {
        out.reserve(1);
        if (i != 0)
            out.put(',');
        writeDisplay(out, d.displays[i]);
    }
    out.reserve(512 + stringRoom(d.keyboardLayout) + stringRoom(stamp) + stringRoom(d.name) + stringRoom(d.platform));
    out.literal("],\"formatVersion\":");
    out.integer(d.formatVersion);
    out.literal(",\"keyboardLayout\":");
    out.string(d.keyboardLayout);
    out.literal(",\"modifiedUtc\":");
    out.string(stamp);
    out.literal(",\"name\":");
    out.string(d.name);
    out.literal(",\"platform\":");
    out.string(d.platform);
    out.literal(",\"playback\":");
    writePlayback(out, d.playback);
    out.reserve(16);
    out.literal(",\"steps\":[");
    for (std::size_t i = 0; i < d.steps.size(); ++i) {
        out.reserve(1);
        if (i != 0)
            out.put(',');
        writeStep(out, d.steps[i]);
        if (out.size() > limit)
            return out.finish();
    }
    out.reserve(2);
    out.literal("]}");
    return out.finish();
}

std::string write(const Value& value, WriteOptions options)
{
    Cursor out(64);
    writeValue(out, value, options, 0);
    return out.finish();
}

} // namespace Keyloom::Json
