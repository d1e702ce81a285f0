// The Monte-Carlo value of the mixed local-volatility model is the weighted sum of one batch
// per mixture state, every state counted. A digital call struck far below any reachable spot
// pays 1 on every path of every state, so its undiscounted value is exactly the sum of the
// weights, 1; and a call agrees with the finite-difference value, which weights every state's
// column of the same model.
#include "sheet.hpp"

#include <cmath>
#include <string>

using namespace sheet;

namespace {

Value weights() { return table(2, 2, {0, 0.4, 2, 0.8}); }

class MixedMonteCarlo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(create_eurusd("EURUSD.mmc"), Value("EURUSD.mmc"));
        for (int n : {3, 5}) {
            const std::string name = "MX.mmc." + std::to_string(n);
            ASSERT_EQ(call("X_MixedDupire_Calibrate", {name, "EURUSD.mmc", 60, 20, 1.5, weights(), n}), Value(name));
        }
    }
    static Value monte_carlo(const std::string& model, int paths, const std::string& product, double strike) {
        return valuation("unused", model, "MC", paths, 20, 1, product, strike, 1.0);
    }
};

}  // namespace

TEST_F(MixedMonteCarlo, DigitalStruckNearZeroIsWorthOneOnEveryState) {
    for (int n : {3, 5}) {
        const Value v = monte_carlo("MX.mmc." + std::to_string(n), 256, "DC", 0.01);
        ASSERT_TRUE(v.is_number()) << v;
        EXPECT_NEAR(v.number(), 1.0, 1e-12) << n << " states";
    }
}

// With three states the outer ones each carry a sixth of the weight, the upper one with the
// largest volatility. A call's payoff is 1-Lipschitz in S_T, so the variance of the weighted sum
// of batches, sum_k pi_k^2 Var_k / paths, is at most the variance of the mixture's S_T (a
// standard deviation below 0.1 here) over the paths; four such deviations bound its error.
TEST_F(MixedMonteCarlo, CallAgreesWithTheFiniteDifferenceValueOfAllStates) {
    const int paths = 65536;
    ASSERT_EQ(valuation("V.mmc", "MX.mmc.3", "PDE", 60, 20, 1, "C", 1.19, 1.0), Value("V.mmc"));
    const double pde = pv("V.mmc");
    const Value mc = monte_carlo("MX.mmc.3", paths, "C", 1.19);
    ASSERT_TRUE(mc.is_number()) << mc;
    const double df = call("X_Process_Info", {"EURUSD.mmc", "df_dom", 1.0, 0.0, 1.0}).number();
    EXPECT_NEAR(mc.number() * df, pde, 4 * 0.1 / std::sqrt(double(paths)));
}
