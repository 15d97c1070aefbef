// Fuzz target for CSV::parse. Any input must end in a table or in one of the reader's errors; a table must
// have unique non-empty headers and rows exactly as wide, and written back out with every cell quoted it must
// read back as the same table.

#include "core/CSV.h"
#include "core/Models.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

using namespace Keyloom;

namespace {

void appendQuoted(std::string& out, std::string_view cell)
{
    out.push_back('"');
    for (char c : cell) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

template <typename Row>
void appendRow(std::string& out, const Row& row)
{
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        appendQuoted(out, row[i]);
    }
    out += "\r\n";
}

std::string write(const CsvTable& table)
{
    std::string out;
    appendRow(out, table.headers);
    for (const CsvRow& row : table.rows)
        appendRow(out, row);
    return out;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CsvTable table;
    try {
        table = CSV::parse(text);
    } catch (const MacroError&) {
        return 0;
    }
    check(table.rowCount() <= 100'000);
    check(std::set<std::string>(table.headers.begin(), table.headers.end()).size() == table.headers.size());
    for (const std::string& header : table.headers)
        check(!header.empty());
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        check(table.rows[r].size() == table.headers.size());
        check(table.cell(r, table.headers.front()) == table.rows[r][0]);
    }
    if (table.headers.empty())
        return 0;
    const CsvTable again = CSV::parse(write(table));
    check(again.headers == table.headers);
    check(again.rows == table.rows);
    return 0;
}
