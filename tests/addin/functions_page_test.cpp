// docs/functions.md against the add-in: every registered function is described in the order of
// registration with its declared argument names and registered argument types, the page's
// worked lines run as a workbook, and every code the page lists is accepted and read as the
// page says.

#include "sheet.hpp"
#include "model/oracles.hpp"

#include "excel/sheet.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace sheet;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    // Throwing keeps a missing file from looking like an empty page, over which the loops of the
    // tests would pass without checking anything.
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// "\"pv\"" -> "pv"; anything else unchanged.
std::string unquote(const std::string& s) {
    // The size check keeps a lone quote character, which is both front and back, from being cut.
    return s.size() >= 2 && s.front() == '"' && s.back() == '"' ? s.substr(1, s.size() - 2) : s;
}


using Row = std::vector<std::string>;

// Filled by read_page in steps: the heading creates the section with the other fields empty, and
// the lines that follow add to the section created last.
struct FunctionSection {
    std::string function;
    std::string signature;  // the first "`X_...(...)`" of the section, without the backticks
    std::vector<std::pair<std::string, std::string>> arguments;  // name, type
    std::string worked_lines;
};

// The page: a section per function, then the code tables, each under its own heading.
struct Page {
    std::vector<FunctionSection> functions;
    std::vector<std::pair<std::string, std::vector<Row>>> code_tables;  // heading, body rows
    std::string workbook;                                               // every sheet block in order

    // The reference points into this page, which must outlive it. An unknown heading throws, so
    // renaming a heading in the page fails the tests that read its table.
    const std::vector<Row>& codes(const std::string& heading) const {
        for (const auto& [h, rows] : code_tables)
            if (h == heading) return rows;
        throw std::runtime_error("no table under \"" + heading + "\" in the page");
    }
};

// The line must start with a bar, which is skipped: "| a | b |" gives {"a", "b"}. Blanks after the
// closing bar would add an empty cell, which is dropped; an empty last column goes the same way,
// while empty cells further left stay.
Row table_cells(const std::string& line) {
    Row cells;
    std::string cell;
    std::istringstream in(line.substr(1));
    while (std::getline(in, cell, '|')) cells.push_back(trim(cell));
    if (!cells.empty() && cells.back().empty()) cells.pop_back();
    return cells;
}

// Walks the page once with three flags. Up to the line "# Codes", headings, signatures and
// argument rows build the function sections; after it, table rows go to the code tables. Fences
// are handled before anything else, so that a bar or heading inside a code block is not taken for
// page structure.
Page read_page() {
    Page page;
    std::istringstream in(read_file(FUNCTIONS_PAGE));
    std::string line, heading;
    bool in_codes = false, in_sheet = false, in_fence = false;
    const std::regex function_heading(R"(## (X_\w+))");
    const std::regex argument_row(R"(\d+)");
    while (std::getline(in, line)) {
        if (line.starts_with("```")) {
            // Computed before in_fence flips: on an opening fence it tells whether the block is
            // marked "sheet", and on a closing fence it is false.
            in_sheet = !in_fence && trim(line.substr(3)) == "sheet";
            in_fence = !in_fence;
            continue;
        }
        if (in_fence) {
            if (in_sheet) {
                // The line is kept twice: the workbook needs all blocks together, as a formula can
                // refer to a cell from an earlier section, and the section keeps its own lines for
                // the check of its worked call. A block ahead of the first section goes to the
                // workbook alone.
                page.workbook += line + "\n";
                if (!page.functions.empty()) page.functions.back().worked_lines += line + "\n";
            }
            continue;
        }
        std::smatch m;
        if (line == "# Codes") {
            in_codes = true;
        } else if (!in_codes && std::regex_match(line, m, function_heading)) {
            // Tested ahead of the general headings, so a function's heading starts a section and
            // does not become the heading of a code table.
            page.functions.push_back({m[1], "", {}, ""});
        } else if (line.starts_with("## ") || line.starts_with("### ")) {
            heading = trim(line.substr(line.find(' ')));
        } else if (line.starts_with("|") && !line.starts_with("|---")) {
            const Row cells = table_cells(line);
            // Body rows are told from the header row by their first cell, which starts with a
            // quote or a digit. A code written in the page in any other way is skipped.
            if (in_codes && !cells.empty() &&
                (cells[0].front() == '"' || std::isdigit(static_cast<unsigned char>(cells[0].front())))) {
                // A table is opened by its first body row, not by its heading, so headings without
                // codes leave no entry, and successive tables under the same heading are joined
                // into one.
                if (page.code_tables.empty() || page.code_tables.back().first != heading)
                    page.code_tables.push_back({heading, {}});
                page.code_tables.back().second.push_back(cells);
            } else if (!in_codes && !page.functions.empty() && cells.size() >= 3 &&
                       std::regex_match(cells[0], argument_row) && cells[1].size() > 2 &&
                       cells[1].front() == '`') {
                // An argument row has a number, a name in backticks and a type: "| 1 | `Name` |
                // text |" adds {"Name", "text"}. The size test above ensures that something is
                // left once both backticks are cut.
                page.functions.back().arguments.push_back({cells[1].substr(1, cells[1].size() - 2), cells[2]});
            }
        } else if (!in_codes && !page.functions.empty() && page.functions.back().signature.empty() &&
                   line.starts_with("`" + page.functions.back().function + "(")) {
            // The search for the closing backtick starts at 1 to pass over the opening one. For
            // "`X_A(b)`" it is found at 7, and the 6 characters from index 1 give "X_A(b)". The
            // signature has to stand on one line, and later matches are ignored because the field
            // is no longer empty.
            page.functions.back().signature = line.substr(1, line.find('`', 1) - 1);
        }
    }
    return page;
}

