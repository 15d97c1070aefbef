#include "core/CSV.h"

#include "core/Limits.h"
#include "core/Models.h"
#include "core/Text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

namespace Keyloom {

namespace {

bool ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string normaliseHeader(std::string_view raw)
{
    std::string_view trimmed = Text::trimWhiteSpace(raw, true);
    if (!ascii(trimmed))
        return Text::lowerCase(trimmed);
    std::string out(trimmed);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Bytes that end an unquoted run. Every other byte, the parts of multi-byte scalars included, is text,
// so scanning bytes is the same as scanning scalars.
constexpr std::array<bool, 256> specialBytes = [] {
    std::array<bool, 256> table{};
    table[static_cast<unsigned char>(',')] = true;
    table[static_cast<unsigned char>('"')] = true;
    table[static_cast<unsigned char>('\r')] = true;
    table[static_cast<unsigned char>('\n')] = true;
    return table;
}();

// The scan keeps the header row and the data rows apart: blank lines are counted but not kept, and a
// data row of the wrong width is only noted, because the faults found while scanning come first.
class Scanner
{
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    void run()
    {
        const char* p = m_text.data();
        const char* const end = p + m_text.size();
        while (p < end) {
            const char* run = p;
            while (run < end && !specialBytes[static_cast<unsigned char>(*run)])
                ++run;
            if (run != p) {
                if (m_afterQuote)
                    throw MacroError("Unexpected text after a quoted CSV field.");
                m_field.append(p, static_cast<std::size_t>(run - p));
                p = run;
                if (p == end)
                    break;
            }
            const char c = *p;
            if (c == ',') {
                endField();
                m_afterQuote = false;
                ++p;
            } else if (c == '"') {
                if (!m_field.empty() || m_afterQuote)
                    throw MacroError("Invalid CSV quoting.");
                p = quoted(p + 1, end);
            } else {
                endField();
                endRow();
                p += (c == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
                m_afterQuote = false;
            }
        }
        if (m_quoteOpen)
            throw MacroError("Unclosed CSV quote.");
        if (!m_field.empty() || !m_row.empty() || m_afterQuote) {
            endField();
            endRow();
        }
    }

    bool sawHeader() const { return m_rowsFinished > 0; }
    bool widthDiffers() const { return m_widthDiffers; }
    std::vector<std::string>& header() { return m_header; }
    std::vector<std::vector<std::string>>& rows() { return m_rows; }

private:
    // Inside quotes from `p` (just past the opening quote); returns the position after the closing quote,
    // or `end` with the quote still open.
    const char* quoted(const char* p, const char* end)
    {
        m_quoteOpen = true;
        while (p < end) {
            const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
            if (quote == nullptr) {
                m_field.append(p, static_cast<std::size_t>(end - p));
                return end;
            }
            m_field.append(p, static_cast<std::size_t>(quote - p));
            if (quote + 1 < end && quote[1] == '"') {
                m_field.push_back('"');
                p = quote + 2;
                continue;
            }
            m_quoteOpen = false;
            m_afterQuote = true;
            return quote + 1;
        }
        return end;
    }

    void endField()
    {
        m_row.push_back(std::move(m_field));
        m_field.clear();
    }

    void endRow()
    {
        if (++m_rowsFinished > Limits::maxCsvRows)
            throw MacroError("CSV exceeds 100,000 data rows.");
        if (m_rowsFinished == 1) {
            m_header = std::move(m_row);
        } else if (m_row.size() == 1 && m_row[0].empty()) {
            // a blank line
        } else if (m_row.size() != m_header.size()) {
            m_widthDiffers = true;
        } else if (!m_widthDiffers) {
            m_rows.push_back(std::move(m_row));
        }
        m_row.clear();
        m_row.reserve(m_header.size());
    }

    std::string_view m_text;
    std::string m_field;
    std::vector<std::string> m_row;
    std::vector<std::string> m_header;
    std::vector<std::vector<std::string>> m_rows;
    std::int64_t m_rowsFinished = 0;
    bool m_afterQuote = false;
    bool m_quoteOpen = false;
    bool m_widthDiffers = false;
};

} // namespace

const std::string* CsvTable::cell(std::size_t row, std::string_view header) const
{
    if (row >= rows.size())
        return nullptr;
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (headers[i] == header)
            return &rows[row][i];
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (Text::canonicallyEqual(headers[i], header))
            return &rows[row][i];
    return nullptr;
}

namespace CSV {

CsvTable parse(std::string_view text)
{
    if (static_cast<std::int64_t>(text.size()) > Limits::maxBytes)
        throw MacroError("CSV exceeds 32 MB.");
    Scanner scanner(text);
    scanner.run();

    CsvTable table;
    if (!scanner.sawHeader())
        return table;

    // Headers count as equal when canonically equivalent, so they are compared in NFC.
    std::unordered_set<std::string> seen;
    for (const std::string& raw : scanner.header()) {
        std::string header = normaliseHeader(raw);
        if (header.empty() || !seen.insert(ascii(header) ? header : Text::nfc(header)).second)
            throw MacroError("CSV headers must be nonempty and unique.");
        table.headers.push_back(std::move(header));
    }
    if (scanner.widthDiffers())
        throw MacroError("CSV row width differs from the headers.");
    table.rows = std::move(scanner.rows());
    return table;
}

} // namespace CSV

} // namespace Keyloom
