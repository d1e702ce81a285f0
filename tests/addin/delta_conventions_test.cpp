// The convention code of X_Process_Info picks the delta the trader means: the strike and the
// volatility returned for a delta, put back into that convention's delta formula, give the
// delta back.
#include "sheet.hpp"
#include "model/oracles.hpp"

#include <cmath>

using namespace sheet;

namespace {

using oracles::normal_cdf;

double info(const std::string& code, double t, double x, double convention) {
    return info_number("EURUSD.delta", code, t, x, convention);
}

// The delta of an option struck at K with total deviation s, forward F and foreign discount
// factor df: phi df N(phi d1) for spot delta, without df for forward delta, and N(phi d2) K / F
// in place of N(phi d1) when the premium is included.
double delta_of(bool spot, bool premium_adjusted, double phi, double K, double F, double s, double df) {
    const double d1 = std::log(F / K) / s + s / 2, d2 = d1 - s;
    const double discount = spot ? df : 1.0;
    return premium_adjusted ? phi * discount * normal_cdf(phi * d2) * K / F : phi * discount * normal_cdf(phi * d1);
}

}  // namespace

TEST(DeltaConventions, StrikeAndVolatilityForADeltaGiveTheDeltaBack) {
    ASSERT_EQ(create_eurusd("EURUSD.delta"), Value("EURUSD.delta"));
    const struct {
        double code;
        bool spot, premium_adjusted;
    } conventions[] = {{1, true, false}, {11, false, false}, {0, true, true}, {10, false, true}};
    for (double t : {0.5, 1.0, 2.0}) {
        const double F = info("forward", t, 0, 1), df = info("df_fgn", t, 0, 1);
        for (const auto& c : conventions)
            for (double delta : {0.25, -0.25}) {
                SCOPED_TRACE(testing::Message() << "t " << t << ", code " << c.code << ", delta " << delta);
                const double K = info("strike_by_delta", t, delta, c.code);
                const double vol = info("ivol_by_delta", t, delta, c.code);
                // the volatility is the smile's own at that strike
                EXPECT_NEAR(info("ivol_by_strike", t, K, c.code), vol, 1e-10);
                const double phi = delta > 0 ? 1.0 : -1.0;
                EXPECT_NEAR(delta_of(c.spot, c.premium_adjusted, phi, K, F, vol * std::sqrt(t), df), delta, 1e-9);
            }
    }
}