std::string addin_source(const std::string& file) { return read_file(std::string(ADDIN_SOURCE_DIR) + "/" + file); }

// The registrars' order, as the add-in's start-up code runs them.
std::vector<std::string> registration_order() {
    // The order is read from the source text, so the name must be a literal directly behind the
    // opening parenthesis. The string needs a variable of its own because the regex iterators
    // point into it.
    const std::string text = addin_source("registrations.cpp");
    const std::regex registrar(R"re(register_function\("(X_\w+)")re");
    std::vector<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), registrar), end; it != end; ++it) names.push_back((*it)[1]);
    return names;
}

// The parameter names of the exported declarations.
std::map<std::string, std::vector<std::string>> declared_arguments() {
    const std::string text = addin_source("functions.hpp");
    // The parameter list runs to the first closing parenthesis and may span several lines, so no
    // parameter may contain parentheses itself.
    const std::regex declaration(R"(SARNOVA_WORKSHEET_FUNCTION\s+xlOper4\*\s+(X_\w+)\s*\(([^)]*)\))");
    // The name is the last word of a parameter: "const xlOper4* spot" gives "spot".
    const std::regex last_word(R"((\w+)\s*$)");
    std::map<std::string, std::vector<std::string>> declared;
    for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
        std::istringstream parameters((*it)[2].str());
        std::string parameter;
        // Indexing creates the entry even when the parameter list is empty, so a function without
        // arguments still counts as declared.
        auto& names = declared[(*it)[1]];
        while (std::getline(parameters, parameter, ',')) {
            std::smatch m;
            if (std::regex_search(parameter, m, last_word)) names.push_back(m[1]);
        }
    }
    return declared;
}

// The argument helps that Excel received with each registration; the last one carries ". ".
std::map<std::string, std::vector<std::string>> registered_helps() {
    addin();
    excel::Host host;
    host.excel().reset();
    // Opening the add-in is what sends the registrations to the host, so it has to come after the
    // reset and before they are read.
    addin().open();
    std::map<std::string, std::vector<std::string>> helps;
    for (const excel::Registration& r : host.excel().registrations()) {
        std::vector<std::string> h;
        // Excel's register call takes ten operands ahead of the argument helps, the tenth being
        // the help of the function itself, so the first argument help is at index 10.
        for (std::size_t i = 10; i < r.operands.size(); ++i) h.push_back(r.text(i));
        if (!h.empty() && h.back().size() >= 2 && h.back().substr(h.back().size() - 2) == ". ")
            h.back().resize(h.back().size() - 2);
        helps[r.procedure()] = h;
    }
    return helps;
}

