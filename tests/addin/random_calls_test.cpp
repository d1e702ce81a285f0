// Every worksheet function called with random well-formed arguments: numbers including NaN,
// infinities and huge values, texts, missing and nil operands, arrays of random shapes and
// cell types, names that exist and names that do not. Every call must come back with a
// value (a name, a number, an array or a failure text); under the sanitizers the run also
// shows that nothing crashes, overruns or leaks.
#include "sheet.hpp"

#include <climits>
#include <cmath>
#include <limits>
#include <random>

using namespace sheet;

namespace {

// Draws arguments from one seeded generator. The draws share a single stream, so adding, removing
// or reordering one changes the arguments of the calls after it.
class RandomArguments {
public:
    explicit RandomArguments(unsigned seed) : rng(seed) {}

    // Uniform index from 0 to n - 1. n must be at least 1: for 0 the upper bound wraps round to
    // the largest size_t.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

    // One draw in three is an ordinary number between -2 and 3; the others come from the list,
    // which mixes non-finite and extreme values with plausible strikes, times and convention
    // codes.
    double number() {
        static const double special[] = {std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         1e308, -1e308, 1e-300, 0.0, -0.0, 1, -1, 0.25, 0.5, 2,
                                         1.1, 1.17, 1.3, 99.5, 150, 11, 111, -7};
        if (pick(3) == 0) return std::uniform_real_distribution<double>(-2, 3)(rng);
        return special[pick(std::size(special))];
    }

    // Extremes of int beside small grid sizes, so that some calls are refused and others run a
    // model quickly.
    int integer() {
        static const int counts[] = {INT_MIN, -1, 0, 1, 2, 3, 8, 25, 40, INT_MAX, 100001};
        return counts[pick(std::size(counts))];
    }

    // Two draws in twelve leave the word list: one gives 300 characters, longer than the 255 that
    // a returned text may have, the other up to 11 arbitrary bytes.
    std::string text() {
        static const char* const words[] = {
            "P", "M", "SR", "V", "", "p", "fz.none", "PolyInDelta", "Uni-SVI", "Bi-SVI",
            "Tri-SVI", "ThreeSVI", "LowVolThreeSVI", "df_dom", "df_fgn", "forward", "cash",
            "ivol_std_atm", "ivol_by_strike", "strike_by_std_delta", "ivol_by_std_delta",
            "strike_by_delta", "ivol_by_delta", "ivol_atm", "PDE", "MC", "pde", "C", "P", "DC",
            "DP", "KOC", "KOP", "DNT", "STR", "pv", "pv_sv", "spot_grid", "time_grid",
            "localvol"};
        switch (pick(12)) {
        case 0: return std::string(300, 'x');
        case 1: {
            std::string s(pick(12), ' ');
            // 1 + pick(255) covers 1 to 255 and leaves out 0, which would end a C string early.
            for (char& c : s) c = static_cast<char>(1 + pick(255));
            return s;
        }
        default: return words[pick(std::size(words))];
        }
    }

    // Half of the cells are numbers; nil, error, logical, text and missing cells share the other
    // half equally.
    Value cell() {
        switch (pick(10)) {
        case 0: return Value(excel::Nil{});
        case 1: return Value(excel::Error{xlerrNA});
        case 2: return Value(pick(2) == 0);
        case 3: return Value(text());
        case 4: return Value();
        default: return Value(pick(2) ? number() : std::uniform_real_distribution<double>(0, 1.5)(rng));
        }
    }

    Value range() {
        switch (pick(8)) {
        case 0: return Value();
        case 1: return cell();
        case 2: return usd_df();
        case 3: return eurusd_quotes();
        default: {
            // Up to 6 rows and 8 columns. Either count may be 0, which gives an empty array and is
            // a case worth sending.
            const size_t rows = pick(7), cols = pick(9);
            std::vector<Value> v;
            for (size_t i = 0; i < rows * cols; ++i) v.push_back(cell());
            return cells(rows, cols, std::move(v));
        }
        }
    }

