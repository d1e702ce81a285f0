#include <Ostrel/process/process.hpp>
#include <Ostrel/process/bracket.hpp>
#include <Ostrel/process/smiles.hpp>

#include <ql/time/calendars/target.hpp>
#include <ql/time/date.hpp>
#include <ql/time/period.hpp>

#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace Ostrel {

namespace {

double log_df(const MatrixHandle& table, size_t row) {
    const double df = table(row, 1);
    if (!(df > 0.0 && std::isfinite(df)))
        throw_runtime_error("Process.hpp", "1009", "discount factors must be positive", num_to_string(df));
    return std::log(df);
}

// the quote table's columns 1 to 5
const char* const quote_names[5] = {"BF10", "BF25", "ATM", "RR25", "RR10"};

// The pillar variance curves end here: the last quoted volatilities are held flat to it.
constexpr double vol_surface_end = 99.0;

// Smiles square strikes and divide by squared strike steps; spots in this range leave room
// for strikes many standard deviations away in either direction.
constexpr double min_spot = 1e-100;
constexpr double max_spot = 1e100;

// ln DF is a straight line beyond the table's last time: the factor there must stay a
// positive number out to the curve's end.
void check_extrapolation(const std::shared_ptr<Interp1D>& curve, const char* table) {
    const double df = discount_factor(curve, 100.0);
    if (!(df > 0.0 && std::isfinite(df)))
        throw_runtime_error("Process.hpp", "1024",
                            std::string(table) + " discount factors extrapolated to 100 years are not positive and finite",
                            num_to_string(df));
}

// ln F is piecewise linear between the knots of the two curves, so the forward is positive
// and finite over the whole curve range when it is so at every knot.
void check_forwards(const Process& process, const MatrixHandle& domestic, const MatrixHandle& foreign) {
    const auto check = [&](double t) {
        const double F = process.forward(t);
        if (!(F > 0.0 && std::isfinite(F)))
            throw_runtime_error("Process.hpp", "1027", "forward from the discount factor tables is not positive and finite",
                                num_to_string(t), num_to_string(F));
    };
    check(0.0);
    for (const MatrixHandle* table : {&domestic, &foreign})
        for (size_t i = 0; i < table->size1(); ++i) check((*table)(i, 0));
    check(100.0);
}

// The pillar vols of quote row j: ATM, butterflies and risk reversals in pillar order.
VectorHandle quoted_pillar_vols(const MatrixHandle& quotes, size_t j) {
    const double bf10 = quotes(j, 1), bf25 = quotes(j, 2), atm = quotes(j, 3);
    const double rr25 = quotes(j, 4), rr10 = quotes(j, 5);
    VectorHandle vols = make_vector(5);
    vols[0] = atm + bf10 - rr10 / 2;
    vols[1] = atm + bf25 - rr25 / 2;
    vols[2] = atm;
    vols[3] = atm + bf25 + rr25 / 2;
    vols[4] = atm + bf10 + rr10 / 2;
    return vols;
}

// The first row of a table whose time (column 0) does not come after the time of the row
// before, counted from 1 as on the worksheet; 0 when the times increase.
size_t first_unordered_row(const MatrixHandle& table) {
    for (size_t i = 1; i < table.size1(); ++i)
        if (!(table(i, 0) > table(i - 1, 0))) return i + 1;
    return 0;
}

// Runs build, a curve over a table's times; GSL's refusal of times out of order gets the
// table and the first row out of order in front of it.
template <class Build>
auto in_table_order(Build build, const MatrixHandle& table, const char* name, const char* line) {
    try {
        return build();
    } catch (const std::runtime_error& e) {
        const size_t row = table.matrix && table.size2() > 0 ? first_unordered_row(table) : 0;
        if (row == 0 || !std::string_view(e.what()).starts_with("gsl: "))
            throw;
        detail::raise_in_context(str_join(" ", name, "table row", num_to_string(static_cast<int>(row)), "time",
                                          num_to_string(table(row - 1, 0)), "does not come after the row before"),
                                 e.what(), "Process.hpp", line);
    }
}

// The undiscounted Black price of a call struck at K on the forward F, total deviation s.
double black_call(double F, double K, double s) {
    const double d1 = std::log(F / K) / s + s / 2;
    return F * gsl_cdf_ugaussian_P(d1) - K * gsl_cdf_ugaussian_P(d1 - s);
}

// Where the quoted vols of a row price calls at the strikes they are quoted at (by delta
// under the row's convention) short of a price curve free of arbitrage, one that falls in
// strike, by less than the strike rises, and is convex: the three neighbouring strikes, in
// rising order, where it fails; none otherwise.
std::optional<std::array<double, 3>> quoted_arbitrage(const VectorHandle& quoted, double T, double F, double df,
                                                      int atm_delta_neutral, int delta_type) {
    std::array<std::pair<double, double>, 5> calls;  // (strike, price) by rising strike
    for (size_t i = 0; i < 5; ++i) {
        const double s = quoted[i] * std::sqrt(T);
        const double atm_sign = static_cast<unsigned>(delta_type) > 1u ? -1.0 : 1.0;
        const double K = i != 2                 ? Smile::strike_by_delta(pillar_deltas[i], F, s, df, delta_type)
                         : atm_delta_neutral != 0 ? F * std::exp(atm_sign * s * s / 2)
                                                  : F;
        calls[i] = {K, black_call(F, K, s)};
        // strikes beyond the numbers are refused by the smile with texts of their own
        if (!(K > 0.0 && K < HUGE_VAL && std::isfinite(calls[i].second)))
            return std::nullopt;
    }
    std::sort(calls.begin(), calls.end());
    const auto slope = [&](size_t i) {
        return (calls[i + 1].second - calls[i].second) / (calls[i + 1].first - calls[i].first);
    };
    for (size_t i = 0; i + 1 < 5; ++i)
        if (!(slope(i) < 0.0 && slope(i) > -1.0) || (i + 2 < 5 && !(slope(i) <= slope(i + 1))))
            return std::array<double, 3>{calls[i].first, calls[i + 1].first, calls[std::min<size_t>(i + 2, 4)].first};
    return std::nullopt;
}

}  // namespace