// A worksheet function can fail with an error value or with a text. Failure texts carry a trace
// after their first line, so a line break tells them from ordinary text results such as object
// names; "unknown error" is recognised by its start because it need not have one.
bool failed(const Value& v) {
    return v.is_error() ||
           (v.is_text() && (v.text().find('\n') != std::string::npos || v.text().starts_with("unknown error")));
}

std::string shown(const Value& v) { return v.is_text() ? message_of(v) : excel::display(v); }

Value example_table(const std::string& file) { return excel::read_csv(std::string(EXAMPLES_DIR) + "/data/" + file); }

// A successful call returns the name it was given, which is what the callers compare with. The
// default quotes are read from the file again on each call that omits them.
Value create_example(const std::string& name, const std::string& smile = "Uni-SVI",
                     const Value& quotes = example_table("eurusd_vols.csv")) {
    return call("X_Process_Create", {name, valuation_date, 1.1750, example_table("usd_discount.csv"),
                                     example_table("eur_discount.csv"), quotes, smile});
}


using oracles::normal_cdf;

// The page's worked lines, evaluated in order as one workbook beside examples/data.
std::vector<excel::Cell> run_worked_lines(const Page& page) {
    std::istringstream in(page.workbook);
    const excel::Sheet workbook = excel::parse_sheet(in, FUNCTIONS_PAGE, EXAMPLES_DIR);
    return excel::evaluate(workbook, addin());
}

// The arguments of a call up to its closing parenthesis: commas inside texts and array
// constants do not count.
std::size_t argument_count(const std::string& after_parenthesis) {
    // Counting starts at 1 because n arguments have n - 1 commas between them: a, {1,2}, "b,c")
    // gives 3, from the two commas outside the braces and the text. An argument may not contain a
    // call, since the first closing parenthesis outside a text ends the count. Without one the
    // result is 0.
    std::size_t count = 1, braces = 0;
    bool text = false;
    for (char c : after_parenthesis) {
        if (c == '"') text = !text;
        if (text) continue;
        if (c == '{') ++braces;
        if (c == '}') --braces;
        if (c == ',' && braces == 0) ++count;
        if (c == ')') return count;
    }
    return 0;
}

TEST(FunctionsPage, DescribesEveryRegisteredFunctionInOrderWithItsArguments) {
    const Page page = read_page();
    const std::vector<std::string> order = registration_order();
    std::set<std::string> registered;
    for (const excel::Function& f : addin().functions()) registered.insert(f.name);
    // The names found in the source text must be the ones really registered, otherwise the order
    // taken from that text proves nothing about the add-in. Sets are compared because only the
    // source gives the order.
    ASSERT_EQ(std::set<std::string>(order.begin(), order.end()), registered);

    std::vector<std::string> described;
    for (const FunctionSection& s : page.functions) described.push_back(s.function);
    // Compared as sequences, so a section that is missing, repeated or out of place fails here.
    EXPECT_EQ(described, order);

    const auto declared = declared_arguments();
    const auto helps = registered_helps();
    for (const FunctionSection& s : page.functions) {
        SCOPED_TRACE(s.function);
        // These assertions come first because at() below would throw for an unknown function and
        // hide which source lacks it.
        ASSERT_TRUE(declared.count(s.function)) << "no exported declaration";
        ASSERT_TRUE(helps.count(s.function)) << "not registered with Excel";
        std::vector<std::string> names, types;
        for (const auto& [name, type] : s.arguments) {
            names.push_back(name);
            types.push_back(type);
        }
        EXPECT_EQ(names, declared.at(s.function));
        EXPECT_EQ(types, helps.at(s.function));
        // The signature is rebuilt from the argument table, for example "X_A(b, c)", so the page's
        // signature line and its table cannot drift apart, not even in spacing.
        std::string signature = s.function + "(";
        for (std::size_t i = 0; i < names.size(); ++i) signature += (i ? ", " : "") + names[i];
        EXPECT_EQ(s.signature, signature + ")");
        const auto call_at = s.worked_lines.find("= " + s.function + "(");
        ASSERT_NE(call_at, std::string::npos) << "no worked line";
        // The offset skips "= ", the name and the opening parenthesis, which is the name's length
        // plus 3, so counting starts at the first argument.
        EXPECT_EQ(argument_count(s.worked_lines.substr(call_at + s.function.size() + 3)), names.size())
            << "the worked line does not pass every argument";
    }
}

