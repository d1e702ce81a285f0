/*
 * Builds calibrated models from worksheet arguments and stores each under the name the sheet gives
 * it. Each exported function passes its own model type to one shared template, together with a
 * callable that reads whatever arguments that model takes beyond the common grid sizes, horizon
 * and process. The template runs the whole sequence inside worksheet_call, so a bad range, a
 * refused size or a failed construction ends as a text in the cell. The three-factor models also
 * need two short-rate models, built from swaption ranges after the QuantLib evaluation date has
 * been set.
 */
#include <Ostrel/xlExports.hpp>

#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>
#include <Ostrel/process/rates.hpp>

#include <ql/settings.hpp>
#include <ql/time/date.hpp>

#include <cmath>
#include <string>
#include <tuple>
#include <utility>

using namespace Ostrel;

namespace {

// Looks the process up, checks the grid sizes, builds the model from (n_spot, n_time, T,
// process) followed by what `further` returns for the process, and stores it under its name.
template <class Model, class Further>
xlOper4* calibrate(const char* model_name, const char* process_name, int32_t n_spot,
                   int32_t n_time, double T, Further&& further) {
    // Everything from the name lookup to the result text runs inside this lambda, because the C
    // interface must not see an exception. The arguments are captured by reference, which works
    // since the call finishes before this function returns.
    return worksheet_call([&] {
        const auto process = get_process(text_argument(process_name));
        check_grid_sizes(n_spot, n_time, T);
        // further(process) is evaluated before std::apply unpacks its tuple, so a faulty table is
        // reported before any model is built. The tuple's elements become the constructor's
        // trailing arguments, so their order and types must match the constructor of Model.
        std::shared_ptr<IModel> model = std::apply(
            [&](auto&&... rest) {
                return std::make_shared<Model>(n_spot, n_time, T, process,
                                               std::forward<decltype(rest)>(rest)...);
            },
            further(process));
        // Reached only once the constructor has returned: a calibration that throws never gets as
        // far as store_model. The cell then shows the model's name, which other worksheet
        // functions take as their model argument.
        const std::string key = text_argument(model_name);
        store_model(key, std::move(model));
        result_text(key);
    });
}

template <class Model>
xlOper4* calibrate(const char* model_name, const char* process_name, int32_t n_spot,
                   int32_t n_time, double T) {
    // The empty tuple adds nothing, so Model is constructed from the four common arguments alone.
    return calibrate<Model>(model_name, process_name, n_spot, n_time, T,
                            [](const auto&) { return std::tuple<>(); });
}

}  // namespace

xlOper4* X_Dupire_Calibrate(const char* model, const char* process, int32_t n_spot,
                            int32_t n_time, double T) {
    return calibrate<Dupire>(model, process, n_spot, n_time, T);
}

xlOper4* X_StaticReplication_Calibrate(const char* model, const char* process, int32_t n_spot,
                                       int32_t n_time, double T) {
    return calibrate<StaticReplication>(model, process, n_spot, n_time, T);
}

xlOper4* X_MixedDupire_Calibrate(const char* model, const char* process, int32_t n_spot,
                                 int32_t n_time, double T, DataRange mixing_weights,
                                 int32_t n_states) {
    // The range is read inside the callable and not before the call to calibrate, so that a
    // conversion failure is thrown within worksheet_call.
    return calibrate<MixedDupire>(model, process, n_spot, n_time, T, [&](const auto&) {
        return std::make_tuple(table_from_oper(mixing_weights, "the mixing-weight table"), static_cast<int>(n_states));
    });
}

xlOper4* X_OUDupire_Calibrate(const char* model, const char* process, int32_t n_spot,
                              int32_t n_time, double T, DataRange mixing_weights, double s0,
                              double kappa, double sigma, double rho) {
    // The order in the tuple is the constructor's order: weights, s0, kappa, sigma, rho. The last
    // four are all doubles, so swapping two of them would still compile.
    return calibrate<OUDupire>(model, process, n_spot, n_time, T, [&](const auto&) {
        return std::make_tuple(table_from_oper(mixing_weights, "the mixing-weight table"), s0, kappa, sigma, rho);
    });
}

xlOper4* X_MCOUDupire_Calibrate(const char* model, const char* process, int32_t n_spot,
                                int32_t n_time, double T, DataRange mixing_weights, double s0,
                                double kappa, double sigma, int32_t n_states) {
    // Same leading arguments as for OUDupire, but the last one is a count of states, passed as an
    // int, where that model takes rho.
    return calibrate<MCOUDupire>(model, process, n_spot, n_time, T, [&](const auto&) {
        return std::make_tuple(table_from_oper(mixing_weights, "the mixing-weight table"), s0, kappa, sigma,
                               static_cast<int>(n_states));
    });
}

