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
bool is_premium_adjusted(int delta_type) { return static_cast<unsigned>(delta_type) > 1u; }

}  // namespace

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

std::optional<int> convention_code(double cell) {
    // the open interval (INT_MIN - 1, INT_MAX + 1) is what truncation maps into int
    if (!(cell > static_cast<double>(INT_MIN) - 1.0 && cell < static_cast<double>(INT_MAX) + 1.0))
        return std::nullopt;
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
            const double sign = is_premium_adjusted(delta_type) ? -1.0 : 1.0;
            K = atm_delta_neutral == 0 ? F : F * std::exp(sign * s * s / 2);
        } else {
            K = strike_by_delta(pillar_deltas[i], F, s, df, delta_type);
        }
        pillar_log_strikes[i] = std::log(K);
    }
}

double Smile::vol(double k) const { return std::sqrt(std::max(variance(k), 1e-10)); }

double Smile::strike_by_delta(double delta, double F, double s, double df, int delta_type) {
    const double phi = delta > 0 ? 1.0 : -1.0;
    const double df_eff = is_forward_delta(delta_type) ? 1.0 : df;
    if (!is_premium_adjusted(delta_type))
        return F * std::exp(s * (s / 2 - phi * Ninv(phi * delta / df_eff)));

    const double e = phi * df_eff;
    const auto delta_objective = [=](double K) {
        const double x = std::log(F / K) / s - s / 2;
        return delta - e * N(phi * x) * K / F;
    };
    if (phi < 0)
        return detail::bracket_midpoint(delta_objective, F / 2, 2.0, 1e-12);

    // The premium-adjusted call delta rises from 0 to a peak and falls back to 0; the
    // quoted strike is the root above the peak, below the unadjusted strike.
    const auto pa_delta_peak_objective = [=](double K) {
        const double d2 = std::log(F / K) / s - s / 2;
        return s * N(d2) - n(d2);
    };
    const double peak = gsl_uniroot_fn("brent", pa_delta_peak_objective, 1e-4, F * std::exp(s * s / 2), 1e-10, 100);
    const double unadjusted = F * std::exp(s * (s / 2 - Ninv(delta / df_eff)));
    return gsl_uniroot_fn("brent", delta_objective, peak, unadjusted, 1e-10, 100);
}

double Smile::strike_at_delta(double delta) const {
    const double sqrt_T = std::sqrt(expiry);
    const auto strike_for_delta_objective = [&](double K) {
        return K - strike_by_delta(delta, forward, vol(std::log(K)) * sqrt_T, df, delta_type);
    };
    return detail::bracket_midpoint(strike_for_delta_objective, std::exp(pillar_log_strikes[2]), 2.0, 1e-12);
}

double Smile::vol_at_delta(double delta) const { return vol(std::log(strike_at_delta(delta))); }

double Smile::vol_at_strike(double K) const { return vol(std::log(K)); }

double Smile::atm_vol() const { return vol(pillar_log_strikes[2]); }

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
        const double K = detail::bracket_midpoint(pillar_strike_fwd_objective, std::exp(pillar_log_strikes[2]), 1.3, 1e-12);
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
        return 1 - N(d2) + n(d2) * sqrt_T * (sigma_up - sigma_dn) / 2e-4 - p;
    };
    const double start = forward * std::exp(gsl_cdf_gaussian_Pinv(p, vol(log_F) * sqrt_T));
    return detail::bracket_midpoint(smile_cdf_objective, start, 1.3, 1e-10);
}

double Smile::density(double K) const {
    const double a = 1e-4 * forward;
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
