#pragma once

// JSON for the program's files. Two parts:
// - The macro document form: a compact, deterministic writer (keys sorted, no spaces, "/" and non-ASCII left
//   as they are, a step holds only its non-default fields) and a lenient reader (keys matched by full Unicode
//   case folding, unknown keys ignored, missing keys defaulted as for a Windows document, display objects
//   strict). MacroStorage::encode and decode wrap these with the size limit and version check; other code goes
//   through MacroStorage.
// - A small general value tree with a strict accessor style, for the other files the program keeps (settings,
//   schedules), and the compact writer primitives those files are written with.
//
// Faults of the JSON text or of a value's type are JsonError; keys of one object that differ only in case are
// the MacroError "Duplicate JSON field names with differing case.". All functions are pure and thread-safe.

#include "core/Limits.h"
#include "core/Models.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Keyloom::Json {

// Nesting deeper than this is refused by every reader.
inline constexpr std::size_t maxDepth = 1024;

// The most steps a document of at most 32 MB can hold when written by writeDocument: every step object is at
// least 60 bytes ({"id":"<36 characters>","kind":"Else"} and a comma). readDocument refuses longer step lists
// with "The resource limit is 250,000 actions." before building any step; shorter ones over the editing limit
// still read, so that validation can report them and a recovery file keeps them.
inline constexpr std::size_t maxDecodedSteps = Limits::maxBytes / 60;

// --- Macro document form -------------------------------------------------------------------------------------

// The compact document object. `modifiedUtc`, when given, is written in place of the document's own
// (saving stamps the time without copying the document). Throws JsonError for a non-finite real or a text that
// is not valid UTF-8. Once the text grows past `limit` bytes it stops early and returns the incomplete text, so
// a caller that checks the size against its limit need not wait for the whole of an oversized document.
std::string writeDocument(const MacroDocument& document, std::optional<std::string_view> modifiedUtc = std::nullopt,
                          std::size_t limit = SIZE_MAX);
std::string writeStep(const MacroStep& step);

// Bytes the parser may read past the end of a text; with that many readable bytes after it (spare capacity of
// the same allocation, any values) a text is parsed in place instead of being copied first.
inline constexpr std::size_t parsePadding = 64;

// Reads one document object. `readable`: how many bytes after `json` may be read (see parsePadding). Throws
// JsonError or MacroError as described above.
MacroDocument readDocument(std::string_view json, std::size_t readable = 0);

// --- Writer primitives (compact form) ------------------------------------------------------------------------

struct WriteOptions
{
    bool escapeSlash = false; // "/" as "\/"
};

// A JSON string literal. Throws JsonError when the text is not valid UTF-8.
void appendString(std::string& out, std::string_view text, WriteOptions options = {});
// The shortest text that reads back as the same value; whole values have no fraction ("1", not "1.0").
// Throws JsonError for NaN and infinities.
void appendReal(std::string& out, double value);
void appendInteger(std::string& out, std::int64_t value);
void appendUnsigned(std::string& out, std::uint64_t value);

// --- General values ------------------------------------------------------------------------------------------

class Value;
using Array = std::vector<Value>;
// Members in the order of the text; the same key may occur twice (find() returns the first).
using Object = std::vector<std::pair<std::string, Value>>;

class Value
{
public:
    enum class Type { Null, Bool, Integer, Unsigned, Real, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : m_data(v) {}
    Value(std::int64_t v) : m_data(v) {}
    Value(std::uint64_t v) : m_data(v) {}
    Value(int v) : m_data(std::int64_t{v}) {}
    Value(double v) : m_data(v) {}
    Value(std::string v) : m_data(std::move(v)) {}
    Value(const char* v) : m_data(std::string(v)) {}
    Value(Array v) : m_data(std::make_shared<Array>(std::move(v))) {}
    Value(Object v) : m_data(std::make_shared<Object>(std::move(v))) {}

    Type type() const { return static_cast<Type>(m_data.index()); }
    bool isNull() const { return type() == Type::Null; }

    // Strict accessors: the wrong type (null included) or a number out of range throws JsonError.
    bool asBool() const;
    std::int64_t asInteger() const;
    std::uint64_t asUnsigned() const;
    double asReal() const; // any number
    const std::string& asString() const;
    const Array& asArray() const;
    const Object& asObject() const;

    // Exact, case-sensitive key. find() gives nullptr when absent; at() throws JsonError naming the key.
    const Value* find(std::string_view key) const;
    const Value& at(std::string_view key) const;

private:
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, std::shared_ptr<Array>,
                 std::shared_ptr<Object>>
        m_data;
};

// Parses any JSON text (UTF-8 checked, at most maxDepth levels). Throws JsonError.
Value parse(std::string_view json);

// Compact text of a value, members in their order.
std::string write(const Value& value, WriteOptions options = {});

} // namespace Keyloom::Json