namespace Ostrel {

std::shared_ptr<SwaptionGenerator> make_swaption_generator(int date,
                                                           const std::shared_ptr<Interp1D>& curve,
                                                           DataRange range, const char* table) {
    // The null test has to come first in the condition below, since is_array dereferences the
    // cell.
    const xlOper4* oper = range.oper;
    // a currency cell, at least one option tenor and one swap tenor
    if (oper == nullptr || !is_array(*oper) || oper->val.array.rows < 2 ||
        oper->val.array.columns < 2)
        throw_runtime_error("xlExports.hpp", "92", "invalid swaption volatility matrix");
    const std::size_t rows = oper->val.array.rows, cols = oper->val.array.columns;
    const auto* cells = static_cast<const xlOper4*>(oper->val.array.lparray);
    // Cells lie row after row. In a range 4 columns wide, cell(2, 1) is element 2 * 4 + 1 = 9.
    auto cell = [&](std::size_t i, std::size_t j) -> const xlOper4& { return cells[i * cols + j]; };

    const std::string currency = cell_text(cell(0, 0));
    std::vector<std::string> option_tenors, swap_tenors;
    // Row 0 and column 0 hold labels, so both loops start at 1 and label i lands at index i - 1,
    // in step with the rows and columns of vols.
    for (std::size_t i = 1; i < rows; ++i) option_tenors.push_back(cell_text(cell(i, 0)));
    for (std::size_t j = 1; j < cols; ++j) swap_tenors.push_back(cell_text(cell(0, j)));
    // quoted in basis points
    MatrixHandle vols = make_matrix(rows - 1, cols - 1);
    for (std::size_t i = 1; i < rows; ++i)
        for (std::size_t j = 1; j < cols; ++j) {
            // The test is written as a negation so that NaN, for which every comparison is false,
            // is refused along with zero, negative and infinite values.
            const double bp = cell_number(cell(i, j));
            if (!(bp > 0 && std::isfinite(bp)))
                throw_runtime_error("xlExports.hpp", "95", std::string(table) + " swaption volatility must be positive",
                                    option_tenors[i - 1], swap_tenors[j - 1], num_to_string(bp));
            // A quote of 85 becomes 0.0085. The cell at (1, 1) of the range goes to (0, 0) of the
            // matrix.
            vols(i - 1, j - 1) = bp / 10000;
        }
    return std::make_shared<SwaptionGenerator>(date, currency, curve, option_tenors, swap_tenors,
                                               vols);
}

}  // namespace Ostrel