TEST(FunctionsPage, WorkedLinesRunAsAWorkbook) {
    const Page page = read_page();
    const std::vector<excel::Cell> cells = run_worked_lines(page);
    // Without this check a page whose sheet blocks were not recognised would pass, as the loop
    // would have nothing to test.
    EXPECT_FALSE(cells.empty());
    for (const excel::Cell& c : cells) EXPECT_FALSE(failed(c.value)) << c.name << " = " << shown(c.value);
}

TEST(FunctionsPage, QuoteTableColumnsAreTheOnesThePageNames) {
    // The one-year row of the example quotes is in spot delta with a delta-neutral ATM
    // (code 1), so the process gives its pillars back under that convention.
    const Page page = read_page();
    // The page is read a second time because read_page keeps no header rows, and this test needs
    // the one that names the quote columns.
    std::istringstream in(read_file(FUNCTIONS_PAGE));
    std::map<std::string, std::size_t> column;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("| Content |")) {
            const Row cells = table_cells(line);
            // Cell 0 is the row label "Content", so cell j describes column j - 1 of the quote
            // table, counted from 0.
            for (std::size_t j = 1; j < cells.size(); ++j) column[cells[j]] = j - 1;
        }
    // Each name is checked here because quote() looks it up with at(), which throws when it is
    // absent.
    for (const char* name : {"BF10", "BF25", "ATM", "RR25", "RR10"}) ASSERT_TRUE(column.count(name)) << name;

    const Value quotes = example_table("eurusd_vols.csv");
    const excel::Array& q = quotes.array();
    std::size_t row = 0;
    while (row < q.rows && q.at(row, 0).number() != 1.0) ++row;
    // The search stops at q.rows when no maturity equals 1, and reading that row would be out of
    // range.
    ASSERT_LT(row, q.rows);
    ASSERT_EQ(q.at(row, 6).number(), 1.0);
    const auto quote = [&](const char* name) { return q.at(row, column.at(name)).number(); };
    const double atm = quote("ATM");

    ASSERT_EQ(create_example("page.quotes"), Value("page.quotes"));
    EXPECT_NEAR(info_number("page.quotes", "ivol_atm", 1, 0, 1), atm, 1e-7);
    // The risk reversal is call minus put volatility and the butterfly is their mean minus ATM.
    // With ATM 8%, BF 0.2% and RR 0.4%, the call has 8 + 0.2 + 0.2 = 8.4% and the put 8 + 0.2 -
    // 0.2 = 8.0%. A swapped column or a wrong sign in the page breaks these equations.
    EXPECT_NEAR(info_number("page.quotes", "ivol_by_delta", 1, 0.25, 1), atm + quote("BF25") + quote("RR25") / 2, 1e-7);
    EXPECT_NEAR(info_number("page.quotes", "ivol_by_delta", 1, -0.25, 1), atm + quote("BF25") - quote("RR25") / 2, 1e-7);
    EXPECT_NEAR(info_number("page.quotes", "ivol_by_delta", 1, 0.10, 1), atm + quote("BF10") + quote("RR10") / 2, 1e-7);
    EXPECT_NEAR(info_number("page.quotes", "ivol_by_delta", 1, -0.10, 1), atm + quote("BF10") - quote("RR10") / 2, 1e-7);
}

