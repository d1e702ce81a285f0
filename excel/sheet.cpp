/*
 * Turns workbook text into formulas and computes them through an add-in. The parser reads each
 * line into a tree of expressions and checks its references against the cells of earlier lines.
 * Evaluation then walks the trees in file order and stores each result in a map that later
 * references read, so it needs no sorting by dependency and meets no cycles. CSV files are opened
 * during evaluation, not parsing, so a missing one shows up only when its formula is reached.
 */
#include "excel/sheet.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace excel {

SheetError::SheetError(const std::string& file, int line, const std::string& message)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + message), line_(line) {}

// The kind decides which fields count: Literal uses literal, Reference and Csv use name, Call uses
// name and args. Nodes are shared as const, so a parsed tree can be evaluated again without
// change.
struct Expression {
    enum class Kind { Literal, Reference, Csv, Call };
    Kind kind = Kind::Literal;
    Value literal;
    std::string name;  // cell, CSV path or function
    std::vector<std::shared_ptr<const Expression>> args;
};

namespace {

using Node = std::shared_ptr<const Expression>;

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A decimal number: optional sign, digits with an optional fraction (or a fraction alone),
// optional exponent. Nothing else that strtod takes (hex, inf, nan) counts.
bool read_number(const std::string& w, double& out) {
    std::size_t i = 0;
    // Advances the shared index past a run of digits and returns its length, so a caller can tell
    // an absent run from a present one.
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < w.size() && digit(w[i])) ++i;
        return i - from;
    };
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
    // Digits on both sides of the point are added up: "5." and ".5" each count one and pass, while
    // "." and "+" count none and fail.
    std::size_t mantissa = digits();
    if (i < w.size() && w[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
        ++i;
        if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    // The whole word has to be used up: "12abc" stops at 'a' and is no number. The output is
    // written only after this test.
    if (i != w.size()) return false;
    out = std::strtod(w.c_str(), nullptr);
    return true;
}

// One to three letters, then a row number without leading zero.
bool is_cell_name(const std::string& w) {
    std::size_t i = 0;
    while (i < w.size() && letter(w[i])) ++i;
    // After the loop i is the number of letters: "AB12" gives 2 and goes on to the digits, "ABCD1"
    // gives 4 and fails, and "AB" fails because no row number follows.
    if (i == 0 || i > 3 || i == w.size() || w[i] == '0') return false;
    for (; i < w.size(); ++i)
        if (!digit(w[i])) return false;
    return true;
}

// Dots are allowed after the first character. A name such as LOG10 also has the form of a cell, so
// the caller has to look for '(' before it tries a cell.
bool is_function_name(const std::string& w) {
    if (w.empty() || !(letter(w[0]) || w[0] == '_')) return false;
    return std::all_of(w.begin(), w.end(), [](char c) { return letter(c) || digit(c) || c == '_' || c == '.'; });
}

bool is_csv_name(const std::string& word) {
    // At least one character must stand before ".csv"; the test also keeps size() - 4 below from
    // wrapping around on short words.
    if (word.size() < 5) return false;
    std::string tail = word.substr(word.size() - 4);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // plain char can give for non-ASCII bytes.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".csv";
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

Node literal(Value v) {
    auto e = std::make_shared<Expression>();
    e->literal = std::move(v);
    return e;
}

// A recursive descent parser with one cursor, pos_, over a single line. It holds references to the
// text, the file name and the defined cells, so it must not outlive them; parse_sheet uses it as a
// temporary within one statement.
class LineParser {
public:
    LineParser(const std::string& text, const std::string& file, int line, const std::set<std::string>& defined)
        : s_(text), file_(file), line_(line), defined_(defined) {}

    Formula formula() {
        Formula f;
        f.line = line_;
        skip_space();
        const std::string cell = word();
        if (!is_cell_name(cell)) fail("expected a cell such as B3 before '=', found '" + cell + "'");
        // Upper case here and in references makes "b3" and "B3" the same cell.
        f.cell = upper(cell);
        skip_space();
        if (!take('=')) fail("expected '=' after " + f.cell);
        f.expression = expression();
        skip_space();
        // Words end at '#', so "A1 = 5#note" parses as 5 with a comment, while a '#' within quotes
        // has already been consumed as text.
        if (pos_ < s_.size() && s_[pos_] != '#') fail("unexpected '" + s_.substr(pos_) + "' after the formula");
        return f;
    }

private:
    // Being noreturn, it can end value-returning functions such as constant and expression without
    // a return after it.
    [[noreturn]] void fail(const std::string& message) const { throw SheetError(file_, line_, message); }

    void skip_space() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }

    bool take(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

    // Signs, dots and slashes stay inside a word, which keeps "1e-5" and "quotes/eurusd.csv" in
    // one piece.
    static bool word_char(char c) {
        return !std::isspace(static_cast<unsigned char>(c)) && std::string_view(",;(){}\"=#").find(c) == std::string_view::npos;
    }

    // Returns the empty text, without moving, at a delimiter or the end of the line; callers treat
    // that as an error.
    std::string word() {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && word_char(s_[pos_])) ++pos_;
        return s_.substr(start, pos_ - start);
    }

    // Expects the cursor on the opening quote. In "a""b" the second quote is followed by another,
    // so one quote is added and both are passed; the last quote has none after it and ends the
    // text a"b.
    std::string quoted() {
        ++pos_;  // the opening quote
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) fail("text not closed by '\"'");
            const char c = s_[pos_++];
            if (c != '"') {
                out += c;
            } else if (at('"')) {
                out += '"';
                ++pos_;
            } else {
                return out;
            }
        }
    }

    // A number, text or logical literal inside an array constant.
    Value constant() {
        skip_space();
        if (at('"')) return Value(quoted());
        const std::string w = word();
        double x = 0;
        if (read_number(w, x)) return Value(x);
        if (upper(w) == "TRUE") return Value(true);
        if (upper(w) == "FALSE") return Value(false);
        fail("an array constant holds numbers, texts, TRUE and FALSE only, found '" + w + "'");
    }

    // Collects cells row after row. For {0.5,0.97;1,0.94} the ';' ends a row of two and fixes
    // columns at 2, and the '}' ends the second row, leaving rows at 2 and four cells.
    Node array_constant() {
        ++pos_;  // '{'
        Array a;
        std::vector<Value> row;
        while (true) {
            row.push_back(constant());
            skip_space();
            if (take(',')) continue;
            // Remembered before the cursor moves, since the step below consumes ';' and '}' alike.
            const bool end = at('}');
            if (!end && !at(';')) fail("array constant not closed by '}'");
            ++pos_;
            if (a.rows == 0) a.columns = row.size();
            if (row.size() != a.columns) fail("the rows of an array constant differ in length");
            for (Value& v : row) a.cells.push_back(std::move(v));
            row.clear();
            ++a.rows;
            if (end) return literal(Value(std::move(a)));
        }
    }

    // Tries the forms in a fixed order: quote, brace, call, number, logical, cell, CSV name. The
    // first match wins.
    Node expression() {
        skip_space();
        if (at('"')) return literal(Value(quoted()));
        if (at('{')) return array_constant();
        const std::string w = word();
        skip_space();
        if (at('(')) {
            if (!is_function_name(w)) fail("'" + w + "' is not a function name");
            return call(w);
        }
        if (w.empty()) fail(pos_ < s_.size() ? "expected a value, found '" + s_.substr(pos_, 1) + "'" : "expected a value");
        double x = 0;
        if (read_number(w, x)) return literal(Value(x));
        if (upper(w) == "TRUE") return literal(Value(true));
        if (upper(w) == "FALSE") return literal(Value(false));
        auto e = std::make_shared<Expression>();
        if (is_cell_name(w)) {
            e->kind = Expression::Kind::Reference;
            e->name = upper(w);
            // The cell being defined joins the set only after its line is parsed, so a formula
            // that refers to itself fails here too.
            if (!defined_.count(e->name)) fail(e->name + " is not defined on an earlier line");
            return e;
        }
        if (is_csv_name(w)) {
            e->kind = Expression::Kind::Csv;
            // The path keeps its case, unlike cell names, because file systems may distinguish it.
            e->name = w;
            return e;
        }
        fail("'" + w + "' is neither a cell, a CSV file, a number nor a function call");
    }

    Node call(const std::string& name) {
        ++pos_;  // '('
        auto e = std::make_shared<Expression>();
        e->kind = Expression::Kind::Call;
        e->name = name;
        skip_space();
        // F() has no arguments at all. Past this test an empty slot counts, so F(A1,) passes two
        // arguments, the second missing.
        if (take(')')) return e;
        while (true) {
            skip_space();
            // An omitted argument, as in F(A1,,2), arrives as a missing value.
            e->args.push_back(at(',') || at(')') ? literal(Value()) : expression());
            skip_space();
            if (take(',')) continue;
            if (take(')')) return e;
            fail("expected ',' or ')' in the arguments of " + name);
        }
    }

    const std::string& s_;
    const std::string& file_;
    int line_;
    const std::set<std::string>& defined_;
    std::size_t pos_ = 0;
};