std::shared_ptr<Interp1D> make_log_discount_curve(const MatrixHandle& table) {
    if (!table.matrix || table.size1() == 0 || table.size2() < 2)
        throw_runtime_error("Process.hpp", "1006", "discount factor table needs rows of time and discount factor");
    // A first row (0, 1) is the curve's own knot at time 0 and is read as such.
    const size_t first = table(0, 0) == 0.0 ? 1 : 0;
    if (first == 1 && table(0, 1) != 1.0)
        throw_runtime_error("Process.hpp", "1008", "discount factor at time 0 must be 1", num_to_string(table(0, 1)));
    if (table.size1() == first)
        throw_runtime_error("Process.hpp", "1006", "discount factor table needs rows of time and discount factor");
    const size_t n = table.size1() - first;
    VectorHandle x = make_vector(n + 3);
    VectorHandle y = make_vector(n + 3);
    x[0] = -1.0;
    x[1] = 0.0;
    y[1] = 0.0;
    for (size_t i = 0; i < n; ++i) {
        // the knots -1, 0 and 100 bound the table's times
        const double t = table(first + i, 0);
        if (!(t > 0.0 && t < 100.0))
            throw_runtime_error("Process.hpp", "1007", "discount factor times must lie between 0 and 100",
                                num_to_string(t));
        x[i + 2] = t;
        y[i + 2] = log_df(table, first + i);
    }
    x[n + 2] = 100.0;
    // straight lines through (0, 0) and the first point, and through the last two points
    y[0] = -y[2] / x[2];
    const size_t a = n == 1 ? 1 : n, b = n + 1;
    y[n + 2] = y[b] + (y[b] - y[a]) / (x[b] - x[a]) * (100.0 - x[b]);
    return std::make_shared<Interp1D>(x, y, false, 0);
}

std::shared_ptr<Smile> make_smile(int smile_type, const VectorHandle& vols, double T, double F, double df,
                                  int atm_delta_neutral, int delta_type, const char* line) {
    switch (smile_type) {
    case SmileType::PolyInDelta: return std::make_shared<SmilePID>(vols, T, F, df, atm_delta_neutral, delta_type);
    case SmileType::UniSVI: return std::make_shared<SmileUniSVI>(vols, T, F, df, atm_delta_neutral, delta_type);
    case SmileType::BiSVI: return std::make_shared<SmileBiSVI>(vols, T, F, df, atm_delta_neutral, delta_type);
    case SmileType::TriSVI: return std::make_shared<SmileTriSVI>(vols, T, F, df, atm_delta_neutral, delta_type);
    case SmileType::ThreeSVI:
        return std::make_shared<SmileThreeSVI>(false, vols, T, F, df, atm_delta_neutral, delta_type);
    case SmileType::LowVolThreeSVI:
        return std::make_shared<SmileThreeSVI>(true, vols, T, F, df, atm_delta_neutral, delta_type);
    default: throw_runtime_error("Process.hpp", line, "invalid vol smile interpolation");
    }
}