TEST(FunctionsPage, ProcessInfoCodesReadWhatThePageSays) {
    const Page page = read_page();
    ASSERT_EQ(create_example("page.info"), Value("page.info"));
    const double F = info_number("page.info", "forward", 1, 0, 0);
    std::set<std::string> listed;
    for (const Row& r : page.codes("Process info codes")) {
        ASSERT_EQ(r.size(), 5u);
        const std::string code = unquote(r[0]);
        SCOPED_TRACE(code);
        listed.insert(code);
        ASSERT_TRUE(r[1] == "read" || r[1] == "not read") << r[1];
        ASSERT_TRUE(r[2] == "delta" || r[2] == "strike" || r[2] == "not read") << r[2];
        // The page says how a code reads x, and x is chosen to suit: a delta of 0.25, the forward
        // as a strike, or 0 when it is not read. other_x is a second valid input of the same kind,
        // so a change in the result comes from x being read and not from a bad argument.
        const double x = r[2] == "delta" ? 0.25 : r[2] == "strike" ? F : 0.0;
        const double other_x = r[2] == "delta" ? 0.10 : r[2] == "strike" ? 1.05 * F : 0.1;
        const double value = info_number("page.info", code, 1, x, 1);
        EXPECT_TRUE(std::isfinite(value));
        // Works in both directions: an argument marked "not read" must leave the value exactly
        // equal, and one marked as read must change it. The second half relies on example data
        // that differ between the two inputs.
        EXPECT_EQ(info_number("page.info", code, 2, x, 1) == value, r[1] == "not read") << "t " << r[1];
        EXPECT_EQ(info_number("page.info", code, 1, other_x, 1) == value, r[2] == "not read") << "x " << r[2];
        // 2 names no delta convention
        const Value other = call("X_Process_Info", {"page.info", code, 1.0, x, 2.0});
        // A code that reads the convention must fail on the 2, while one that ignores it must
        // return the same value as with convention 1.
        if (r[3] == "not read") {
            EXPECT_EQ(other, Value(value)) << "the convention is read";
        } else {
            EXPECT_TRUE(failed(other)) << "the convention is not read: " << shown(other);
        }
    }
    // the README's examples use listed codes
    const std::string readme = read_file(README);
    // Captures the code in calls such as X_Process_Info(name, "forward", where the first argument
    // is a single word.
    const std::regex example(R"re(X_Process_Info\(\w+, "(\w+)")re");
    for (std::sregex_iterator it(readme.begin(), readme.end(), example), end; it != end; ++it)
        EXPECT_TRUE(listed.count((*it)[1])) << "README uses " << (*it)[1];
}

