// The smile families: a polynomial in a delta-like coordinate that interpolates the five
// pillars exactly, and four SVI-type shapes whose five parameters are fitted to them.
// All take (pillar vols, T, F, df, atm_delta_neutral, delta_type) as the Smile base does.
#pragma once
#include <Ostrel/process/smile.hpp>

namespace Ostrel {

// ln sigma as a quartic in N((k - ln F) / (sigma sqrt T)) - centre, evaluated twice: first
// with the ATM volatility in the coordinate, then with the volatility that gives.
class SmilePID final : public Smile {
public:
    SmilePID(const VectorHandle& vols, double T, double F, double df, int atm_delta_neutral, int delta_type);
    double variance(double k) const override;

    VectorHandle pillar_coeffs;
    VectorHandle atm_coeffs;
    double centre;
    double atm_pillar_vol;

private:
    double log_forward_;
    double sqrt_expiry_;
};

// p0 + p1 (k - p2) + p3 (sqrt((k - p2)^2 + p4^2) - p4): centre p2 and width p4 fitted.
class SmileUniSVI final : public Smile {
public:
    SmileUniSVI(const VectorHandle& vols, double T, double F, double df, int atm_delta_neutral, int delta_type);
    double variance(double k) const override;

    VectorHandle params;
};

// Two hyperbolae about one fitted centre, with widths fixed by the 25-delta span.
class SmileBiSVI final : public Smile {
public:
    SmileBiSVI(const VectorHandle& vols, double T, double F, double df, int atm_delta_neutral, int delta_type);
    double variance(double k) const override;

    VectorHandle params;
    double s1;
    double s2;
};

// Three hyperbolae hinged at the 25-delta put, ATM and 25-delta call log-strikes.
class SmileTriSVI final : public Smile {
public:
    SmileTriSVI(const VectorHandle& vols, double T, double F, double df, int atm_delta_neutral, int delta_type);
    double variance(double k) const override;

    VectorHandle params;
    double f1;
    double f2;
    double f3;
};

// A level at the ATM log-strike plus smoothed one-sided slopes hinged at the 25-delta put,
// ATM and 25-delta call log-strikes; low_vol narrows the middle hinge to half the width.
class SmileThreeSVI final : public Smile {
public:
    SmileThreeSVI(bool low_vol, const VectorHandle& vols, double T, double F, double df, int atm_delta_neutral,
                  int delta_type);
    double variance(double k) const override;

    VectorHandle params;
    double f1;
    double f2;
    double f3;
};

}  // namespace Ostrel
