// The one-factor Hull-White short-rate model with constant mean reversion and a volatility
// that is constant between calibration expiries, calibrated on construction to at-the-money
// co-terminal swaptions.
#pragma once
#include <Ostrel/utility/interp.hpp>
#include <Ostrel/utility/vector.hpp>

#include <memory>

namespace Ostrel {

class SwaptionGenerator;

// sigmas[i] holds on (times[i-1], times[i]] (from 0 for i = 0) and the last also beyond the
// last expiry. After construction the model is read-only: variance, add_drift_term and sigma
// keep no state and may be called from several threads.
class HullWhite1F {
public:
    // Mean reversion max(1e-4, a); expiries (years, at least one, increasing within (0, 100],
    // else refused) are copied. The swaption for expiries[i] runs to about the last expiry,
    // in whole index periods; its volatility is solved from the matrix's normal price in
    // closed form by Jamshidian's decomposition, holding the earlier volatilities fixed.
    HullWhite1F(double a, const VectorHandle& expiries, const std::shared_ptr<SwaptionGenerator>& generator);

    // Variance of the factor at t: the integral of sigma(s)^2 exp(-2a(t - s)) over [0, t].
    double variance(double t) const;
    // r + the convexity part of the short rate's drift at time x: the integral over [0, x] of
    // sigma(s)^2 exp(-a(x - s)) (1 - exp(-a(x - s))) / a.
    VectorHandle add_drift_term(double x, const VectorHandle& r) const;
    // The amount add_drift_term adds, for sweeps that write the rates into their own storage.
    double drift_term(double x) const;
    double sigma(double t) const;

    double min_mean_reversion;
    VectorHandle times;
    VectorHandle sigmas;
    double mean_reversion;
    std::shared_ptr<Interp1D> log_discount_curve;

private:
    struct Integrals {
        double first;   // exp(-a t) J_1(t)
        double second;  // exp(-2a t) J_2(t)
    };
    // J_c(t) = the integral of c a sigma(s)^2 exp(c a s) over [0, t], one pass over the
    // volatility steps up to t; taken times exp(-c a t) inside the sum so that a large a t
    // cannot overflow.
    Integrals integrals(double t) const;
};

}  // namespace Ostrel