TEST(FunctionsPage, DeltaConventionsSetTheDeltaAndTheAtmStrike) {
    const Page page = read_page();
    ASSERT_EQ(create_example("page.conventions"), Value("page.conventions"));
    const double t = 1, delta = 0.25;
    const double F = info_number("page.conventions", "forward", t, 0, 0);
    const double df = info_number("page.conventions", "df_fgn", t, 0, 0);
    const std::vector<Row>& rows = page.codes("Delta conventions");
    // Spot or forward delta, with or without premium, and two ATM definitions: 2 x 2 x 2 = 8
    // codes.
    EXPECT_EQ(rows.size(), 8u);
    for (const Row& r : rows) {
        ASSERT_EQ(r.size(), 3u);
        const double code = std::stod(r[0]);
        SCOPED_TRACE(r[0] + " " + r[1] + ", " + r[2]);
        const bool premium_adjusted = r[1].starts_with("premium-adjusted ");
        // 17 is the length of "premium-adjusted " with its trailing blank, so what remains is
        // "spot" or "forward".
        const std::string kind = premium_adjusted ? r[1].substr(17) : r[1];
        ASSERT_TRUE(kind == "spot" || kind == "forward");
        ASSERT_TRUE(r[2] == "delta-neutral" || r[2] == "forward");

        // The quote table takes the code too.
        Value quotes = example_table("eurusd_vols.csv");
        auto& q = std::get<excel::Array>(quotes.data);
        // Column 6 holds the convention code of each row, and the cells are stored row by row. q
        // refers into quotes, so this changes the table passed on below. Only the creation of that
        // process is checked; the formulas that follow use the unchanged "page.conventions".
        for (std::size_t i = 0; i < q.rows; ++i) q.cells[i * q.columns + 6] = code;
        const Value created = create_example("page.convention." + r[0], "Uni-SVI", quotes);
        EXPECT_EQ(created, Value("page.convention." + r[0])) << shown(created);

        // The ATM strike of the page carries the ATM volatility.
        const double vol = info_number("page.conventions", "ivol_atm", t, 0, code);
        const double s = vol * std::sqrt(t);
        // A straddle is delta-neutral where d1 = 0, or d2 = 0 once the premium is included, which
        // gives F exp(s^2 / 2) and F exp(-s^2 / 2). With F = 1.20 and s = 0.08 the strikes are
        // about 1.2038 and 1.1962.
        const double atm = r[2] == "forward" ? F : F * std::exp((premium_adjusted ? -0.5 : 0.5) * s * s);
        EXPECT_NEAR(info_number("page.conventions", "ivol_by_strike", t, atm, 0), vol, 1e-7);

        // The strike of a 25-delta call has that delta under the page's convention.
        const double K = info_number("page.conventions", "strike_by_delta", t, delta, code);
        // The volatility is read from the smile at the strike just returned, so the check fails if
        // the strike was solved with a volatility that is not the smile's own there.
        const double sK = info_number("page.conventions", "ivol_by_strike", t, K, 0) * std::sqrt(t);
        const double d1 = std::log(F / K) / sK + sK / 2;
        const double discount = kind == "spot" ? df : 1.0;
        // This is the call formula, so delta must stay positive. d1 - sK is d2, and K / F turns
        // the premium-adjusted delta into a share of the forward.
        const double recomputed = premium_adjusted ? discount * normal_cdf(d1 - sK) * K / F : discount * normal_cdf(d1);
        EXPECT_NEAR(recomputed, delta, 1e-6);
    }
}

TEST(FunctionsPage, SmileNamesProductCodesAndMethodsAreAccepted) {
    const Page page = read_page();
    for (const Row& r : page.codes("Smile names")) {
        const std::string name = unquote(r[0]);
        const Value v = create_example("page.smile." + name, name);
        EXPECT_EQ(v, Value("page.smile." + name)) << shown(v);
    }

    ASSERT_EQ(create_example("page.products"), Value("page.products"));
    // All products and methods below are valued on this one model, so a failed calibration ends
    // the test here and does not repeat as an error for each code.
    const Value model = call("X_Dupire_Calibrate", {"page.products.lv", "page.products", 60, 20, 2.0});
    ASSERT_EQ(model, Value("page.products.lv")) << shown(model);
    // a one-year product near the forward, knocked out outside (1.10, 1.30) from 3 to 9 months
    for (const Row& r : page.codes("Product codes")) {
        const std::string code = unquote(r[0]);
        SCOPED_TRACE(code);
        const std::string name = "page.product." + code;
        // Every code gets the same full argument list, barriers and window included, so a code
        // added to the page is tested without a case of its own.
        const Value v = valuation(name, "page.products.lv", "PDE", 60, 20, 1, code, 1.20, 1, 1.30, 1.10, 0.25, 0.75);
        ASSERT_EQ(v, Value(name)) << shown(v);
        EXPECT_TRUE(std::isfinite(pv(name)));
    }
    // Here only the making of the valuation is checked, as no price is asked for.
    for (const Row& r : page.codes("Methods")) {
        const std::string method = unquote(r[0]);
        const Value v = valuation("page.method", "page.products.lv", method, 1024, 20, 1, "C", 1.20, 1);
        EXPECT_FALSE(failed(v)) << method << ": " << shown(v);
    }
}