Process::Process(int date_, double spot_, const MatrixHandle& domestic, const MatrixHandle& foreign,
                 const MatrixHandle& quotes, int smile_type_)
    : smile_type(smile_type_), date(date_), spot(spot_) {
    if (!(spot_ > 0.0 && std::isfinite(spot_)))
        throw_runtime_error("Process.hpp", "1021", "spot must be positive", num_to_string(spot_));
    if (!(spot_ >= min_spot && spot_ <= max_spot))
        throw_runtime_error("Process.hpp", "1022", "spot must lie between 1e-100 and 1e100", num_to_string(spot_));
    domestic_curve = in_table_order([&] { return make_log_discount_curve(domestic); }, domestic,
                                    "domestic discount factor", "1010");
    foreign_curve = in_table_order([&] { return make_log_discount_curve(foreign); }, foreign,
                                   "foreign discount factor", "1011");
    check_extrapolation(domestic_curve, "domestic");
    check_extrapolation(foreign_curve, "foreign");

    // With no expiry there is nothing to hold the surface flat from.
    if (!quotes.matrix || quotes.size1() == 0)
        throw_runtime_error("Process.hpp", "1031", "empty vol quote table");
    if (quotes.size2() < 7)
        throw_runtime_error("Process.hpp", "1033", "vol quote table needs 7 columns");
    const size_t n = quotes.size1();
    expiries = VectorHandle(quotes.column(0));

    const QuantLib::Date today(static_cast<QuantLib::Date::serial_type>(date_));
    const QuantLib::Date spot_date =
        QuantLib::TARGET().advance(today, QuantLib::Period(2, QuantLib::Days), QuantLib::Following, false);
    const double spot_days = static_cast<double>(spot_date.serialNumber() - today.serialNumber()) / 365.0;
    spot = spot_ * discount_factor(domestic_curve, spot_days) / discount_factor(foreign_curve, spot_days);
    check_forwards(*this, domestic, foreign);

    SurfaceRows surface{make_vector(n + 2), {}};
    for (auto& column : surface.variances) {
        column = make_vector(n + 2);
        column[0] = 0.0;
    }
    surface.times[0] = 0.0;
    surface.times[n + 1] = vol_surface_end;

    std::vector<QuoteRow> rows(n);
    int delta_type = -1;
    for (size_t j = 0; j < n; ++j) {
        const double T = quotes(j, 0);
        // a smile needs a positive expiry, and the surface is held flat from the last one to 99 years
        if (!(T > 0.0 && T < vol_surface_end))
            throw_runtime_error("Process.hpp", "1036", "vol quote expiry must lie between 0 and 99", num_to_string(T));
        for (size_t c = 1; c <= 5; ++c)
            if (!std::isfinite(quotes(j, c)))
                throw_runtime_error("Process.hpp", "1038", "vol quote must be finite", num_to_string(T),
                                    quote_names[c - 1], num_to_string(quotes(j, c)));
        const VectorHandle vols = quoted_pillar_vols(quotes, j);
        // a risk reversal larger than twice ATM plus butterfly leaves a wing without volatility
        for (size_t k = 0; k < 5; ++k)
            if (!(vols[k] > 0.0 && std::isfinite(vols[k])))
                throw_runtime_error("Process.hpp", "1039", "pillar volatility must be positive", num_to_string(T),
                                    pillar_names[k], num_to_string(vols[k]));

        // A row whose code names no convention keeps the previous row's; the first row
        // has none to keep.
        const std::optional<int> code = convention_code(quotes(j, 6));
        const std::optional<int> row_delta_type = code ? delta_type_of_code(*code) : std::nullopt;
        if (!code || (!row_delta_type && j == 0))
            throw_runtime_error("Process.hpp", "1041", "invalid delta convention code", num_to_string(quotes(j, 6)));
        if (row_delta_type)
            delta_type = *row_delta_type;
        const int atm_delta_neutral = atm_delta_neutral_of_code(*code);

        const double F = forward(T);
        const double df = discount_factor(foreign_curve, T);
        if (const auto strikes = quoted_arbitrage(vols, T, F, df, atm_delta_neutral, delta_type))
            throw_runtime_error("Process.hpp", "1072",
                                str_join(" ", "the quotes at expiry", num_to_string(T),
                                         "carry an arbitrage: their call prices at the strikes",
                                         num_to_string((*strikes)[0]), num_to_string((*strikes)[1]), "and",
                                         num_to_string((*strikes)[2]), "do not fall convexly in strike"),
                                "change the quotes");
        const auto smile = make_smile(smile_type, vols, T, F, df, atm_delta_neutral, delta_type, "1049");
        rows[j] = {T, vols, smile, atm_delta_neutral, delta_type};
        const VectorHandle pillar = smile->pillar_vols();
        surface.times[j + 1] = T;
        for (size_t k = 0; k < 5; ++k)
            surface.variances[k][j + 1] = pillar[k] * pillar[k] * T;
    }
    set_pillar_curves(surface, quotes);
    check_pillars_reproduced(rows, surface, quotes);
    check_densities(rows);
}