std::string trim(const std::string& s) {
    // Including '\r' lets lines with Windows endings parse, as std::getline removes only the '\n'.
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

Sheet parse_sheet(std::istream& in, const std::string& file, const std::filesystem::path& folder) {
    Sheet sheet{file, folder, {}};
    std::set<std::string> defined;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        // Counted before blank and comment lines are skipped, so messages give the line's place in
        // the file.
        ++line;
        const std::string t = trim(text);
        if (t.empty() || t[0] == '#') continue;
        Formula f = LineParser(t, file, line, defined).formula();
        if (!defined.insert(f.cell).second) throw SheetError(file, line, f.cell + " is defined twice");
        sheet.formulas.push_back(std::move(f));
    }
    return sheet;
}

Sheet read_sheet(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // A bare file name has an empty parent path; CSV names are then resolved against the current
    // directory.
    return parse_sheet(in, path.string(), path.parent_path());
}

Value read_csv(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::vector<std::vector<Value>> rows;
    std::size_t columns = 0;
    std::string text;
    while (std::getline(in, text)) {
        if (trim(text).empty()) continue;
        std::vector<Value> row;
        std::stringstream fields(text);
        std::string field;
        while (std::getline(fields, field, ',')) {
            field = trim(field);
            double x = 0;
            // The number test comes before the quotes are removed, so "12" in quotes stays text
            // while a bare 12 becomes a number.
            if (field.empty())
                row.emplace_back(Nil{});
            else if (read_number(field, x))
                row.emplace_back(x);
            else if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
                row.emplace_back(field.substr(1, field.size() - 2));
            else
                row.emplace_back(field);
        }
        if (!text.empty() && trim(text).back() == ',') row.emplace_back(Nil{});
        columns = std::max(columns, row.size());
        rows.push_back(std::move(row));
    }
    if (rows.empty()) throw std::runtime_error(path.string() + " holds no cells");
    // An XLOPER array keeps its row and column counts in 16 bits, so 65535 is the largest size it
    // can express.
    if (rows.size() > 65535 || columns > 65535) throw std::runtime_error(path.string() + " exceeds 65535 rows or columns");
    Array a{rows.size(), columns, {}};
    a.cells.reserve(a.rows * a.columns);
    for (auto& row : rows) {
        // Pads short rows to the widest one. The flat cell list needs exactly rows * columns
        // entries, or later rows would shift.
        row.resize(columns, Value(Nil{}));
        for (Value& v : row) a.cells.push_back(std::move(v));
    }
    return Value(std::move(a));
}