TEST(FunctionsPage, ModelOutputCodesAreAnsweredByTheirModels) {
    const Page page = read_page();
    const std::vector<excel::Cell> cells = run_worked_lines(page);
    std::map<std::string, Value> cell;
    for (const excel::Cell& c : cells) cell[c.name] = c.value;

    // the model that each calibration function's worked line made
    std::map<std::string, std::string> models;
    // Matches lines of the form cell = X_..._Calibrate( and takes the cell name and the function.
    // The cell's value is then the name of the calibrated model. If a function has several such
    // lines, the last one is used.
    const std::regex calibration(R"((\w+)\s*=\s*(X_\w+_Calibrate)\()");
    for (std::sregex_iterator it(page.workbook.begin(), page.workbook.end(), calibration), end; it != end; ++it) {
        const Value& v = cell[(*it)[1]];
        ASSERT_TRUE(v.is_text() && !failed(v)) << (*it)[2] << ": " << shown(v);
        models[(*it)[2]] = v.text();
    }
    for (const excel::Function& f : addin().functions())
        if (f.name.size() > 10 && f.name.substr(f.name.size() - 10) == "_Calibrate") {
            EXPECT_TRUE(models.count(f.name)) << "no worked line for " << f.name;
        }

    const std::vector<Row>& common = page.codes("Every model");
    for (const auto& [function, model] : models) {
        // The table that belongs to a function is found by the end of its heading, for example ":
        // X_Dupire_Calibrate". The 2 stands for the colon and the blank.
        const auto section = std::find_if(page.code_tables.begin(), page.code_tables.end(), [&](const auto& t) {
            return t.first.size() > function.size() &&
                   t.first.substr(t.first.size() - function.size() - 2) == ": " + function;
        });
        ASSERT_NE(section, page.code_tables.end()) << "no output codes for " << function;
        // A copy, because the codes shared by all models are appended and the page's own table
        // must stay as it is for the next function.
        std::vector<Row> rows = section->second;
        rows.insert(rows.end(), common.begin(), common.end());

        const std::string valued = "page.valued." + function;
        const Value v = valuation(valued, model, "PDE", 40, 10, 1, "C", 1.20, 1);
        ASSERT_EQ(v, Value(valued)) << shown(v);
        // a valuation model has no grids and no results before its first "pv"
        for (const char* code : {"spot_grid", "time_grid", "result"}) {
            const bool listed = std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return unquote(r[0]) == code; });
            // Codes that the page does not list for this model are not asked for, since the page
            // promises nothing about them.
            if (!listed) continue;
            const Value fresh = call("X_Model_Output", {valued, code, 1, 0.5});
            // An empty array is the expected answer, not an error. This has to run before the pv
            // call below, which is what fills the grids and results.
            EXPECT_EQ(fresh, Value(excel::Array{})) << function << " " << code << ": " << shown(fresh);
        }
        EXPECT_TRUE(std::isfinite(pv(valued))) << function;
        for (const Row& r : rows) {
            ASSERT_EQ(r.size(), 3u);
            const std::string code = unquote(r[0]);
            SCOPED_TRACE(function + " " + code);
            const Value calibrated = call("X_Model_Output", {model, code, 1, 0.5});
            ASSERT_TRUE(calibrated.is_array()) << shown(calibrated);
            const excel::Array& a = calibrated.array();
            // "1 x 1" is tested first because it also ends in " x 1", which otherwise stands for
            // one column with any positive number of rows. For other sizes in the page it is
            // enough that the answer is an array.
            if (r[1] == "1 x 1") {
                EXPECT_TRUE(a.rows == 1 && a.columns == 1) << a.rows << " x " << a.columns;
            } else if (r[1].size() > 4 && r[1].substr(r[1].size() - 4) == " x 1") {
                EXPECT_TRUE(a.rows > 0 && a.columns == 1) << a.rows << " x " << a.columns;
            }
            // The same code is asked of the valuation model, which can answer with its grids and
            // results only because pv has run above.
            const Value after_pv = call("X_Model_Output", {valued, code, 1, 0.5});
            EXPECT_TRUE(after_pv.is_array()) << "on the valuation model: " << shown(after_pv);
        }
    }
}

}  // namespace
