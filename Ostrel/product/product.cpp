/*
 * Turns a product code into an immutable contract and computes what that contract pays at
 * maturity. make_product settles each term once, at construction, because the fields are const.
 * After that a payoff depends on the spot passed in and at most on strike and is_put. Barriers and
 * window are carried along but not consulted by the payoffs here.
 */
#include <Ostrel/product/product.hpp>

#include <algorithm>
#include <cmath>

namespace Ostrel {

// With strike 100 and S = 90 the put pays 10 and the call 0.
double EuropeanVanilla::payoff(double S) const {
    return is_put ? std::max(strike - S, 0.0) : std::max(S - strike, 0.0);
}

double EuropeanStraddle::payoff(double S) const { return std::abs(S - strike); }

// Both comparisons are strict: at S equal to the strike the call and the put each pay 0, while on
// either side of it exactly one of them pays 1.
double EuropeanDigital::payoff(double S) const {
    if (is_put)
        return S < strike ? 1.0 : 0.0;
    return S > strike ? 1.0 : 0.0;
}

double NoTouch::payoff(double) const { return 1.0; }

double Barrier::payoff(double S) const {
    return is_put ? std::max(strike - S, 0.0) : std::max(S - strike, 0.0);
}

namespace {
// Finite and strictly positive, so even the logarithms of these levels are finite, about 46 and
// -46.
constexpr double no_upper_barrier = 1e20;
constexpr double no_lower_barrier = 1e-20;
}  // namespace

std::shared_ptr<Product> make_product(const std::string& code, double strike, double maturity,
                                      double upper, double lower, double window_start,
                                      double window_end) {
    const double whole_life_end = std::min(maturity, no_upper_barrier);
    // With maturity 1, a window_end of 2 closes at 1 and one of 0.5 stays at 0.5.
    const double window_close = std::min(maturity, window_end);
    if (code == "C")
        return std::make_shared<EuropeanVanilla>(maturity, no_upper_barrier, no_lower_barrier,
                                                 0.0, whole_life_end, strike, 0);
    if (code == "P")
        return std::make_shared<EuropeanVanilla>(maturity, no_upper_barrier, no_lower_barrier,
                                                 0.0, whole_life_end, strike, 1);
    if (code == "DC")
        return std::make_shared<EuropeanDigital>(maturity, no_upper_barrier, no_lower_barrier,
                                                 0.0, whole_life_end, strike, 0);
    if (code == "DP")
        return std::make_shared<EuropeanDigital>(maturity, no_upper_barrier, no_lower_barrier,
                                                 0.0, whole_life_end, strike, 1);
    if (code == "KOC")
        return std::make_shared<Barrier>(maturity, upper, lower, window_start, window_close,
                                         strike, 0);
    if (code == "KOP")
        return std::make_shared<Barrier>(maturity, upper, lower, window_start, window_close,
                                         strike, 1);
    // The strike argument is ignored here: the payoff is one unit whatever the spot, so a fixed
    // 1.0 is stored.
    if (code == "DNT")
        return std::make_shared<NoTouch>(maturity, upper, lower, window_start, window_close, 1.0,
                                         0);
    if (code == "STR")
        return std::make_shared<EuropeanStraddle>(maturity, no_upper_barrier, no_lower_barrier,
                                                  0.0, whole_life_end, strike, 0);
    // Reached by an empty or lower-case code too; the helper does not return, so no value is
    // needed after it.
    throw_runtime_error("Product.hpp", "93", "invalid product code ...");
}

}  // namespace Ostrel
