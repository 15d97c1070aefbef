#pragma once

// The CSV reader of "For each CSV row" steps: comma-separated, double-quote quoting, first line the headers.
// Headers are kept once; each row is a list of cells in header order.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Keyloom {

// One row's cells, kept in a single allocation: a 32 MiB file holds a million cells or more, and one
// allocation per cell would dominate reading it. The buffer holds the cells one after another, then
// the offset where each cell ends.
class CsvRow
{
public:
    CsvRow() = default;
    CsvRow(std::string_view cells, const std::vector<std::uint32_t>& ends);

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    std::string_view operator[](std::size_t i) const
    {
        const std::uint32_t begin = i == 0 ? 0 : end(i - 1);
        return std::string_view(m_data.data() + begin, end(i) - begin);
    }

    friend bool operator==(const CsvRow&, const CsvRow&) = default;

private:
    std::uint32_t end(std::size_t i) const
    {
        std::uint32_t value;
        std::memcpy(&value, m_data.data() + m_cellBytes + i * sizeof value, sizeof value);
        return value;
    }

    std::string m_data;
    std::uint32_t m_cellBytes = 0;
    std::uint32_t m_count = 0;
};

struct CsvTable
{
    std::vector<std::string> headers; // normalised: trimmed, lower-cased, unique
    std::vector<CsvRow> rows;         // data rows, each exactly headers.size() cells

    std::size_t rowCount() const { return rows.size(); }
    bool empty() const { return rows.empty(); }
    // The cell of data row `row` under `header` (normalised form, compared by canonical equivalence);
    // nothing when there is no such row or header.
    std::optional<std::string_view> cell(std::size_t row, std::string_view header) const;
};

namespace CSV {

// Throws MacroError with the reader's messages.
CsvTable parse(std::string_view text);

} // namespace CSV

} // namespace Keyloom
