#include "core/Json.h"

#include "core/Text.h"

#include <simdjson.h>

#include <sys/mman.h>

#include <array>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace Keyloom::Json {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Where a value sits in the document, for the error text; built into words only when a read fails.
struct Where
{
    std::string_view container; // "", "playback", "steps", "displays"
    std::int64_t index = -1;    // element of an array container
    std::string_view field;
};

std::string describe(const Where& w)
{
    std::string out(w.container);
    if (w.index >= 0)
        out += "[" + std::to_string(w.index) + "]";
    if (!w.field.empty()) {
        if (!out.empty())
            out.push_back('.');
        out.append(w.field);
    }
    return out.empty() ? std::string("the document") : out;
}

[[noreturn]] void fail(const Where& w, std::string_view problem)
{
    throw JsonError("Invalid macro document: " + describe(w) + " " + std::string(problem) + ".");
}

std::string_view typeName(element v)
{
    switch (v.type()) {
    case element_type::ARRAY:
        return "an array";
    case element_type::OBJECT:
        return "an object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
        return "a number";
    case element_type::STRING:
        return "a string";
    case element_type::BOOL:
        return "true or false";
    case element_type::NULL_VALUE:
        return "null";
    }
    return "a value";
}

[[noreturn]] void wrongType(const Where& w, std::string_view expected, element v)
{
    fail(w, "must be " + std::string(expected) + ", not " + std::string(typeName(v)));
}

// Quotes a value inside an error text, shortened so that a hostile file cannot make the message huge.
std::string quoted(std::string_view text)
{
    constexpr std::size_t shown = 40;
    std::size_t cut = text.size();
    if (cut > shown) {
        cut = shown;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
    }
    // Appended piece by piece: GCC 12 at -O3 reports a false overlap in `"\"" + std::string(…)`.
    std::string out;
    out.reserve(cut + 5);
    out += '"';
    out.append(text.substr(0, cut));
    out += cut < text.size() ? "…\"" : "\"";
    return out;
}

// Length and first character first: most candidates fail there without a call to memcmp.
bool sameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && (a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0));
}

bool getBool(element v, const Where& w)
{
    if (v.type() != element_type::BOOL)
        wrongType(w, "true or false", v);
    return v.get_bool().value_unsafe();
}

std::int64_t getInteger(element v, const Where& w)
{
    switch (v.type()) {
    case element_type::INT64:
        return v.get_int64().value_unsafe();
    case element_type::UINT64:
        fail(w, "is out of the range of a signed 64-bit integer");
    case element_type::DOUBLE:
        fail(w, "must be a whole number");
    default:
        wrongType(w, "an integer", v);
    }
}

std::uint64_t getUnsigned(element v, const Where& w)
{
    switch (v.type()) {
    case element_type::INT64: {
        const std::int64_t value = v.get_int64().value_unsafe();
        if (value < 0)
            fail(w, "is out of the range of an unsigned 64-bit integer");
        return static_cast<std::uint64_t>(value);
    }
    case element_type::UINT64:
        return v.get_uint64().value_unsafe();
    case element_type::DOUBLE:
        fail(w, "must be a whole number");
    default:
        wrongType(w, "an integer", v);
    }
}

double getReal(element v, const Where& w)
{
    switch (v.type()) {
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
        return v.get_double().value_unsafe();
    default:
        wrongType(w, "a number", v);
    }
}

std::string_view getText(element v, const Where& w)
{
    if (v.type() != element_type::STRING)
        wrongType(w, "a string", v);
    return v.get_string().value_unsafe();
}

Uuid getUuid(element v, const Where& w)
{
    const std::string_view text = getText(v, w);
    if (auto id = Uuid::parse(text))
        return *id;
    fail(w, quoted(text) + " is not a UUID");
}

StepKind getKind(element v, const Where& w)
{
    const std::string_view text = getText(v, w);
    for (const StepKindInfo& row : stepKindTable())
        if (sameText(row.rawValue, text))
            return row.kind;
    fail(w, quoted(text) + " is not a step kind");
}

MouseButton getButton(element v, const Where& w)
{
    const std::string_view text = getText(v, w);
    if (auto button = mouseButtonFromRaw(text))
        return *button;
    fail(w, quoted(text) + " is not a mouse button");
}

CoordinateMode getCoordinates(element v, const Where& w)
{
    const std::string_view text = getText(v, w);
    if (auto mode = coordinateModeFromRaw(text))
        return *mode;
    fail(w, quoted(text) + " is not a coordinate mode");
}