namespace {

// Evaluates arguments depth first, left to right, before the call that takes them. The lookup of a
// reference relies on the parser having accepted only cells that come earlier.
Value eval(const Expression& e, const Sheet& sheet, int line, const std::map<std::string, Value>& cells, AddIn& addin) {
    switch (e.kind) {
        case Expression::Kind::Literal: return e.literal;
        case Expression::Kind::Reference: return cells.at(e.name);
        case Expression::Kind::Csv:
            try {
                return read_csv(sheet.folder / e.name);
            } catch (const std::exception& ex) {
                // Wraps the plain read error so that it carries the sheet's file and line.
                throw SheetError(sheet.file, line, ex.what());
            }
        case Expression::Kind::Call: {
            std::vector<Value> args;
            args.reserve(e.args.size());
            for (const auto& a : e.args) args.push_back(eval(*a, sheet, line, cells, addin));
            return addin.call(e.name, args);
        }
    }
    return Value(Error{xlerrValue});
}

}  // namespace

std::vector<Cell> evaluate(const Sheet& sheet, AddIn& addin, const std::function<void(const Cell&)>& each) {
    std::vector<Cell> out;
    std::map<std::string, Value> cells;
    for (const Formula& f : sheet.formulas) {
        Value v = eval(*f.expression, sheet, f.line, cells, addin);
        // The map gets a copy before the value is moved into the result; the other order would
        // store a moved-from value.
        cells[f.cell] = v;
        out.push_back({f.cell, std::move(v)});
        // Runs before the next formula, so finished cells have been reported even if a later one
        // throws. The reference is good only during the callback, as a later push_back may move
        // the elements.
        if (each) each(out.back());
    }
    return out;
}

std::string format_cell(const Cell& cell) {
    const std::string head = cell.name + " = ";
    const std::string indent = "    ";
    if (!cell.value.is_array()) {
        std::string text = display(cell.value);
        std::string out = head;
        for (char c : text) {
            out += c;
            if (c == '\n') out += indent;
        }
        return out;
    }
    const Array& a = cell.value.array();
    if (a.cells.size() == 1) return head + "{" + display(a.cells[0]) + "}";
    std::vector<std::size_t> widths(a.columns, 0);
    std::vector<std::string> texts;
    texts.reserve(a.cells.size());
    // Formats all cells first, because padding needs the final width of each column. With 3
    // columns, index 4 belongs to column 1. An array without cells skips the loop, so there is no
    // modulo by zero.
    for (std::size_t i = 0; i < a.cells.size(); ++i) {
        std::string t = display(a.cells[i]);
        std::replace(t.begin(), t.end(), '\n', ' ');
        widths[i % a.columns] = std::max(widths[i % a.columns], t.size());
        texts.push_back(std::move(t));
    }
    std::string out = head + "{" + std::to_string(a.rows) + "x" + std::to_string(a.columns) + "}";
    for (std::size_t r = 0; r < a.rows; ++r) {
        std::string line = indent;
        for (std::size_t c = 0; c < a.columns; ++c) {
            const std::string& t = texts[r * a.columns + c];
            line += t;
            // Pads to the column width plus two: a text of 3 in a column of 5 gets 4 spaces.
            // Padding left by empty cells at the end of a row is stripped below.
            if (c + 1 < a.columns) line += std::string(widths[c] - t.size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += "\n" + line;
    }
    return out;
}

}  // namespace excel