void Process::check_densities(const std::vector<QuoteRow>& rows) const {
    const auto name = smile_type_name(smile_type);
    // the smiles at the quoted expiries and halfway between them, where the surface is read
    std::vector<double> times;
    for (size_t j = 0; j < rows.size(); ++j) {
        if (j > 0) times.push_back((rows[j - 1].T + rows[j].T) / 2);
        times.push_back(rows[j].T);
    }
    constexpr int steps = 100;
    for (const double t : times) {
        std::shared_ptr<Smile> smile;
        try {
            smile = smile_at(t);
        } catch (const std::runtime_error&) {
            continue;  // a smile that cannot be built halfway fails where it is read, with its text
        }
        const double lo = smile->pillar_log_strikes[0], hi = smile->pillar_log_strikes[4];
        // a density in log-strike, measured against the lognormal's scale at the ATM
        const double scale = smile->atm_vol() * std::sqrt(t);
        for (int s = 0; s <= steps; ++s) {
            const double K = std::exp(lo + (hi - lo) * s / steps);
            // a step relative to the strike keeps the differences clear of rounding far out
            const double density = smile->density(K, 1e-4 * K);
            if (!(density * K * scale >= -1e-8))
                throw_runtime_error("Process.hpp", "1074",
                                    str_join(" ", name, "smile at expiry", num_to_string(t),
                                             "has a negative density between its 10-delta strikes",
                                             num_to_string(std::exp(lo)), "and", num_to_string(std::exp(hi))),
                                    "at strike " + num_to_string(K), "another smile type may fit these quotes");
        }
    }
}

void Process::set_pillar_curves(SurfaceRows& surface, const MatrixHandle& quotes) {
    // the last quoted volatilities held flat out to 99 years
    const size_t n = surface.times.size() - 2;
    for (size_t k = 0; k < 5; ++k) {
        surface.variances[k][n + 1] = surface.variances[k][n] * (vol_surface_end / surface.times[n]);
        pillar_variance_curves[k] = in_table_order(
            [&] { return std::make_shared<Interp1D>(surface.times, surface.variances[k], false, 0); }, quotes,
            "vol quote", "1042");
    }
}

VectorHandle Process::read_back(double T, int atm_delta_neutral, int delta_type) const {
    const auto smile = get_smile(T, atm_delta_neutral, delta_type);
    VectorHandle vols = make_vector(5);
    for (size_t i = 0; i < 5; ++i)
        vols[i] = i == 2 ? smile->atm_vol() : smile->vol_at_delta(pillar_deltas[i]);
    return vols;
}

std::optional<VectorHandle> Process::solve_standard_pillars(const QuoteRow& row) const {
    // Standard pillars v whose smile has the quoted vols at the strikes the quotes were built
    // on: that smile puts those strikes at the quoted deltas under the row's convention, and
    // re-expressed there it is the row's own smile again.
    const double F = row.smile->forward;
    const auto residuals = [&](const VectorHandle& v) {
        VectorHandle r = make_vector(5);
        try {
            const auto smile = make_smile(smile_type, v, row.T, F, 1.0, 1, DeltaType::Forward, "1084");
            for (size_t i = 0; i < 5; ++i)
                r[i] = smile->vol_at_strike(std::exp(row.smile->pillar_log_strikes[i])) - row.quoted[i];
        } catch (const std::runtime_error&) {
            // pillars with no smile of the type: far from every solution
            for (size_t i = 0; i < 5; ++i) r[i] = 1.0;
        }
        return r;
    };
    VectorHandle start = make_vector(5);
    for (size_t k = 0; k < 5; ++k)
        start[k] = std::sqrt(pillar_variance_curves[k]->value(row.T, 0) / row.T);
    // from the pillars stored so far, then from the quotes themselves
    for (const VectorHandle& from : {start, row.quoted}) {
        try {
            const VectorHandle v =
                gsl_multifit_fn("dogleg", 5, residuals, from, 1e-14, {}, make_vector(0), make_vector(0), 30);
            const VectorHandle r = residuals(v);
            bool met = true;
            for (size_t i = 0; i < 5; ++i) met = met && std::fabs(r[i]) <= pillar_fit_tolerance;
            if (met) return v;
        } catch (const std::runtime_error&) {
            // no pillars from this start
        }
    }
    return std::nullopt;
}