    // An argument for a parameter of the given type letter; now and then an operand of
    // another kind, which the host coerces as Excel does or refuses.
    Value argument(char letter) {
        if (pick(12) == 0) return pick(2) ? Value() : cell();
        switch (letter) {
        case 'C': return Value(text());
        // Worksheet numbers are doubles, so an integer parameter is sent as one; each int is
        // represented exactly.
        case 'J': return Value(static_cast<double>(integer()));
        case 'B': return Value(number());
        default: return range();
        }
    }

private:
    std::mt19937 rng;
};

// Per function, the values that its arguments are drawn from most of the time (names, code
// words, well-formed tables), so that calls get past the look-ups and code words into the
// models; an empty list leaves the argument to the general draw.
struct Signature {
    const char* name;
    // One letter per argument, so the length of the string also sets how many arguments are
    // passed.
    const char* types;
    // Matched to the arguments by position. The list may be shorter than types; the arguments
    // beyond its end keep their general draw.
    std::vector<std::vector<Value>> words;
};

// P is listed twice to be drawn more often. M names a model, so the look-up also meets an object
// of the wrong kind.
const std::vector<Value> processes = {"P", "P", "Q", "M", ""};
const std::vector<Value> models = {"M", "SR", "V", "MX", "VX", "OU", "MCOU", "GD", "MGD", "P", "Q"};
// mixing weights: flat, rising, one row, one column, times out of order
const std::vector<Value> mixing_tables = {
    table(2, 2, {0, 0.5, 2, 0.5}), table(3, 2, {0.1, 0.2, 1, 0.6, 3, 0.9}), table(1, 2, {1, 0.5}),
    table(2, 1, {0, 1}), table(2, 2, {1, 0.5, 0.5, 0.5})};
const std::vector<Value> state_counts = {1, 3, 5, 0, -2, 1001, 2147483647};
// The first two tables have four columns and ascending times; the third lacks a column and the
// fourth has its times in descending order.
const std::vector<Value> term_tables = {
    table(2, 4, {0.5, -0.3, 0.2, 0.4, 1, -0.3, 0.2, 0.4}), table(1, 4, {1, 0, 0, 0}),
    table(2, 3, {0.5, 0, 0, 1, 0, 0}), table(2, 4, {1, 0, 0, 0, 0.5, 0, 0, 0})};
// A 3 x 3 block with the currency in the corner, 1Y and 2Y across the top and 6M and the given
// tenor down the side. vol fills both diagonal cells, hence it is copied and not moved.
Value swaption_range(Value currency, Value tenor, Value vol) {
    return cells(3, 3, {std::move(currency), "1Y", "2Y", "6M", vol, 80.0, std::move(tenor), 80.0, vol});
}
// The test's own set-up calibrates with the first two entries, so these must remain usable; the
// later ones vary the currency, tenor, volatility or shape. The same holds for the leading mixing
// and term tables.
const std::vector<Value> swaption_ranges = {
    swaption_range("USD", "1Y", 80.0), swaption_range("EUR", "2Y", 60.0), swaption_range("JPY", "1Y", 0.0),
    swaption_range("GBP", "1Y", 80.0), swaption_range(1.0, "1Y", 80.0), swaption_range("USD", "1Q", 80.0),
    swaption_range("USD", "0D", -80.0), swaption_range("EUR", "1000Y", 1e9), swaption_range("USD", Value(), 80.0),
    swaption_range("EUR", 3.0, Value("x")), cells(1, 2, {"USD", "1Y"}), cells(2, 1, {"USD", "1Y"})};

// Copies the lists above during initialisation, which runs in order of definition within a source
// file, so those lists have to stay above this table.
const Signature functions[] = {
    {"X_Process_Create", "CJBPPPC", {{"Q", "P"}, {}, {}, {}, {}, {}, {"PolyInDelta", "Uni-SVI", "Bi-SVI", "Tri-SVI", "ThreeSVI", "LowVolThreeSVI"}}},
    {"X_Process_Info", "CCBBB", {processes, {"df_dom", "df_fgn", "forward", "cash", "ivol_std_atm", "ivol_by_strike", "strike_by_std_delta", "ivol_by_std_delta", "strike_by_delta", "ivol_by_delta", "ivol_atm"}}},
    {"X_Dupire_Calibrate", "CCJJB", {{"Q", "M"}, processes}},
    {"X_StaticReplication_Calibrate", "CCJJB", {{"Q", "SR"}, processes}},
    {"X_MixedDupire_Calibrate", "CCJJBPJ", {{"Q", "MX"}, processes, {}, {}, {}, mixing_tables, state_counts}},
    {"X_OUDupire_Calibrate", "CCJJBPBBBB", {{"Q", "OU"}, processes, {}, {}, {}, mixing_tables}},
    {"X_MCOUDupire_Calibrate", "CCJJBPBBBJ", {{"Q", "MCOU"}, processes, {}, {}, {}, mixing_tables, {}, {}, {}, state_counts}},
    {"X_GeneralDupire_Calibrate", "CCJJBPPPPJ", {{"Q", "GD"}, processes, {}, {}, {}, term_tables, swaption_ranges, swaption_ranges}},
    {"X_MixedGenDupire_Calibrate", "CCJJBPPPPJ", {{"Q", "MGD"}, processes, {}, {}, {}, term_tables, swaption_ranges, swaption_ranges, mixing_tables, state_counts}},
    {"X_Model_Output", "CJB", {models, {"pv", "spot_grid", "time_grid", "localvol", "pv_sv", "result", "vol_tenor", "vol_omega", "vol_alpha", "mix_wgts", "vol_rho"}}},
    {"X_Model_Valuation", "CCCJJJCBBBBBB", {{"Q", "V", "M", "MX", "OU", "MCOU", "GD"}, models, {"PDE", "MC", "pde"}, {}, {}, {}, {"C", "P", "DC", "DP", "KOC", "KOP", "DNT", "STR"}}},
};

}  // namespace