simdjson::dom::object getObject(element v, const Where& w)
{
    if (v.type() != element_type::OBJECT)
        wrongType(w, "an object", v);
    return v.get_object().value_unsafe();
}

simdjson::dom::array getArray(element v, const Where& w)
{
    if (v.type() != element_type::ARRAY)
        wrongType(w, "an array", v);
    return v.get_array().value_unsafe();
}

// The keys of one object under full case folding (NFC afterwards, so that canonically equivalent spellings
// fold alike). Buffers are kept between objects: reading a document allocates for its first step only.
class FoldedKeys
{
public:
    void clear()
    {
        m_count = 0;
        m_index.clear();
    }

    // Folds the key into the next free entry and returns the folded form; commit() then adds it.
    std::string_view prepare(std::string_view key)
    {
        if (m_count == m_entries.size())
            m_entries.emplace_back();
        Entry& entry = m_entries[m_count];
        entry.original = key;
        entry.ascii = Text::isAscii(key);
        if (entry.ascii && key.size() <= sizeof entry.small) {
            // ASCII folds to lower case; short keys fold without allocating.
            for (std::size_t i = 0; i < key.size(); ++i) {
                const char c = key[i];
                entry.small[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            }
            entry.folded = std::string_view(entry.small, key.size());
        } else if (entry.ascii) {
            entry.large.assign(key);
            for (char& c : entry.large)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            entry.folded = entry.large;
        } else {
            entry.large = Text::nfc(Text::foldCase(key));
            entry.folded = entry.large;
        }
        return entry.folded;
    }

    // Adds the prepared key. Throws the duplicate error when an earlier key folds alike but is not the same key.
    void commit()
    {
        ++m_count;
        checkDuplicate(m_count - 1);
    }

    // Keys spelled exactly alike (or canonically equivalent) are one key occurring twice, which the reader
    // accepts; keys that only fold alike differ in case.
    static bool sameKey(std::string_view a, std::string_view b)
    {
        if (a == b)
            return true;
        return !(Text::isAscii(a) && Text::isAscii(b)) && Text::canonicallyEqual(a, b);
    }

    [[noreturn]] static void duplicate() { throw MacroError("Duplicate JSON field names with differing case."); }

private:
    struct Entry
    {
        std::string_view original;
        std::string_view folded; // into small or large
        char small[32];
        std::string large;
        bool ascii = true;
    };

    void checkDuplicate(std::size_t added)
    {
        // Small objects (every step) compare pairwise; large ones switch to a hash index so that an object of
        // 100,000 keys stays linear.
        constexpr std::size_t pairwiseLimit = 16;
        const Entry& entry = m_entries[added];
        if (added < pairwiseLimit) {
            for (std::size_t i = 0; i < added; ++i)
                if (sameText(m_entries[i].folded, entry.folded) && !sameKey(m_entries[i].original, entry.original))
                    duplicate();
            return;
        }
        if (m_index.empty())
            for (std::size_t i = 0; i < added; ++i)
                m_index.emplace(m_entries[i].folded, i);
        auto [it, inserted] = m_index.emplace(entry.folded, added);
        if (!inserted && !sameKey(m_entries[it->second].original, entry.original))
            duplicate();
    }

    std::deque<Entry> m_entries; // stable addresses: m_index views the folded texts
    std::size_t m_count = 0;
    std::unordered_map<std::string_view, std::size_t> m_index;
};

// Field names of a record in field order, lower-case (they are ASCII, so this is their folded form).
constexpr std::array<std::string_view, 32> stepFields{"id",
                                                      "kind",
                                                      "enabled",
                                                      "breakpoint",
                                                      "note",
                                                      "delayms",
                                                      "x",
                                                      "y",
                                                      "width",
                                                      "height",
                                                      "button",
                                                      "wheeldelta",
                                                      "horizontalwheel",
                                                      "virtualkey",
                                                      "scancode",
                                                      "extendedkey",
                                                      "text",
                                                      "value",
                                                      "target",
                                                      "comparison",
                                                      "count",
                                                      "timeoutms",
                                                      "tolerance",
                                                      "clickfoundimage",
                                                      "coordinates",
                                                      "keycode",
                                                      "flags",
                                                      "keyrepeat",
                                                      "wheelx",
                                                      "wheely",
                                                      "continuousscroll",
                                                      "clickcount"};
// The names as written, for error texts.
constexpr std::array<std::string_view, 32> stepNames{"id",
                                                     "kind",
                                                     "enabled",
                                                     "breakpoint",
                                                     "note",
                                                     "delayMs",
                                                     "x",
                                                     "y",
                                                     "width",
                                                     "height",
                                                     "button",
                                                     "wheelDelta",
                                                     "horizontalWheel",
                                                     "virtualKey",
                                                     "scanCode",
                                                     "extendedKey",
                                                     "text",
                                                     "value",
                                                     "target",
                                                     "comparison",
                                                     "count",
                                                     "timeoutMs",
                                                     "tolerance",
                                                     "clickFoundImage",
                                                     "coordinates",
                                                     "keyCode",
                                                     "flags",
                                                     "keyRepeat",
                                                     "wheelX",
                                                     "wheelY",
                                                     "continuousScroll",
                                                     "clickCount"};

constexpr std::array<std::string_view, 7> playbackFields{
    "speed", "repetitions", "startdelayms", "betweenloopsms", "skipmousemoves", "skipkeyboard", "skipmouse"};
constexpr std::array<std::string_view, 7> playbackNames{
    "speed", "repetitions", "startDelayMs", "betweenLoopsMs", "skipMouseMoves", "skipKeyboard", "skipMouse"};

constexpr std::array<std::string_view, 13> documentFields{
    "formatversion",    "name",       "modifiedutc",   "steps",         "playback",
    "desktopleft",      "desktoptop", "desktopwidth",  "desktopheight", "platform",
    "coordinatesystem", "displays",   "keyboardlayout"};
constexpr std::array<std::string_view, 13> documentNames{
    "formatVersion",    "name",       "modifiedUtc",   "steps",         "playback",
    "desktopLeft",      "desktopTop", "desktopWidth",  "desktopHeight", "platform",
    "coordinateSystem", "displays",   "keyboardLayout"};

template <std::size_t N>
int fieldIndex(const std::array<std::string_view, N>& fields, std::string_view folded)
{
    for (std::size_t i = 0; i < N; ++i)
        if (sameText(fields[i], folded))
            return static_cast<int>(i);
    return -1;
}

// A name table's positions by a hash of length, first and last character, built at compile time: a key costs one
// or two comparisons instead of a walk through the table, which for a step's keys was most of the reading.
template <std::size_t N>
class NameIndex
{
public:
    explicit constexpr NameIndex(const std::array<std::string_view, N>& names) : m_names(names)
    {
        for (std::size_t i = 0; i < N; ++i) {
            std::size_t slot = hash(names[i]);
            while (m_slots[slot] != 0)
                slot = (slot + 1) % slots;
            m_slots[slot] = static_cast<std::uint8_t>(i + 1);
        }
    }

