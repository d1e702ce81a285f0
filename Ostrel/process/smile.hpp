// The smile of one expiry: five pillar volatilities quoted by delta under one of four delta
// conventions, placed at five pillar log-strikes, and every strike, delta, probability and
// density question that works through the one virtual operation, the implied variance.
#pragma once
#include <Ostrel/Utility.hpp>

#include <optional>

namespace Ostrel {

// The smile families a process can build; the worksheet passes them by name.
struct SmileType {
    enum : int { PolyInDelta = 0, UniSVI = 1, BiSVI = 2, TriSVI = 3, ThreeSVI = 4, LowVolThreeSVI = 5 };
};

// Delta conventions. A forward convention is 1 or 3; 0 and 1 carry no premium adjustment,
// every other code is treated as premium-adjusted.
struct DeltaType {
    enum : int { Spot = 0, Forward = 1, PremiumAdjustedSpot = 2, PremiumAdjustedForward = 3 };
};

// Deltas of the pillars 10-delta put, 25-delta put, ATM, 25-delta call, 10-delta call.
inline constexpr double pillar_deltas[5] = {-0.10, -0.25, 0.50, 0.25, 0.10};
// Their names in error texts.
inline constexpr const char* pillar_names[5] = {"10-delta put", "25-delta put", "ATM", "25-delta call",
                                                "10-delta call"};
// The names of a delta convention and of a smile family in error texts.
const char* delta_type_name(int delta_type);
const char* smile_type_name(int smile_type);

// How far, in volatility, a smile fit may miss a pillar volatility it was built through
// before it is carried on from where it stopped.
inline constexpr double pillar_fit_tolerance = 1e-6;
// How far a stored smile may miss a quoted pillar volatility, one basis point of vol: a
// process whose smiles miss by more is refused.
inline constexpr double pillar_vol_tolerance = 1e-4;

// The worksheet convention code c: c % 100 selects the delta convention (1 spot, 11 forward,
// 0 premium-adjusted spot, 10 premium-adjusted forward; any other remainder none), and
// c / 100 == 0 puts the ATM pillar at the delta-neutral strike, otherwise at the forward.
std::optional<int> delta_type_of_code(int code);
int atm_delta_neutral_of_code(int code);
// A worksheet cell truncated towards zero to a code; none when it is not a number that fits.
std::optional<int> convention_code(double cell);

class Smile {
public:
    double forward;
    double expiry;
    double df;  // foreign discount factor to the expiry, read only by the spot conventions
    VectorHandle pillar_log_strikes;
    int delta_type;
    int atm_delta_neutral;  // 1: ATM pillar at the delta-neutral strike; 0: at the forward

    // Implied variance (squared Black volatility, not times the expiry) at log-strike k.
    virtual double variance(double k) const = 0;

    // The strike of an option with this delta (call if delta > 0, else put) at total
    // standard deviation s. Closed form without premium adjustment; premium-adjusted calls
    // take the root above the peak of the delta curve. A delta outside (-1, 1), a delta of 0,
    // a spot delta at or beyond the discount factor and a premium-adjusted call delta above
    // the peak have no strike and fail, as does an s that is not positive.
    static double strike_by_delta(double delta, double F, double s, double df, int delta_type);

    // The strike that the smile itself puts at this delta under its own convention.
    double strike_at_delta(double delta) const;
    double vol_at_delta(double delta) const;
    double vol_at_strike(double K) const;
    double atm_vol() const;
    // The strike K with P(S_T < K) = p under the smile's terminal distribution.
    double strike_at_probability(double p) const;
    // Volatilities at the standard pillars: forward deltas with a delta-neutral ATM.
    VectorHandle pillar_vols() const;
    // Risk-neutral density of S_T at K, by differences of the volatility over strike steps
    // of 1e-4 F; the second form takes the step a.
    double density(double K) const;
    double density(double K, double a) const;
    // The largest gap between vols (pillar order) and the smile's volatility at its pillar
    // log-strikes.
    double pillar_miss(const VectorHandle& vols) const;
    // Hagan's lognormal SABR (beta = 1) fitted to the smile at three deltas: (alpha, nu, rho).
    VectorHandle fit_3pt_sabr(const VectorHandle& deltas) const;

protected:
    // Places the pillar log-strikes of vols (pillar order) under the given convention.
    Smile(const VectorHandle& vols, double T, double F, double df, int atm_delta_neutral, int delta_type);
    // Held through shared pointers made for the concrete class; never deleted as a Smile.
    ~Smile() = default;
    Smile(const Smile&) = default;
    Smile& operator=(const Smile&) = default;

    // The volatility every solver reads: the variance floored at 1e-10.
    double vol(double k) const;
};

}  // namespace Ostrel