// Stores a process and a model of each kind first, so that the drawn names refer to real objects.
// The random calls may then overwrite them, as their targets include P, M and V.
TEST(RandomCalls, EveryCallReturnsAValueOrAFailureText) {
    ASSERT_EQ(create_eurusd("P"), Value("P"));
    ASSERT_EQ(call("X_Dupire_Calibrate", {"M", "P", 40, 10, 1.0}), Value("M"));
    ASSERT_EQ(call("X_StaticReplication_Calibrate", {"SR", "P", 40, 10, 1.0}), Value("SR"));
    ASSERT_EQ(call("X_Model_Valuation", {"V", "M", "PDE", 40, 10, 1, "KOC", 1.17, 0.5, 1.3, 1.0,
                                         0.1, 0.4}),
              Value("V"));
    ASSERT_EQ(call("X_MixedDupire_Calibrate", {"MX", "P", 40, 10, 1.0, mixing_tables[1], 3}), Value("MX"));
    ASSERT_EQ(call("X_Model_Valuation", {"VX", "MX", "PDE", 40, 10, 1, "C", 1.17, 0.5, 0, 0, 0, 0}),
              Value("VX"));
    ASSERT_EQ(call("X_OUDupire_Calibrate", {"OU", "P", 30, 10, 1.0, mixing_tables[0], 0.5, 1.0, 0.5, -0.3}),
              Value("OU"));
    ASSERT_EQ(call("X_MCOUDupire_Calibrate", {"MCOU", "P", 30, 10, 1.0, mixing_tables[0], 0.5, 1.0, 0.5, 5}),
              Value("MCOU"));
    ASSERT_EQ(call("X_GeneralDupire_Calibrate", {"GD", "P", 30, 10, 1.0, term_tables[0], swaption_ranges[0],
                                                 swaption_ranges[1], Value(), 0}),
              Value("GD"));
    ASSERT_EQ(call("X_MixedGenDupire_Calibrate", {"MGD", "P", 30, 10, 1.0, term_tables[0], swaption_ranges[0],
                                                  swaption_ranges[1], mixing_tables[0], 3}),
              Value("MGD"));

    // A fixed seed repeats the same calls on each run with one standard library; the distributions
    // may differ between libraries.
    RandomArguments random(20261221);
    for (int n = 0; n < 4000; ++n) {
        const Signature& f = functions[random.pick(std::size(functions))];
        std::vector<Value> args;
        for (const char* t = f.types; *t; ++t) args.push_back(random.argument(*t));
        // A general argument has already been drawn for each position; where a list exists it
        // replaces that draw three times in four. The remaining quarter still sends arbitrary
        // input to names and code words.
        for (size_t k = 0; k < f.words.size() && k < args.size(); ++k)
            if (!f.words[k].empty() && random.pick(4) != 0)
                args[k] = f.words[k][random.pick(f.words[k].size())];
        const Value result = call(f.name, args);
        const bool answered = result.is_text() || result.is_number() || result.is_array() ||
                              result.is_error();
        EXPECT_TRUE(answered) << f.name << " returned " << excel::display(result);
        if (result.is_text()) {
            // Excel's older string format stores the length in one byte, so a longer text could
            // not be returned whole.
            EXPECT_LE(result.text().size(), 255u);
        }
    }
    // a process stays under its name through every failed re-creation
    EXPECT_TRUE(call("X_Process_Info", {"P", "cash", 0.0, 0.0, 1.0}).is_number());
}