    int find(std::string_view key) const
    {
        if (key.empty())
            return fieldIndex(m_names, key);
        for (std::size_t slot = hash(key);; slot = (slot + 1) % slots) {
            const std::uint8_t entry = m_slots[slot];
            if (entry == 0)
                return -1;
            if (sameText(m_names[entry - 1U], key))
                return entry - 1;
        }
    }

private:
    static constexpr std::size_t slots = 128;
    static_assert(N < slots / 2);

    static constexpr std::size_t hash(std::string_view key)
    {
        if (key.empty())
            return 0;
        return (key.size() * 37 + static_cast<unsigned char>(key.front()) * 5 +
                static_cast<unsigned char>(key.back())) %
               slots;
    }

    const std::array<std::string_view, N>& m_names;
    std::array<std::uint8_t, slots> m_slots{};
};

constexpr NameIndex stepNameIndex{stepNames};
constexpr NameIndex stepFieldIndex{stepFields};
constexpr NameIndex playbackNameIndex{playbackNames};
constexpr NameIndex playbackFieldIndex{playbackFields};
constexpr NameIndex documentNameIndex{documentNames};
constexpr NameIndex documentFieldIndex{documentFields};

// The members of one leniently read object, matched to a record's fields: slot i holds the value of field i.
template <std::size_t N>
struct Fields
{
    std::array<element, N> value{};
    std::uint64_t present = 0;

