/*
 * Converts between deltas, strikes and volatilities on a smile held by five pillars. The
 * constructor turns the pillar volatilities into strikes under the smile's own delta and ATM
 * convention and keeps their logarithms. strike_by_delta inverts a delta at a given total standard
 * deviation; strike_at_delta wraps it in a root search, because the volatility to use depends on
 * the strike being sought. Between pillars the curve comes from variance(k), a squared annual
 * volatility at log strike k, and its slope and curvature give probabilities and densities.
 */
#include <Ostrel/process/smile.hpp>
#include <Ostrel/process/bracket.hpp>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_randist.h>

#include <climits>
#include <cmath>

namespace Ostrel {

namespace {

double N(double x) { return gsl_cdf_ugaussian_P(x); }
double Ninv(double p) { return gsl_cdf_ugaussian_Pinv(p); }
double n(double x) { return gsl_ran_ugaussian_pdf(x); }

bool is_forward_delta(int delta_type) { return delta_type == 1 || delta_type == 3; }
// The cast turns a negative type into a large number, so 0 and 1 alone are unadjusted and every
// other value counts as premium-adjusted.
bool is_premium_adjusted(int delta_type) { return static_cast<unsigned>(delta_type) > 1u; }

}  // namespace

// The last two digits choose the delta type, the hundreds the ATM rule: 110 leaves 10,
// premium-adjusted forward, and 110 / 100 = 1 makes atm_delta_neutral_of_code return 0, an ATM
// strike at the forward.
std::optional<int> delta_type_of_code(int code) {
    switch (code % 100) {
    case 1: return DeltaType::Spot;
    case 11: return DeltaType::Forward;
    case 0: return DeltaType::PremiumAdjustedSpot;
    case 10: return DeltaType::PremiumAdjustedForward;
    default: return std::nullopt;
    }
}

int atm_delta_neutral_of_code(int code) { return code / 100 == 0 ? 1 : 0; }

const char* delta_type_name(int delta_type) {
    switch (delta_type) {
    case DeltaType::Spot: return "spot";
    case DeltaType::Forward: return "forward";
    case DeltaType::PremiumAdjustedSpot: return "premium-adjusted spot";
    case DeltaType::PremiumAdjustedForward: return "premium-adjusted forward";
    default: return "premium-adjusted";
    }
}

const char* smile_type_name(int smile_type) {
    static const char* const names[] = {"PolyInDelta", "Uni-SVI", "Bi-SVI", "Tri-SVI", "ThreeSVI", "LowVolThreeSVI"};
    return smile_type >= 0 && smile_type < 6 ? names[smile_type] : "unknown";
}

std::optional<int> convention_code(double cell) {
    // the open interval (INT_MIN - 1, INT_MAX + 1) is what truncation maps into int
    if (!(cell > static_cast<double>(INT_MIN) - 1.0 && cell < static_cast<double>(INT_MAX) + 1.0))
        return std::nullopt;
    // Truncates towards zero, so 11.9 becomes 11. The range test must come first: converting NaN
    // or an out-of-range double to int is undefined, and NaN fails the test too.
    return static_cast<int>(cell);
}

Smile::Smile(const VectorHandle& vols, double T, double F, double df_, int atm_delta_neutral_, int delta_type_)
    : forward(F), expiry(T), df(df_), pillar_log_strikes(make_vector(5)), delta_type(delta_type_),
      atm_delta_neutral(atm_delta_neutral_) {
    const double sqrt_T = std::sqrt(T);
    for (size_t i = 0; i < 5; ++i) {
        const double s = vols[i] * sqrt_T;
        double K;
        if (i == 2) {
            // A delta-neutral straddle has d1 = 0, or d2 = 0 when premium-adjusted, which flips
            // the sign of the exponent. With F = 100 and s = 0.1 the strikes are 100.50 and 99.50.
            const double sign = is_premium_adjusted(delta_type) ? -1.0 : 1.0;
            K = atm_delta_neutral == 0 ? F : F * std::exp(sign * s * s / 2);
        } else {
            K = strike_by_delta(pillar_deltas[i], F, s, df, delta_type);
        }
        pillar_log_strikes[i] = std::log(K);
    }
    // At an expiry too close to today the pillars fall on one strike and no smile goes
    // through them.
    for (size_t i = 0; i < 5; ++i) {
        // The ATM strike skips the checks of strike_by_delta, so a NaN ATM volatility is first
        // caught here.
        if (!std::isfinite(pillar_log_strikes[i]))
            throw_runtime_error("Process.hpp", "905", "no smile at expiry " + num_to_string(T),
                                str_join(" ", "no strike for the", pillar_names[i], "pillar"));
        // The comparison is exact. At s = 1e-17, for example, every exponential rounds to 1 and
        // all strikes equal F.
        for (size_t j = 0; j < i; ++j)
            if (pillar_log_strikes[i] == pillar_log_strikes[j])
                throw_runtime_error("Process.hpp", "906", "no smile at expiry " + num_to_string(T),
                                    str_join(" ", "the", pillar_names[j], "and", pillar_names[i],
                                             "pillars fall on one strike"));
    }
}

// The floor keeps the volatility at 1e-5 or more, so callers can divide by it. A NaN variance
// passes through std::max in this argument order, and pillar_miss relies on seeing it.
double Smile::vol(double k) const { return std::sqrt(std::max(variance(k), 1e-10)); }

// The sign of delta selects call or put, and s is volatility times the square root of time.
// Forward deltas ignore df. Unadjusted deltas have a closed form; premium-adjusted ones contain
// the strike itself and need a root search.
double Smile::strike_by_delta(double delta, double F, double s, double df, int delta_type) {
    if (!(delta > -1.0 && delta < 1.0) || delta == 0.0)
        throw_runtime_error("Process.hpp", "912", "no strike for delta " + num_to_string(delta),
                            "a delta lies strictly between -1 and 1 and is not 0");
    if (!(s > 0.0 && std::isfinite(s)))
        throw_runtime_error("Process.hpp", "913", "no strike for delta " + num_to_string(delta),
                            "total standard deviation " + num_to_string(s) + " is not a positive number");
    const double phi = delta > 0 ? 1.0 : -1.0;
    const double df_eff = is_forward_delta(delta_type) ? 1.0 : df;
    const auto what = [=](const char* kind) {
        return str_join(" ", "no strike for", kind, "delta", num_to_string(delta), "at total standard deviation",
                        num_to_string(s));
    };
    if (!is_premium_adjusted(delta_type)) {
        // phi delta / df' must be a probability strictly between 0 and 1
        if (!(std::fabs(delta) < df_eff))
            throw_runtime_error("Process.hpp", "914", "no strike for spot delta " + num_to_string(delta),
                                "a spot delta stays below the foreign discount factor " + num_to_string(df_eff));
        // For F = 100, s = 0.1 and a forward delta of -0.25, Ninv(0.25) = -0.674, the exponent is
        // 0.1 * (0.05 - 0.674) = -0.0624 and K is about 93.95.
        const double K = F * std::exp(s * (s / 2 - phi * Ninv(phi * delta / df_eff)));
        // so far out that the strike rounds to 0 or overflows
        if (!(K > 0.0 && K < HUGE_VAL))
            throw_runtime_error("Process.hpp", "919", what(phi > 0 ? "call" : "put"),
                                "the strike lies beyond the range of numbers");
        return K;
    }

    const double e = phi * df_eff;
    const auto delta_objective = [=](double K) {
        const double x = std::log(F / K) / s - s / 2;
        return delta - e * N(phi * x) * K / F;
    };
    // The put delta runs steadily from 0 downwards as K grows, so it has a single root and needs
    // no peak search.
    if (phi < 0)
        return detail::bracket_midpoint(delta_objective, F / 2, 2.0, 1e-12, "915",
                                        [&] { return what("premium-adjusted put"); });

    // The premium-adjusted call delta rises from 0 to a peak and falls back to 0; the
    // quoted strike is the root above the peak, below the unadjusted strike.
    const auto pa_delta_peak_objective = [=](double K) {
        // This is s times the derivative of K N(d2) in K: positive below the peak, zero at it and
        // negative above.
        const double d2 = std::log(F / K) / s - s / 2;
        return s * N(d2) - n(d2);
    };
    // At the upper end d2 = -s, where s N(-s) < n(s) holds for any positive s, so the peak lies
    // below it.
    const double peak = with_context(
        [&] { return gsl_uniroot_fn("brent", pa_delta_peak_objective, 1e-4, F * std::exp(s * s / 2), 1e-10, 100); },
        "Process.hpp", "916", [&] {
            return "no peak of the premium-adjusted call delta curve at total standard deviation " + num_to_string(s);
        });
    // above the peak's delta the curve has no root
    const double above_peak = delta_objective(peak);
    // The objective is the target minus the curve, so a positive value at the peak means the
    // target is out of reach; subtracting it from delta recovers the peak's height for the
    // message.
    if (above_peak > 0)
        throw_runtime_error("Process.hpp", "917", "no strike for premium-adjusted call delta " + num_to_string(delta),
                            str_join(" ", "the delta curve peaks at", num_to_string(delta - above_peak),
                                     "at total standard deviation", num_to_string(s)));
    // Having passed the peak test, delta is below df_eff and Ninv has a valid argument. The
    // adjusted delta at this strike is below the target, so the objective changes sign between the
    // peak and here.
    const double unadjusted = F * std::exp(s * (s / 2 - Ninv(delta / df_eff)));
    return with_context(
        [&] { return gsl_uniroot_fn("brent", delta_objective, peak, unadjusted, 1e-10, 100); }, "Process.hpp", "918",
        [&] { return what("premium-adjusted call"); });
}

// Solves K = strike_by_delta(delta, ..., vol at K), starting from the ATM strike, in the smile's
// own convention.
double Smile::strike_at_delta(double delta) const {
    const double sqrt_T = std::sqrt(expiry);
    const auto strike_for_delta_objective = [&](double K) {
        return K - strike_by_delta(delta, forward, vol(std::log(K)) * sqrt_T, df, delta_type);
    };
    const double K = detail::bracket_midpoint(strike_for_delta_objective, std::exp(pillar_log_strikes[2]), 2.0, 1e-12,
                                              "930", [&] {
                                                  return str_join(" ", "no strike for", delta_type_name(delta_type),
                                                                  "delta", num_to_string(delta), "at expiry",
                                                                  num_to_string(expiry));
                                              });
    // On a steep smile several strikes may share a pillar's delta: the pillar's own strike,
    // the one its quote was built on, is the one read back.
    for (size_t i : {0, 1, 3, 4}) {
        const double pillar = std::exp(pillar_log_strikes[i]);
        // The pillar replaces the root only for an exact pillar delta, when the two differ and the
        // pillar also solves the equation to 1e-5 of its strike. A smile that misses its quote
        // there keeps the root.
        if (delta == pillar_deltas[i] && std::fabs(K / pillar - 1) > 1e-6 &&
            std::fabs(strike_for_delta_objective(pillar)) <= 1e-5 * pillar)
            return pillar;
    }
    return K;
}

double Smile::vol_at_delta(double delta) const { return vol(std::log(strike_at_delta(delta))); }

double Smile::vol_at_strike(double K) const {
    if (!(K > 0.0))
        throw_runtime_error("Process.hpp", "935", "no volatility at strike " + num_to_string(K),
                            "a strike must be positive");
    return vol(std::log(K));
}

double Smile::atm_vol() const { return vol(pillar_log_strikes[2]); }

// Reads the smile at the standard forward-delta strikes whatever convention it was built in, so df
// and delta_type play no part. A volatility equal to the input is therefore expected only where
// the conventions agree.
VectorHandle Smile::pillar_vols() const {
    const double sqrt_T = std::sqrt(expiry);
    VectorHandle vols = make_vector(5);
    for (size_t i = 0; i < 5; ++i) {
        const double delta = pillar_deltas[i];
        const double g = delta > 0 ? 1.0 : -1.0;
        const double z = g * Ninv(g * delta);
        const auto pillar_strike_fwd_objective = [&](double K) {
            const double u = vol(std::log(K)) * sqrt_T;
            return K - forward * std::exp(u * (u / 2 - z));
        };
        const double K = detail::bracket_midpoint(
            pillar_strike_fwd_objective, std::exp(pillar_log_strikes[2]), 1.3, 1e-12, "940", [&] {
                return str_join(" ", "no standard", pillar_names[i], "strike at expiry", num_to_string(expiry));
            });
        vols[i] = vol(std::log(K));
    }
    return vols;
}

double Smile::strike_at_probability(double p) const {
    const double sqrt_T = std::sqrt(expiry);
    const double log_F = std::log(forward);
    const auto smile_cdf_objective = [&](double K) {
        const double k = std::log(K);
        const double sigma = std::sqrt(variance(k));
        const double sigma_up = std::sqrt(variance(k + 1e-4));
        const double sigma_dn = std::sqrt(variance(k - 1e-4));
        const double d2 = (log_F - k) / (sqrt_T * sigma) - sqrt_T * sigma / 2;
        // The probability of ending below K is 1 plus the strike derivative of the undiscounted
        // call. The last term is vega times the smile's slope; the K in vega cancels against the
        // slope being taken in log strike.
        return 1 - N(d2) + n(d2) * sqrt_T * (sigma_up - sigma_dn) / 2e-4 - p;
    };
    // The starting guess is a lognormal quantile at the forward's volatility, so p = 0.5 starts at
    // the forward. p must lie strictly between 0 and 1, or the start is 0 or infinite.
    const double start = forward * std::exp(gsl_cdf_gaussian_Pinv(p, vol(log_F) * sqrt_T));
    return detail::bracket_midpoint(smile_cdf_objective, start, 1.3, 1e-10, "945", [&] {
        return str_join(" ", "no strike at probability", num_to_string(p), "at expiry", num_to_string(expiry));
    });
}

// Returns the largest absolute gap at the smile's own pillar strikes, with vols in pillar order.
double Smile::pillar_miss(const VectorHandle& vols) const {
    double miss = 0.0;
    for (size_t i = 0; i < 5; ++i) {
        const double gap = std::fabs(vol(pillar_log_strikes[i]) - vols[i]);
        if (!(gap <= miss))  // a NaN volatility misses by everything
            miss = std::isnan(gap) ? INFINITY : gap;
    }
    return miss;
}

double Smile::density(double K) const { return density(K, 1e-4 * forward); }

// Second strike derivative of the undiscounted call, with the smile's slope and curvature taken by
// central differences of step a; K must exceed a for the lower logarithm to exist. On a flat smile
// it reduces to n(d2) / (K r sigma): 0.0398 at K = forward = 100 and r sigma = 0.1. A sharply
// concave smile can make it negative.
double Smile::density(double K, double a) const {
    const double sigma = vol(std::log(K));
    const double sigma_dn = vol(std::log(K - a));
    const double sigma_up = vol(std::log(K + a));
    const double r = std::sqrt(expiry);
    const double d2 = std::log(forward / K) / (r * sigma) - r * sigma / 2;
    const double slope = (sigma_up - sigma_dn) / (2 * a);
    const double curvature = (sigma_up + sigma_dn - 2 * sigma) / (a * a);
    const double d2_slope = -1 / (K * r * sigma) - (d2 + r * sigma) * slope / sigma;
    return n(d2) * (r * K * curvature + r * slope - d2_slope - r * K * d2 * d2_slope * slope);
}

}  // namespace Ostrel