void Process::check_pillars_reproduced(const std::vector<QuoteRow>& rows, SurfaceRows& surface,
                                       const MatrixHandle& quotes) {
    const auto what = [&](const char* which, double T, size_t i) {
        return str_join(" ", smile_type_name(smile_type), "smile misses the", which, pillar_names[i], "vol at expiry",
                        num_to_string(T));
    };
    const auto misses = [](double read, double typed) { return !(std::fabs(read - typed) <= pillar_vol_tolerance); };
    const auto refuse = [&](const char* line, const std::string& what, double typed, double read, auto... more) {
        throw_runtime_error("Process.hpp", line, what, "typed " + num_to_string(typed), more...,
                            "read back " + num_to_string(read), "another smile type may fit these quotes");
    };
    // The volatility at the pillar's delta under the smile's own convention, at its ATM
    // strike for the ATM pillar; a read that fails refuses the process with its text.
    const auto smile_read_back = [&](const Smile& smile, const char* line, const char* which, double T, size_t i) {
        return with_context([&] { return i == 2 ? smile.atm_vol() : smile.vol_at_delta(pillar_deltas[i]); },
                            "Process.hpp", line, [&] { return what(which, T, i); });
    };
    // the pillar where what X_Process_Info reads at the row's expiry under its code misses
    // the quotes most, none when the read fails
    const auto worst_read_back = [&](const QuoteRow& row, VectorHandle& read) -> std::optional<size_t> {
        try {
            read = read_back(row.T, row.atm_delta_neutral, row.delta_type);
        } catch (const std::runtime_error&) {
            return std::nullopt;
        }
        size_t worst = 0;
        for (size_t i = 1; i < 5; ++i)
            if (!(std::fabs(read[i] - row.quoted[i]) <= std::fabs(read[worst] - row.quoted[worst]))) worst = i;
        return worst;
    };
    const auto gives_back = [&](const QuoteRow& row) {
        try {
            const auto stored = smile_at(row.T);
            for (size_t i = 0; i < 5; ++i) {
                const double pillar = std::sqrt(pillar_variance_curves[i]->value(row.T, 0) / row.T);
                if (misses(i == 2 ? stored->atm_vol() : stored->vol_at_delta(pillar_deltas[i]), pillar)) return false;
            }
        } catch (const std::runtime_error&) {
            return false;
        }
        VectorHandle read;
        const std::optional<size_t> worst = worst_read_back(row, read);
        return worst && !misses(read[*worst], row.quoted[*worst]);
    };
    for (size_t j = 0; j < rows.size(); ++j) {
        const QuoteRow& row = rows[j];
        const double T = row.T;
        for (size_t i = 0; i < 5; ++i) {
            const double read = smile_read_back(*row.smile, "1066", "quoted", T, i);
            if (misses(read, row.quoted[i]))
                refuse("1066", what("quoted", T, i), row.quoted[i], read);
        }
        // Under a convention other than the standard one the stored smile, rebuilt on pillars
        // at other strikes, may take another shape than the row's: then the stored pillars are
        // solved for so that it gives back the quotes.
        VectorHandle read;
        const std::optional<size_t> first = worst_read_back(row, read);
        bool solved = false;
        if (first && misses(read[*first], row.quoted[*first])) {
            if (const auto pillars = solve_standard_pillars(row)) {
                std::array<double, 5> kept;
                for (size_t k = 0; k < 5; ++k) {
                    kept[k] = surface.variances[k][j + 1];
                    surface.variances[k][j + 1] = (*pillars)[k] * (*pillars)[k] * T;
                }
                set_pillar_curves(surface, quotes);
                // kept only where the stored smile then meets its pillars and gives back the quotes
                solved = gives_back(row);
                if (!solved) {
                    for (size_t k = 0; k < 5; ++k) surface.variances[k][j + 1] = kept[k];
                    set_pillar_curves(surface, quotes);
                }
            }
        }
        const auto stored = smile_at(T);
        for (size_t i = 0; i < 5; ++i) {
            const double pillar = std::sqrt(pillar_variance_curves[i]->value(T, 0) / T);
            const double stored_read = smile_read_back(*stored, "1068", "standard", T, i);
            if (misses(stored_read, pillar))
                refuse("1068", what("standard", T, i), row.quoted[i], stored_read, "stored " + num_to_string(pillar));
        }
        // solved pillars give the quotes back; a read that fails shows its own text in the
        // cell, not a wrong quote
        if (solved || !first)
            continue;
        const std::string under = str_join(" ", "under", delta_type_name(row.delta_type), "delta",
                                           row.atm_delta_neutral ? "with a delta-neutral ATM" : "with the ATM at the forward");
        for (size_t i = 0; i < 5; ++i)
            if (misses(read[i], row.quoted[i]))
                refuse("1070",
                       str_join(" ", smile_type_name(smile_type), "smile at expiry", num_to_string(T), "reads the",
                                pillar_names[i], "vol back", under),
                       row.quoted[i], read[i]);
    }
}