namespace {

// The horizon of the rates curve: swaption expiries beyond it have no discount factors.
constexpr double max_rate_time = 100;

// The term-structure table of the three-factor models: the times in column 0 (also the
// calibration times of both short-rate models), then the spot/foreign, spot/domestic and
// domestic/foreign correlations.
struct TermStructures {
    MatrixHandle table;
    VectorHandle column(int j) const { return VectorHandle(table.column(j)); }
};

// Reads the table and refuses it unless every row can be used: at least one row and four columns,
// times strictly increasing within (0, max_rate_time], and three consistent correlations. Columns
// after the fourth are converted to numbers too but not used here. All times are checked before
// the first correlation.
TermStructures term_structures_from(DataRange range) {
    TermStructures ts{table_from_oper(range, "the term-structure table")};
    const MatrixHandle& m = ts.table;
    if (m.size1() < 1 || m.size2() < 4)
        throw_runtime_error("xlExports.hpp", "104", "invalid term structure table",
                            num_to_string(static_cast<int>(m.size1())),
                            num_to_string(static_cast<int>(m.size2())));
    // the swaptions of the calibration expire at these times, one after another
    for (std::size_t i = 0; i < m.size1(); ++i)
        if (!(m(i, 0) > 0 && m(i, 0) <= max_rate_time) || (i > 0 && !(m(i, 0) > m(i - 1, 0))))
            throw_runtime_error("xlExports.hpp", "109", "invalid term structure times",
                                num_to_string(m(i, 0)));
    // pairs[k - 1] names table column k in the error text, so this order must follow the column
    // order.
    static const char* const pairs[3] = {"spot/foreign rate", "spot/domestic rate", "domestic/foreign rate"};
    for (std::size_t i = 0; i < m.size1(); ++i) {
        for (std::size_t k = 1; k <= 3; ++k)
            if (!(m(i, k) >= -1 && m(i, k) <= 1))
                throw_runtime_error("xlExports.hpp", "111", "term structure correlation must lie between -1 and 1",
                                    pairs[k - 1], num_to_string(m(i, 0)), num_to_string(m(i, k)));
        // With unit diagonal and entries in [-1, 1] the matrix of the spot and the two rates is
        // positive semi-definite when its determinant is not negative (up to rounding).
        const double sf = m(i, 1), sd = m(i, 2), df = m(i, 3);
        // Each pair can be in range while the three contradict one another. With 0.9, 0.9 and -0.9
        // the determinant is 1 - 1.458 - 2.43 = -2.888 and the row is refused; with three ones it
        // is 1 + 2 - 3 = 0 and the row passes. The small tolerance keeps such borderline rows from
        // failing through rounding.
        if (1 + 2 * sf * sd * df - sf * sf - sd * sd - df * df < -1e-12)
            throw_runtime_error("xlExports.hpp", "113", "term structure correlations do not form a correlation matrix",
                                num_to_string(m(i, 0)), num_to_string(sf), num_to_string(sd), num_to_string(df));
    }
    return ts;
}

std::shared_ptr<HullWhite1F> short_rate_model(const Process& process,
                                              const std::shared_ptr<Interp1D>& curve,
                                              const TermStructures& ts, DataRange swaptions,
                                              const char* table) {
    // The label in table only serves the error texts, telling the user which of the two swaption
    // ranges holds a bad quote.
    const auto generator = make_swaption_generator(process.date, curve, swaptions, table);
    return std::make_shared<HullWhite1F>(0.1, ts.column(0), generator);
}

// Everything the three-factor models take after the process: the two short-rate models,
// domestic first, then the three (times, values) pairs, each with its own copy of the times.
auto three_factor_arguments(const Process& process, DataRange term_structures,
                            DataRange domestic_swaptions, DataRange foreign_swaptions) {
    // Checked first, so a faulty table throws before the process-wide evaluation date is changed.
    const TermStructures ts = term_structures_from(term_structures);
    // a QuantLib date from the Excel serial; it stays the evaluation date after the call
    QuantLib::Settings::instance().evaluationDate() = QuantLib::Date(process.date);
    // Separate statements fix the order: if both swaption ranges are faulty, the domestic one is
    // reported. Inside a single make_tuple call the order of evaluation would be unspecified.
    auto domestic = short_rate_model(process, process.domestic_curve, ts, domestic_swaptions, "domestic");
    auto foreign = short_rate_model(process, process.foreign_curve, ts, foreign_swaptions, "foreign");
    // The pairs follow the table's columns: spot/foreign, spot/domestic, domestic/foreign. All six
    // vectors have the same type, so a changed order would compile and silently exchange
    // correlations.
    return std::make_tuple(std::move(domestic), std::move(foreign), ts.column(0), ts.column(1),
                           ts.column(0), ts.column(2), ts.column(0), ts.column(3));
}

}  // namespace

xlOper4* X_GeneralDupire_Calibrate(const char* model, const char* process, int32_t n_spot,
                                   int32_t n_time, double T, DataRange term_structures,
                                   DataRange domestic_swaptions, DataRange foreign_swaptions,
                                   DataRange, int32_t) {
    // The tuple supplies eight constructor arguments after the process: two short-rate models and
    // six vectors.
    return calibrate<GeneralDupire>(model, process, n_spot, n_time, T, [&](const auto& p) {
        return three_factor_arguments(*p, term_structures, domestic_swaptions, foreign_swaptions);
    });
}

xlOper4* X_MixedGenDupire_Calibrate(const char* model, const char* process, int32_t n_spot,
                                    int32_t n_time, double T, DataRange term_structures,
                                    DataRange domestic_swaptions, DataRange foreign_swaptions,
                                    DataRange mixing_weights, int32_t n_states) {
    return calibrate<MixedGeneralDupire>(model, process, n_spot, n_time, T, [&](const auto& p) {
        // one statement each: the ranges are read in the order of the arguments
        auto rates = three_factor_arguments(*p, term_structures, domestic_swaptions, foreign_swaptions);
        MatrixHandle weights = table_from_oper(mixing_weights, "the mixing-weight table");
        // Appends the weights and the state count after the eight rate arguments, giving ten in
        // all after the process.
        return std::tuple_cat(std::move(rates),
                              std::make_tuple(std::move(weights), static_cast<int>(n_states)));
    });
}
