#include "core/CSV.h"

#include "core/Limits.h"
#include "core/Models.h"
#include "core/Text.h"

#include <array>
#include <cstring>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Keyloom {

namespace {

std::string normaliseHeader(std::string_view raw)
{
    return Text::lowerCase(Text::trimWhiteSpace(raw, true));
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

// The first byte at or after `p` that ends an unquoted run, or `end`. Sixteen bytes at a time where the
// processor allows: cells are often longer than a machine word, and this loop is most of the parse.
const char* findSpecial(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, quote)),
                                          _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && !specialBytes[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

// The scan keeps the header row and the data rows apart: blank lines are counted but not kept, and a
// data row of the wrong width is only noted, because the faults found while scanning come first.
// Cells are gathered in one reused buffer and copied out once per row.
class Scanner
{
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    void run()
    {
        const char* p = m_text.data();
        const char* const end = p + m_text.size();
        while (p < end) {
            const char* run = findSpecial(p, end);
            if (run != p) {
                if (m_afterQuote)
                    throw MacroError("Unexpected text after a quoted CSV field.");
                m_cells.append(p, static_cast<std::size_t>(run - p));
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
                if (fieldLength() != 0 || m_afterQuote)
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
        if (fieldLength() != 0 || !m_ends.empty() || m_afterQuote) {
            endField();
            endRow();
        }
    }

    bool sawHeader() const { return m_rowsFinished > 0; }
    bool widthDiffers() const { return m_widthDiffers; }
    const CsvRow& header() const { return m_header; }
    std::vector<CsvRow>& rows() { return m_rows; }

private:
    std::size_t fieldLength() const { return m_cells.size() - (m_ends.empty() ? 0 : m_ends.back()); }

    // Inside quotes from `p` (just past the opening quote); returns the position after the closing quote,
    // or `end` with the quote still open.
    const char* quoted(const char* p, const char* end)
    {
        m_quoteOpen = true;
        while (p < end) {
            const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
            if (quote == nullptr) {
                m_cells.append(p, static_cast<std::size_t>(end - p));
                return end;
            }
            m_cells.append(p, static_cast<std::size_t>(quote - p));
            if (quote + 1 < end && quote[1] == '"') {
                m_cells.push_back('"');
                p = quote + 2;
                continue;
            }
            m_quoteOpen = false;
            m_afterQuote = true;
            return quote + 1;
        }
        return end;
    }

    // The text is at most 32 MiB, so cell offsets fit 32 bits.
    void endField() { m_ends.push_back(static_cast<std::uint32_t>(m_cells.size())); }

    void endRow()
    {
        if (++m_rowsFinished > Limits::maxCsvRows)
            throw MacroError("CSV exceeds 100,000 data rows.");
        if (m_rowsFinished == 1) {
            m_header = CsvRow(m_cells, m_ends);
        } else if (m_ends.size() == 1 && m_cells.empty()) {
            // a blank line
        } else if (m_ends.size() != m_header.size()) {
            m_widthDiffers = true;
        } else if (!m_widthDiffers) {
            m_rows.emplace_back(m_cells, m_ends);
        }
        m_cells.clear();
        m_ends.clear();
    }

    std::string_view m_text;
    std::string m_cells;
    std::vector<std::uint32_t> m_ends;
    CsvRow m_header;
    std::vector<CsvRow> m_rows;
    std::int64_t m_rowsFinished = 0;
    bool m_afterQuote = false;
    bool m_quoteOpen = false;
    bool m_widthDiffers = false;
};

} // namespace

CsvRow::CsvRow(std::string_view cells, const std::vector<std::uint32_t>& ends)
    : m_cellBytes(static_cast<std::uint32_t>(cells.size())), m_count(static_cast<std::uint32_t>(ends.size()))
{
    m_data.reserve(cells.size() + ends.size() * sizeof(std::uint32_t));
    m_data.append(cells);
    m_data.append(reinterpret_cast<const char*>(ends.data()), ends.size() * sizeof(std::uint32_t));
}

std::optional<std::string_view> CsvTable::cell(std::size_t row, std::string_view header) const
{
    if (row >= rows.size())
        return std::nullopt;
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (headers[i] == header)
            return rows[row][i];
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (Text::canonicallyEqual(headers[i], header))
            return rows[row][i];
    return std::nullopt;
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
    for (std::size_t i = 0; i < scanner.header().size(); ++i) {
        std::string header = normaliseHeader(scanner.header()[i]);
        if (header.empty() || !seen.insert(Text::nfc(header)).second)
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
