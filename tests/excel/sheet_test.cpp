// The workbook runner's formulas: parsing, evaluation through the test add-in, CSV ranges and
// the printed form.

#include "excel/fixture.hpp"

#include <excel/sheet.hpp>

#include <sstream>

using excel::Array;
using excel::Nil;
using excel::Value;
using excel_test::fresh_copy;
using excel_test::host;

namespace {

// Takes sheet text through its three stages: parsing into a Sheet, evaluating the lines in order
// against the test add-in, and printing the resulting cells. Faults of syntax and of references
// surface while parsing, before any add-in is needed, whereas a CSV range that cannot be read
// surfaces only during evaluation. Both kinds arrive as a SheetError that carries the line number.
const std::filesystem::path data_dir = std::filesystem::path(TEST_DATA_DIR) / "data";

// Parses text held in memory under the name t.sheet, which is the prefix the error messages are
// expected to carry.
excel::Sheet parse(const std::string& text) {
    std::istringstream in(text);
    return excel::parse_sheet(in, "t.sheet", data_dir);
}

class Sheets : public excel_test::StandInTest {
protected:
    // Constructed with the fixture object, so each test has an add-in of its own, opened before
    // SetUp clears the records.
    excel::AddIn addin{host(), fresh_copy(TEST_ADDIN_PATH)};
};

TEST_F(Sheets, TinySheetEvaluatesInOrder) {
    const auto cells = excel::evaluate(excel::read_sheet(data_dir / "tiny.sheet"), addin);
    // Filled row by row: the third row is 2 and "two", and the fourth ends in an empty cell.
    const Value curve(Array{4, 2, {0.5, 0.97, 1.0, 0.94, 2.0, "two", 3.0, Value(Nil{})}});
    const std::vector<std::pair<std::string, Value>> expected = {
        {"A1", "EUR\"USD"},
        {"A2", -1.5e-3},
        {"A3", excel::number_array(2, 2, {0.5, 0.97, 1, 0.94})},
        {"A4", excel::number_array(2, 2, {1, 1.94, 2, 1.88})},
        {"A5", "EUR\"USD"},
        {"A6", "s|2|-0.0015|4x2"},
        {"A7", curve},
        {"A8", "a|b|c|1|2|3|d|1|2|3|4|5|6"},
        {"A9", "|0|0|xltypeMissing"},
    };
    // Fatal, because the loop and the format checks below index into cells.
    ASSERT_EQ(cells.size(), expected.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i].name, expected[i].first);
        EXPECT_EQ(cells[i].value, expected[i].second) << cells[i].name;
    }
    EXPECT_EQ(excel::format_cell(cells[3]), "A4 = {2x2}\n    1  1.94\n    2  1.88");
    // Columns are padded to their widest entry and stand two spaces apart, so "1" gets four spaces
    // after it to line up with "0.5". The empty last cell leaves no trailing blanks.
    EXPECT_EQ(excel::format_cell(cells[6]), "A7 = {4x2}\n    0.5  0.97\n    1    0.94\n    2    two\n    3");
    EXPECT_EQ(excel::format_cell({"B1", Value("two\nlines")}), "B1 = two\n    lines");
    // An array of one element stays on one line, and its braces tell it from the plain number
    // 0.25.
    EXPECT_EQ(excel::format_cell({"B2", excel::number_array(1, 1, {0.25})}), "B2 = {0.25}");
}

TEST(SheetParser, FaultsNameTheirLine) {
    struct Case {
        std::string formulas;
        int line;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"B3 T_Echo(1)", 3, "expected '=' after B3"},
        {"12 = 2", 3, "expected a cell such as B3"},
        {"B3 = T_Echo(\"a\"", 3, "expected ',' or ')' in the arguments of T_Echo"},
        {"B3 = \"abc", 3, "text not closed"},
        {"B3 = 1 2", 3, "unexpected '2'"},
        {"B3 =", 3, "expected a value"},
        {"B3 = {1,2;3}", 3, "the rows of an array constant differ in length"},
        {"B3 = {1,x}", 3, "an array constant holds numbers"},
        {"B3 = {1,2", 3, "array constant not closed by '}'"},
        {"B3 = A9", 3, "A9 is not defined on an earlier line"},
        {"B3 = C1\nC1 = 1", 3, "C1 is not defined"},
        {"B3 = 1\nb3 = 2", 4, "B3 is defined twice"},
        {"B3 = prices", 3, "'prices' is neither a cell"},
        {"B3 = 1x(2)", 3, "'1x' is not a function name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formulas);
        try {
            parse("# comment\n\n" + c.formulas);
            // Reached only if nothing was thrown; without it a fault that goes unnoticed would
            // pass.
            ADD_FAILURE() << "parsed";
        } catch (const excel::SheetError& e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_NE(std::string(e.what()).find("t.sheet:" + std::to_string(c.line) + ": " + c.message),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST_F(Sheets, ValuesOfLiteralsAndOmittedArguments) {
    // Covers a lower-case cell name, truth values in either case, and a number without a leading
    // digit: .5e1 is 5.
    const auto cells = excel::evaluate(parse("a1 = true\nA2 = {\"x\",FALSE}\nA3 = T_Oper()\nA4 = T_Number(.5e1)"), addin);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[0].name, "A1");
    EXPECT_EQ(cells[0].value, Value(true));
    EXPECT_EQ(cells[1].value, Value(Array{1, 2, {"x", false}}));
    EXPECT_EQ(cells[2].value, Value());
    EXPECT_EQ(cells[3].value, Value(5.0));
}

TEST_F(Sheets, UnreadableCsvStopsAtItsLine) {
    // Stands outside the try block because parsing must succeed: the missing file matters only
    // once A2 is evaluated.
    const excel::Sheet sheet = parse("A1 = 1\nA2 = T_Oper(none.csv)");
    std::vector<std::string> done;
    try {
        // The callback receives each cell as it is finished, so A1 is delivered before the second
        // line fails.
        excel::evaluate(sheet, addin, [&](const excel::Cell& c) { done.push_back(c.name); });
        ADD_FAILURE() << "evaluated";
    } catch (const excel::SheetError& e) {
        EXPECT_EQ(e.line(), 2);
        EXPECT_NE(std::string(e.what()).find("none.csv"), std::string::npos) << e.what();
    }
    EXPECT_EQ(done, std::vector<std::string>{"A1"});
}

}  // namespace
