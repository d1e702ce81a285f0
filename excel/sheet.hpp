#pragma once
// Workbooks for the runner: a file of cell formulas, one per line, evaluated in order
// through an add-in loaded by the host.
//
//     # a comment line
//     A1 = "EURUSD"                        text literal ("" inside for a quote)
//     A2 = 1.0842                          number literal; TRUE and FALSE
//     A3 = {0.5,0.97;1,0.94}               array constant: ',' between columns, ';' between rows
//     A4 = quotes/eurusd.csv               a range read from a CSV file beside the sheet
//     B1 = X_Process_Info(A1, "cash", 0, 0, 0)   a worksheet function; cells must come earlier
//
// Text after a formula that starts with '#' is a comment.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "excel/host.hpp"
#include "excel/value.hpp"

namespace excel {

// A fault in a sheet: "<file>:<line>: <message>".
class SheetError : public std::runtime_error {
public:
    SheetError(const std::string& file, int line, const std::string& message);
    int line() const { return line_; }

private:
    int line_;
};

struct Expression;

struct Formula {
    std::string cell;  // upper case, e.g. "B3"
    int line = 0;
    std::shared_ptr<const Expression> expression;
};

struct Sheet {
    std::string file;               // for messages
    std::filesystem::path folder;   // CSV files are read relative to it
    std::vector<Formula> formulas;  // in the order of the file
};

// Parses a sheet; every cell may refer only to cells defined on earlier lines.
Sheet parse_sheet(std::istream& in, const std::string& file, const std::filesystem::path& folder);
Sheet read_sheet(const std::filesystem::path& path);

// A CSV file as an array: one row per non-blank line, cells split at ',', numbers where a
// cell reads as one, otherwise text (surrounding quotes removed); empty cells and the cells
// missing from short rows are empty (nil).
Value read_csv(const std::filesystem::path& path);

struct Cell {
    std::string name;
    Value value;
};

// Evaluates every formula in order, handing each cell to `each` as soon as it has its value;
// calls go to the add-in's registered functions. A CSV file that cannot be read raises
// SheetError.
std::vector<Cell> evaluate(const Sheet& sheet, AddIn& addin, const std::function<void(const Cell&)>& each = {});

// "B3 = value"; a 1 x 1 array as "{value}", a larger one as its size, then one indented
// line per row with aligned columns; a text with line breaks continues on indented lines.
std::string format_cell(const Cell& cell);

}  // namespace excel
