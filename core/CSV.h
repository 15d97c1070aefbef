#pragma once

// The CSV reader of "For each CSV row" steps: comma-separated, double-quote quoting, first line the headers.
// Headers are kept once; each row is a list of cells in header order.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Keyloom {

struct CsvTable
{
    std::vector<std::string> headers;            // normalised: trimmed, lower-cased, unique
    std::vector<std::vector<std::string>> rows;  // data rows, each exactly headers.size() cells

    std::size_t rowCount() const { return rows.size(); }
    bool empty() const { return rows.empty(); }
    // The cell of data row `row` under `header` (normalised form); nullptr when there is no such header.
    const std::string* cell(std::size_t row, std::string_view header) const;
};

namespace CSV {

// Throws MacroError with the reader's messages.
CsvTable parse(std::string_view text);

} // namespace CSV

} // namespace Keyloom
