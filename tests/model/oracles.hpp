// Closed forms for the flat market: Black values of calls, puts, digitals and straddles, and
// the lognormal probability of ending between two levels.
#pragma once

#include <cmath>
#include <numbers>
#include <string>

namespace oracles {

inline double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// Discounted value of a European product on a lognormal forward F with total deviation
// s = sigma sqrt(T); codes as in make_product.
inline double black(const std::string& code, double F, double K, double s, double df) {
    const double d1 = std::log(F / K) / s + 0.5 * s, d2 = d1 - s;
    const double call = F * normal_cdf(d1) - K * normal_cdf(d2);
    const double put = K * normal_cdf(-d2) - F * normal_cdf(-d1);
    if (code == "C") return df * call;
    if (code == "P") return df * put;
    if (code == "STR") return df * (call + put);
    if (code == "DC") return df * normal_cdf(d2);
    if (code == "DP") return df * normal_cdf(-d2);
    return NAN;
}

// Discounted Black vega per unit of volatility, with total deviation s = sigma sqrt(T): the
// scale that turns a value difference into one of implied vol.
inline double black_vega(double F, double K, double s, double df, double T) {
    const double d1 = std::log(F / K) / s + 0.5 * s;
    return df * F * std::exp(-0.5 * d1 * d1) / std::sqrt(2 * std::numbers::pi) * std::sqrt(T);
}

// P(L < S_T < U) for a lognormal forward F with total deviation s.
inline double probability_between(double F, double L, double U, double s) {
    const auto below = [&](double K) { return normal_cdf((std::log(K / F) + 0.5 * s * s) / s); };
    return below(U) - below(L);
}

// Undiscounted value of max(S_T - K, 0) paid only when S_T < U (K < U).
inline double call_below(double F, double K, double U, double s) {
    const auto d1 = [&](double x) { return std::log(F / x) / s + 0.5 * s; };
    return F * (normal_cdf(d1(K)) - normal_cdf(d1(U))) - K * (normal_cdf(d1(K) - s) - normal_cdf(d1(U) - s));
}

}  // namespace oracles
