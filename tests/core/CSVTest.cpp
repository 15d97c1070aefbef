#include "core/CSV.h"

#include "core/Models.h"
#include "tests/support/Builders.h"

#include <gtest/gtest.h>

#include <optional>

namespace Keyloom {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Headers = std::vector<std::string>;

Rows cells(const CsvTable& table)
{
    Rows rows;
    for (const CsvRow& row : table.rows) {
        std::vector<std::string> r;
        for (std::size_t i = 0; i < row.size(); ++i)
            r.emplace_back(row[i]);
        rows.push_back(std::move(r));
    }
    return rows;
}

std::optional<std::string> parseError(std::string_view text)
{
    return Test::macroErrorOf([&] { CSV::parse(text); });
}

TEST(CSV, ReadsTables)
{
    struct Case
    {
        const char* name;
        std::string text;
        Headers headers;
        Rows rows;
    };
    const std::vector<Case> cases{
        {"empty text", "", {}, {}},
        {"header only", "a,b\n", {"a", "b"}, {}},
        {"header without line end", "a,b", {"a", "b"}, {}},
        {"CR LF", "a,b\r\n1,2\r\n", {"a", "b"}, {{"1", "2"}}},
        {"bare CR", "a,b\r1,2\r", {"a", "b"}, {{"1", "2"}}},
        {"bare LF", "a,b\n1,2\n", {"a", "b"}, {{"1", "2"}}},
        {"no final line end", "a,b\n1,2", {"a", "b"}, {{"1", "2"}}},
        {"CR CR is a blank line", "a\r\rx\r", {"a"}, {{"x"}}},
        {"LF CR is a blank line", "a\n\rx", {"a"}, {{"x"}}},
        {"header normalised, cells kept",
         "\xEF\xBB\xBF Name ,AGE\n  Ann , 42 \n",
         {"name", "age"},
         {{"  Ann ", " 42 "}}},
        {"Unicode trim and lower-casing",
         "\u3000\u00c9T\u00c9\u2029,\u0130x\n1,2\n",
         {"\u00e9t\u00e9", "i\u0307x"},
         {{"1", "2"}}},
        {"quoted comma, line break and quote", "a,b\n\"x,\ny \"\"z\"\"\",2\n", {"a", "b"}, {{"x,\ny \"z\"", "2"}}},
        {"quoted CR LF stays in the cell", "a\n\"1\r\n2\"\n", {"a"}, {{"1\r\n2"}}},
        {"quoted header", "\"A b\",c\n1,2\n", {"a b", "c"}, {{"1", "2"}}},
        {"empty quoted cells", "a,b\n\"\",\"\"\n", {"a", "b"}, {{"", ""}}},
        {"blank lines skipped", "a,b\n1,2\n\n\r\n3,4\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        {"line of commas", "a,b,c\n,,\n", {"a", "b", "c"}, {{"", "", ""}}},
        {"lone empty quoted field dropped", "a\n1\n\"\"", {"a"}, {{"1"}}},
        {"trailing comma gives an empty cell", "a,b\n1,\n", {"a", "b"}, {{"1", ""}}},
        {"multi-byte text", "k\n\u00e4\u00f6\U0001F600\n", {"k"}, {{"\u00e4\u00f6\U0001F600"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CsvTable table = CSV::parse(c.text);
        EXPECT_EQ(table.headers, c.headers);
        EXPECT_EQ(cells(table), c.rows);
        EXPECT_EQ(table.rowCount(), c.rows.size());
    }
}

TEST(CSV, Faults)
{
    const std::string quoting = "Invalid CSV quoting.";
    const std::string afterQuote = "Unexpected text after a quoted CSV field.";
    const std::string unclosed = "Unclosed CSV quote.";
    const std::string headers = "CSV headers must be nonempty and unique.";
    const std::string width = "CSV row width differs from the headers.";
    struct Case
    {
        const char* name;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases{
        {"single line break", "\n", headers},
        {"empty header", "a,,b\n", headers},
        {"header of spaces", "a, \t\n", headers},
        {"case-equal headers", "a,A\n", headers},
        {"headers equal after trimming", "a , a\n", headers},
        {"canonically equal headers", "\u00e9,e\u0301\n", headers},
        {"space before an opening quote", "a\n \"x\"\n", quoting},
        {"quote inside a field", "a\nx\"y\"\n", quoting},
        {"quote right after a closing quote", "a\n\"x\"\"\n", unclosed},
        {"quote after a closed field", "a\n\"x\" \"\n", afterQuote},
        {"space after a closing quote", "a\n\"x\" \n", afterQuote},
        {"text after a closing quote", "a\n\"x\"y\n", afterQuote},
        {"byte-order mark before a quoted header", "\xEF\xBB\xBF\"a\"\n", quoting},
        {"unclosed quote", "a,b\n\"1,2\n3,4\n", unclosed},
        {"unclosed quote wins over a width fault", "a,b\n1\n\"x", unclosed},
        {"unclosed quote wins over a header fault", "a,a\n\"", unclosed},
        {"header fault wins over a width fault", "a,A\n1\n", headers},
        {"line of commas too narrow", "a,b\n,,\n", width},
        {"short row", "a,b\n1,2\n3\n", width},
        {"long row", "a\n1,2\n", width},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseError(c.text), c.error);
    }
}

TEST(CSV, RowLimitCountsHeaderAndBlankLines)
{
    const std::string limit = "CSV exceeds 100,000 data rows.";
    std::string full = "h\n";
    for (int i = 0; i < 100'000; ++i)
        full += "1\n";
    EXPECT_EQ(CSV::parse(full).rowCount(), 100'000u);

    std::string withBlanks = "h\n";
    for (int i = 0; i < 50'000; ++i)
        withBlanks += "1\n\n";
    EXPECT_EQ(CSV::parse(withBlanks).rowCount(), 50'000u);
    EXPECT_EQ(parseError(withBlanks + "\n"), limit);

    EXPECT_EQ(parseError(full + "1"), limit); // the last row is ended by the end of the text
    EXPECT_EQ(parseError(full + "\r\n"), limit);
    // Counted as rows finish: a later quoting fault is never reached.
    EXPECT_EQ(parseError(full + "2\n\"unclosed"), limit);
}

TEST(CSV, SizeLimit)
{
    std::string text(33'554'432, 'x');
    text.replace(0, 2, "h\n");
    EXPECT_EQ(CSV::parse(text).rowCount(), 1u);
    text.push_back('x');
    EXPECT_EQ(parseError(text), "CSV exceeds 32 MB.");
}

TEST(CSV, CellByHeader)
{
    CsvTable table = CSV::parse("Name,\u00c9cole\nAnn,x\nBob,y\n");
    ASSERT_EQ(table.rowCount(), 2u);
    EXPECT_EQ(table.cell(1, "name"), "Bob");
    EXPECT_EQ(table.cell(0, "e\u0301cole"), "x"); // canonically equivalent spelling
    EXPECT_EQ(table.cell(0, "Name"), std::nullopt);
    EXPECT_EQ(table.cell(2, "name"), std::nullopt);
}

} // namespace
} // namespace Keyloom