double Process::forward(double t) const {
    return spot * discount_factor(foreign_curve, t) / discount_factor(domestic_curve, t);
}

std::shared_ptr<Smile> Process::smile_at(double t) const {
    // the smile of an expiry today or before it is not defined (the variances divide 0 by 0)
    if (!(t > 0.0))
        throw_runtime_error("Process.hpp", "1080", "no smile at time " + num_to_string(t),
                            "a smile needs an expiry after today");
    if (!(t <= vol_surface_end))
        throw_runtime_error("Process.hpp", "1081", "no smile at time " + num_to_string(t),
                            "the vol surface ends at 99 years");
    VectorHandle vols = make_vector(5);
    for (size_t k = 0; k < 5; ++k)
        vols[k] = std::sqrt(pillar_variance_curves[k]->value(t, 0) / t);
    return make_smile(smile_type, vols, t, forward(t), 1.0, 1, DeltaType::Forward, "1084");
}

std::shared_ptr<Smile> Process::get_smile(double t, int atm_delta_neutral, int delta_type) const {
    const std::shared_ptr<Smile> base = smile_at(t);
    const double F = forward(t);
    const double df = discount_factor(foreign_curve, t);
    const double sqrt_t = std::sqrt(t);
    const auto base_vol = [&](double K) { return base->vol_at_strike(K); };

    VectorHandle vols = make_vector(5);
    const double e = (delta_type == DeltaType::Spot || delta_type == DeltaType::Forward) ? 1.0 : -1.0;
    const double neutral = atm_delta_neutral != 0 ? 1.0 : 0.0;
    const auto atm_strike_objective = [&](double K) {
        const double u = base_vol(K) * sqrt_t;
        return K - F * std::exp(neutral * e * u * u / 2);
    };
    vols[2] = base_vol(with_context(
        [&] { return gsl_uniroot_fn("brent", atm_strike_objective, F / 2, 2 * F, 1e-15, 100); }, "Process.hpp", "1120", [&] {
            return str_join(" ", atm_delta_neutral != 0 ? "no delta-neutral ATM strike" : "no ATM strike",
                            "between half and twice the forward at expiry", num_to_string(t));
        }));

    for (size_t i : {0, 1, 3, 4}) {
        // a spot delta reaches no further than the foreign discount factor
        if (delta_type == DeltaType::Spot && !(std::fabs(pillar_deltas[i]) < df))
            throw_runtime_error("Process.hpp", "1118",
                                str_join(" ", "no", pillar_names[i], "strike under spot delta at expiry",
                                         num_to_string(t)),
                                "a spot delta stays below the foreign discount factor " + num_to_string(df));
        const auto pillar_strike_objective = [&](double K) {
            return K - Smile::strike_by_delta(pillar_deltas[i], F, base_vol(K) * sqrt_t, df, delta_type);
        };
        vols[i] = base_vol(detail::bracket_midpoint(pillar_strike_objective, F, 1.3, 1e-8, "1122", [&] {
            return str_join(" ", "no", pillar_names[i], "strike under", delta_type_name(delta_type),
                            "delta at expiry", num_to_string(t));
        }));
    }
    return make_smile(smile_type, vols, t, F, df, atm_delta_neutral, delta_type, "1124");
}

}  // namespace Ostrel