    bool has(std::size_t i) const { return (present >> i) & 1U; }
};

// Keys spelled as the writer spells them match without folding; any other key is folded and matched against
// the folded field names. Two keys taking the same field are one key twice or a case duplicate; keys matching
// no field are checked against each other by their folded forms.
template <std::size_t N>
Fields<N> match(simdjson::dom::object object, const NameIndex<N>& names, const NameIndex<N>& fields,
                FoldedKeys& unknown)
{
    static_assert(N <= 64);
    Fields<N> out;
    std::array<std::string_view, N> spelling{};
    unknown.clear();
    for (auto [name, value] : object) {
        int i = names.find(name);
        bool prepared = false;
        if (i < 0) {
            i = fields.find(unknown.prepare(name));
            prepared = true;
        }
        if (i < 0) {
            if (prepared)
                unknown.commit();
            continue;
        }
        const auto field = static_cast<std::size_t>(i);
        if (out.has(field)) {
            if (!FoldedKeys::sameKey(spelling[field], name))
                FoldedKeys::duplicate();
            continue;
        }
        out.value[field] = value;
        out.present |= std::uint64_t{1} << i;
        spelling[field] = name;
    }
    return out;
}

// Buffers of large documents are touched once, from start to end, and freed soon after: on 2 MiB pages they
// take a few hundred page faults instead of tens of thousands, which for a 30 MB document was as much time as the
// parse itself. Small buffers, and systems without transparent huge pages, are left as they are.
void adviseHugePages(const void* data, std::size_t bytes)
{
    constexpr std::uintptr_t huge = 2 << 20;
    if (bytes < 4 * huge)
        return;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Gives back the parsed form of the steps as they are read. The steps fill the middle of the parser's tape and
// string buffer in document order, and nothing before the step being read is looked at again, so those pages
// can go while the step list grows: one decode then holds about the document and one parsed form, not both in
// full. Positions come from the element's tape reference; each is checked against the tape (an object start)
// before anything is given back, and with any doubt nothing is.
class ParsedSteps
{
public:
    explicit ParsedSteps(const simdjson::dom::document* document) : m_document(document) {}

    void reached(const element& step)
    {
        if (m_document == nullptr)
            return;
        struct Reference
        {
            const void* document;
            std::size_t index;
        };
        static_assert(sizeof(element) == sizeof(Reference));
        Reference at{};
        std::memcpy(static_cast<void*>(&at), static_cast<const void*>(&step), sizeof at);
        const std::uint64_t* tape = m_document->tape.get();
        if (at.document != m_document || at.index == 0 || at.index + 1 >= tapeLength(tape) ||
            (tape[at.index] >> 56) != '{') {
            m_document = nullptr;
            return;
        }
        const std::uint64_t firstMember = tape[at.index + 1];
        const bool hasString = (firstMember >> 56) == '"';
        const std::size_t stringAt = hasString ? static_cast<std::size_t>(firstMember & payload) : 0;
        if (!m_started) {
            m_started = true;
            m_tapeFrom = at.index;
            m_stringsFrom = hasString ? stringAt : SIZE_MAX;
            return;
        }
        release(tape, m_tapeFrom, at.index, sizeof(std::uint64_t));
        if (hasString) {
            if (m_stringsFrom == SIZE_MAX)
                m_stringsFrom = stringAt;
            else if (stringAt > m_stringsFrom)
                release(m_document->string_buf.get(), m_stringsFrom, stringAt, 1);
        }
    }

private:
    static constexpr std::uint64_t payload = 0x00FFFFFFFFFFFFFF;
    static constexpr std::uintptr_t chunk = 2 << 20;

    // The root entry's payload is the index of the tape's last entry.
    static std::size_t tapeLength(const std::uint64_t* tape) { return static_cast<std::size_t>(tape[0] & payload); }

    // Gives back the whole chunks of [from, to) (in units of `size` bytes from `base`) and advances `from` past them.
    template <typename T>
    static void release(const T* base, std::size_t& from, std::size_t to, std::size_t size)
    {
        const auto start = reinterpret_cast<std::uintptr_t>(base) + from * size;
        const auto end = reinterpret_cast<std::uintptr_t>(base) + to * size;
        const std::uintptr_t first = (start + chunk - 1) & ~(chunk - 1);
        const std::uintptr_t last = end & ~(chunk - 1);
        if (last <= first)
            return;
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
        from = (last - reinterpret_cast<std::uintptr_t>(base)) / size;
    }

    const simdjson::dom::document* m_document;
    bool m_started = false;
    std::size_t m_tapeFrom = 0;
    std::size_t m_stringsFrom = SIZE_MAX;
};

class DocumentReader
{
public:
    // `parsed`: the parser's document behind `root`, whose pages the reader may give back as it goes; null to
    // leave it alone.
    explicit DocumentReader(const simdjson::dom::document* parsed = nullptr) : m_parsed(parsed) {}

    MacroDocument read(element root)
    {
        const Where top{};
        if (root.type() != element_type::OBJECT)
            fail(top, "must be a JSON object, not " + std::string(typeName(root)));
        const auto f = match(root.get_object().value_unsafe(), documentNameIndex, documentFieldIndex, m_outer);
        const auto at = [&](std::size_t i) { return Where{"", -1, documentNames[i]}; };

        MacroDocument d;
        d.formatVersion = f.has(0) ? getInteger(f.value[0], at(0)) : 1;
        if (f.has(1))
            d.name = getText(f.value[1], at(1));
        if (f.has(2))
            d.modifiedUtc = getText(f.value[2], at(2));
        if (f.has(3))
            readSteps(getArray(f.value[3], at(3)), d.steps);
        if (f.has(4))
            d.playback = readPlayback(getObject(f.value[4], at(4)));
        if (f.has(5))
            d.desktopLeft = getInteger(f.value[5], at(5));
        if (f.has(6))
            d.desktopTop = getInteger(f.value[6], at(6));
        if (f.has(7))
            d.desktopWidth = getInteger(f.value[7], at(7));
        if (f.has(8))
            d.desktopHeight = getInteger(f.value[8], at(8));
        d.platform = f.has(9) ? std::string(getText(f.value[9], at(9))) : "Windows";
        d.coordinateSystem = f.has(10) ? std::string(getText(f.value[10], at(10))) : "windowsPixels";
        if (f.has(11))
            readDisplays(getArray(f.value[11], at(11)), d.displays);
        if (f.has(12))
            d.keyboardLayout = getText(f.value[12], at(12));
        return d;
    }

private:
    void readSteps(simdjson::dom::array array, StepList& out)
    {
        // Read into one buffer, which the list then takes over without moving a step.
        std::vector<MacroStep> steps;
        // A 32 MB file of empty step objects would otherwise become 11 million steps (4 GB). No document this
        // program writes holds more than maxDecodedSteps, so nothing that could be recovered is refused.
        if (array.size() > maxDecodedSteps)
            throw MacroError("The resource limit is 250,000 actions.");
        steps.reserve(array.size());
        adviseHugePages(steps.data(), steps.capacity() * sizeof(MacroStep));
        ParsedSteps parsed(steps.capacity() * sizeof(MacroStep) >= (8 << 20) ? m_parsed : nullptr);
        std::int64_t index = 0;
        for (element item : array) {
            parsed.reached(item);
            readStep(getObject(item, Where{"steps", index, ""}), index, steps);
            ++index;
        }
        out = StepList(std::move(steps));
    }

    void readStep(simdjson::dom::object object, std::int64_t index, std::vector<MacroStep>& steps)
    {
        // Copying a prototype instead of default-constructing skips drawing a random id for every step that
        // brings its own.
        static const MacroStep prototype{};
        const auto f = match(object, stepNameIndex, stepFieldIndex, m_inner);
        const auto at = [&](std::size_t i) { return Where{"steps", index, stepNames[i]}; };
        const auto integer = [&](std::size_t i, std::int64_t& out) {
            if (f.has(i))
                out = getInteger(f.value[i], at(i));
        };
        const auto flag = [&](std::size_t i, bool& out) {
            if (f.has(i))
                out = getBool(f.value[i], at(i));
        };
        const auto text = [&](std::size_t i, std::string& out) {
            if (f.has(i))
                out = getText(f.value[i], at(i));
        };
        const auto real = [&](std::size_t i, double& out) {
            if (f.has(i))
                out = getReal(f.value[i], at(i));
        };

        MacroStep& s = steps.emplace_back(prototype);
        s.id = f.has(0) ? getUuid(f.value[0], at(0)) : Uuid::random();
        if (f.has(1))
            s.kind = getKind(f.value[1], at(1));
        flag(2, s.enabled);
        flag(3, s.breakpoint);
        text(4, s.note);
        integer(5, s.delayMs);
        real(6, s.x);
        real(7, s.y);
        integer(8, s.width);
        integer(9, s.height);
        if (f.has(10))
            s.button = getButton(f.value[10], at(10));
        integer(11, s.wheelDelta);
        flag(12, s.horizontalWheel);
        integer(13, s.virtualKey);
        integer(14, s.scanCode);
        flag(15, s.extendedKey);
        text(16, s.text);
        text(17, s.value);
        text(18, s.target);
        text(19, s.comparison);
        integer(20, s.count);
        integer(21, s.timeoutMs);
        integer(22, s.tolerance);
        flag(23, s.clickFoundImage);
        if (f.has(24))
            s.coordinates = getCoordinates(f.value[24], at(24));
        integer(25, s.keyCode);
        if (f.has(26))
            s.flags = getUnsigned(f.value[26], at(26));
        flag(27, s.keyRepeat);
        real(28, s.wheelX);
        real(29, s.wheelY);
        flag(30, s.continuousScroll);
        integer(31, s.clickCount);
    }

    PlaybackOptions readPlayback(simdjson::dom::object object)
    {
        const auto f = match(object, playbackNameIndex, playbackFieldIndex, m_inner);
        const auto at = [&](std::size_t i) { return Where{"playback", -1, playbackNames[i]}; };
        PlaybackOptions p;
        if (f.has(0))
            p.speed = getReal(f.value[0], at(0));
        if (f.has(1))
            p.repetitions = getInteger(f.value[1], at(1));
        if (f.has(2))
            p.startDelayMs = getInteger(f.value[2], at(2));
        if (f.has(3))
            p.betweenLoopsMs = getInteger(f.value[3], at(3));
        if (f.has(4))
            p.skipMouseMoves = getBool(f.value[4], at(4));
        if (f.has(5))
            p.skipKeyboard = getBool(f.value[5], at(5));
        if (f.has(6))
            p.skipMouse = getBool(f.value[6], at(6));
        return p;
    }

    // Display objects are strict: exact key names, all six required, other keys ignored.
    static void readDisplays(simdjson::dom::array array, std::vector<DisplaySnapshot>& displays)
    {
        static constexpr std::array<std::string_view, 6> names{"id", "x", "y", "width", "height", "scale"};
        displays.reserve(array.size());
        std::int64_t index = 0;
        for (element item : array) {
            const auto object = getObject(item, Where{"displays", index, ""});
            std::array<element, 6> value{};
            unsigned present = 0;
            for (auto [name, member] : object) {
                const int i = fieldIndex(names, name);
                if (i >= 0 && !((present >> i) & 1U)) {
                    value[static_cast<std::size_t>(i)] = member;
                    present |= 1U << i;
                }
            }
            for (std::size_t i = 0; i < names.size(); ++i)
                if (!((present >> i) & 1U))
                    fail(Where{"displays", index, ""}, "lacks the key \"" + std::string(names[i]) + "\"");
            const auto at = [&](std::size_t i) { return Where{"displays", index, names[i]}; };
            DisplaySnapshot d;
            d.id = getText(value[0], at(0));
            d.x = getReal(value[1], at(1));
            d.y = getReal(value[2], at(2));
            d.width = getReal(value[3], at(3));
            d.height = getReal(value[4], at(4));
            d.scale = getReal(value[5], at(5));
            displays.push_back(std::move(d));
            ++index;
        }
    }

    const simdjson::dom::document* m_parsed;
    FoldedKeys m_outer; // the document object's keys, held while its steps are read
    FoldedKeys m_inner; // one step or playback object at a time
};

// Sizes the parser for the text before parsing, so that its buffers can take the advice above.
void prepare(simdjson::dom::parser& parser, std::size_t length)
{
    if (length < (8 << 20) || parser.allocate(length) != simdjson::SUCCESS ||
        parser.doc.allocate(length) != simdjson::SUCCESS)
        return;
    adviseHugePages(parser.doc.tape.get(), (length + 3) * sizeof(std::uint64_t));
    adviseHugePages(parser.doc.string_buf.get(), 5 * length / 3);
    adviseHugePages(parser.implementation->structural_indexes.get(), length * sizeof(std::uint32_t));
}

// The parser's index of structural characters is used by the parse alone; a large one goes before the reading.
void releaseStructuralIndex(simdjson::dom::parser& parser)
{
    constexpr std::uintptr_t chunk = 2 << 20;
    if (!parser.implementation || parser.implementation->capacity() < (8 << 20))
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(parser.implementation->structural_indexes.get());
    const auto end = start + parser.implementation->capacity() * sizeof(std::uint32_t);
    const std::uintptr_t first = (start + chunk - 1) & ~(chunk - 1);
    const std::uintptr_t last = end & ~(chunk - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

element parseText(simdjson::dom::parser& parser, std::string_view json, std::size_t readable = 0)
{
    static_assert(parsePadding == simdjson::SIMDJSON_PADDING);
    static_assert(maxDepth == simdjson::DEFAULT_MAX_DEPTH, "the parser refuses nesting beyond its default depth");
    element root;
    // With enough readable bytes after the text the parser works in place; otherwise it takes a padded copy.
    if (auto error = parser.parse(json.data(), json.size(), readable < parsePadding).get(root))
        throw JsonError(std::string("The data is not valid JSON: ") + simdjson::error_message(error));
    return root;
}

Value toValue(element v)
{
    switch (v.type()) {
    case element_type::NULL_VALUE:
        return Value(nullptr);
    case element_type::BOOL:
        return Value(v.get_bool().value_unsafe());
    case element_type::INT64:
        return Value(v.get_int64().value_unsafe());
    case element_type::UINT64:
        return Value(v.get_uint64().value_unsafe());
    case element_type::DOUBLE:
        return Value(v.get_double().value_unsafe());
    case element_type::STRING:
        return Value(std::string(v.get_string().value_unsafe()));
    case element_type::ARRAY: {
        Array items;
        const simdjson::dom::array array = v.get_array().value_unsafe();
        for (element item : array)
            items.push_back(toValue(item));
        return Value(std::move(items));
    }
    case element_type::OBJECT: {
        Object members;
        const simdjson::dom::object object = v.get_object().value_unsafe();
        for (auto [name, item] : object)
            members.emplace_back(std::string(name), toValue(item));
        return Value(std::move(members));
    }
    }
    return Value();
}

[[noreturn]] void valueType(std::string_view expected)
{
    throw JsonError("A JSON value must be " + std::string(expected) + ".");
}

} // namespace

MacroDocument readDocument(std::string_view json, std::size_t readable)
{
    simdjson::dom::parser parser;
    prepare(parser, json.size());
    const element root = parseText(parser, json, readable);
    releaseStructuralIndex(parser);
    return DocumentReader(&parser.doc).read(root);
}

Value parse(std::string_view json)
{
    simdjson::dom::parser parser;
    return toValue(parseText(parser, json));
}

bool Value::asBool() const
{
    if (const bool* v = std::get_if<bool>(&m_data))
        return *v;
    valueType("true or false");
}

std::int64_t Value::asInteger() const
{
    if (const auto* v = std::get_if<std::int64_t>(&m_data))
        return *v;
    if (type() == Type::Unsigned)
        throw JsonError("A JSON number is out of the range of a signed 64-bit integer.");
    valueType("an integer");
}

std::uint64_t Value::asUnsigned() const
{
    if (const auto* v = std::get_if<std::uint64_t>(&m_data))
        return *v;
    if (const auto* v = std::get_if<std::int64_t>(&m_data)) {
        if (*v < 0)
            throw JsonError("A JSON number is out of the range of an unsigned 64-bit integer.");
        return static_cast<std::uint64_t>(*v);
    }
    valueType("an integer");
}

double Value::asReal() const
{
    if (const auto* v = std::get_if<double>(&m_data))
        return *v;
    if (const auto* v = std::get_if<std::int64_t>(&m_data))
        return static_cast<double>(*v);
    if (const auto* v = std::get_if<std::uint64_t>(&m_data))
        return static_cast<double>(*v);
    valueType("a number");
}

const std::string& Value::asString() const
{
    if (const auto* v = std::get_if<std::string>(&m_data))
        return *v;
    valueType("a string");
}

const Array& Value::asArray() const
{
    if (const auto* v = std::get_if<std::shared_ptr<Array>>(&m_data))
        return **v;
    valueType("an array");
}

const Object& Value::asObject() const
{
    if (const auto* v = std::get_if<std::shared_ptr<Object>>(&m_data))
        return **v;
    valueType("an object");
}

const Value* Value::find(std::string_view key) const
{
    for (const auto& [name, value] : asObject())
        if (name == key)
            return &value;
    return nullptr;
}

const Value& Value::at(std::string_view key) const
{
    if (const Value* value = find(key))
        return *value;
    throw JsonError("A JSON object lacks the key " + quoted(key) + ".");
}

} // namespace Keyloom::Json
