/*
 * Creates named market processes from worksheet ranges and answers single-number queries about
 * them. Creation checks the smile name and date, converts the three tables and stores the finished
 * process; a query looks a process up by name and picks a curve or smile value by an info code.
 * Both run inside worksheet_call, so invalid input ends as a text in the cell.
 */
#include <Ostrel/xlExports.hpp>

#include <Ostrel/Process.hpp>

#include <cmath>

using namespace Ostrel;

namespace {

// The codes 0 to 5 are tried in turn, and the name must match exactly, including case.
int smile_type_of(const std::string& name) {
    for (int code = 0; code < 6; ++code)
        if (name == smile_type_name(code)) return code;
    throw_runtime_error("xlExports.hpp", "135", "invalid interpolation");
}

// The curves start today and end at 100 years: no discount factor or forward lies outside.
double curve_time(double t) {
    // Written as a negation so that NaN is refused here too, instead of passing both range checks.
    if (!(t >= 0.0))
        throw_runtime_error("xlExports.hpp", "182", "no discount factor or forward at time " + num_to_string(t),
                            "a time must not lie before today");
    if (!(t <= 100.0))
        throw_runtime_error("xlExports.hpp", "183", "no discount factor or forward at time " + num_to_string(t),
                            "the curves end at 100 years");
    return t;
}

// QuantLib's dates run from 1 January 1901 (serial 367) to 31 December 2199 (109574); the spot
// date, two business days after the valuation date, must lie among them too.
int valuation_date(int32_t date) {
    if (date < 367 || date > 109572)
        throw_runtime_error("xlExports.hpp", "130", "invalid valuation date", num_to_string(date),
                            "the date must lie between 367 (1 January 1901) and 109572 (29 December 2199)");
    return date;
}

struct Convention {
    int atm_delta_neutral;
    int delta_type;
};

// The worksheet convention code: remainder by 100 for the delta type, quotient for the ATM rule.
Convention convention_of(double code) {
    // outside the int range the truncation would be undefined; no such code names a convention
    if (!(std::abs(code) < 2147483648.0))
        throw_runtime_error("xlExports.hpp", "171", "invalid delta convention", num_to_string(code));
    // The fraction is cut off, so 10.9 counts as 10.
    const int n = static_cast<int>(code);
    int delta_type;
    switch (n % 100) {
    case 1: delta_type = 0; break;
    case 11: delta_type = 1; break;
    case 0: delta_type = 2; break;
    case 10: delta_type = 3; break;
    default: throw_runtime_error("xlExports.hpp", "179", "invalid delta convention", num_to_string(n));
    }
    // Code 11 gives quotient 0 and remainder 11, hence {1, 1}; code 111 has the same remainder but
    // quotient 1, hence {0, 1}.
    return {n / 100 == 0 ? 1 : 0, delta_type};
}

}  // namespace

xlOper4* X_Process_Create(const char* name, int32_t date, double spot, DataRange domestic,
                          DataRange foreign, DataRange quotes, const char* smile) {
    return worksheet_call([&] {
        // An unknown smile name fails before any range is read. The quotes are converted next,
        // then the foreign and domestic tables, so the first bad one in that order is reported.
        const int smile_type = smile_type_of(text_argument(smile));
        MatrixHandle quote_table = matrix_from_oper(quotes);
        MatrixHandle foreign_table = matrix_from_oper(foreign);
        MatrixHandle domestic_table = matrix_from_oper(domestic);
        auto process = std::make_shared<Process>(valuation_date(date), spot, domestic_table, foreign_table,
                                                 quote_table, smile_type);
        const std::string key = text_argument(name);
        // Reached only when the constructor has succeeded, so a rejected process is never stored.
        store_process(key, std::move(process));
        result_text(key);
    });
}

xlOper4* X_Process_Info(const char* process_name, const char* info, double t, double x,
                        double convention) {
    return worksheet_call([&] {
        const auto process = get_process(text_argument(process_name));
        const std::string code = text_argument(info);
        double value;
        // The curves hold the logarithm of the discount factor, hence the exponential: a curve
        // value of -0.05 gives about 0.951. curve_time rejects times outside the curve before the
        // lookup.
        if (code == "df_dom") value = std::exp(process->domestic_curve->value(curve_time(t), 0));
        else if (code == "df_fgn") value = std::exp(process->foreign_curve->value(curve_time(t), 0));
        else if (code == "forward") value = process->forward(curve_time(t));
        else if (code == "cash") value = process->spot;
        else if (code == "ivol_std_atm") value = process->smile_at(t)->atm_vol();
        else if (code == "ivol_by_strike") value = process->smile_at(t)->vol_at_strike(x);
        else if (code == "strike_by_std_delta") value = process->smile_at(t)->strike_at_delta(x);
        else if (code == "ivol_by_std_delta") value = process->smile_at(t)->vol_at_delta(x);
        else if (code == "strike_by_delta" || code == "ivol_by_delta" || code == "ivol_atm") {
            // Only these three codes read the convention argument, so an invalid convention does
            // not disturb the others. The smile is requested with the ATM rule and delta type
            // decoded from it.
            const Convention c = convention_of(convention);
            const auto smile = process->get_smile(t, c.atm_delta_neutral, c.delta_type);
            if (code == "strike_by_delta") value = smile->strike_at_delta(x);
            else if (code == "ivol_by_delta") value = smile->vol_at_delta(x);
            else value = smile->atm_vol();
        } else
            throw_runtime_error("xlExports.hpp", "186", "invalid info string");
        // The common exit for all codes: a NaN or infinite value becomes an error text here.
        result_number(value);
    });
}
