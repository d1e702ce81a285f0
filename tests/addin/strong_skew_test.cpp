// The USD/JPY worksheet of a strong-skew market: Dupire calibrates past one year, and the
// static replication of its stressed form values at every n_spot.
#include "addin/sheet.hpp"

#include <cmath>

using namespace sheet;

namespace {

Value discount_factors(double rate) {
    std::vector<double> rows;
    for (double t : {1.0 / 12, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0}) {
        rows.push_back(t);
        rows.push_back(std::exp(-rate * t));
    }
    return table(7, 2, rows);
}

// JPY domestic, USD foreign; butterflies and risk reversals scaled for the stressed form
Value create_usdjpy(const std::string& name, double butterfly_scale, double risk_reversal_scale) {
    const double b = butterfly_scale, r = risk_reversal_scale;
    const Value quotes = table(6, 7, {0.0833333, 0.009 * b, 0.0025 * b, 0.105, -0.015 * r, -0.028 * r, 0,
                                      0.25,      0.011 * b, 0.003 * b,  0.103, -0.02 * r,  -0.038 * r, 0,
                                      0.5,       0.013 * b, 0.0035 * b, 0.102, -0.025 * r, -0.048 * r, 0,
                                      1,         0.015 * b, 0.004 * b,  0.1,   -0.03 * r,  -0.057 * r, 0,
                                      2,         0.017 * b, 0.0045 * b, 0.1,   -0.033 * r, -0.063 * r, 10,
                                      5,         0.018 * b, 0.0048 * b, 0.105, -0.035 * r, -0.067 * r, 10});
    return call("X_Process_Create",
                {name, valuation_date, 150.0, discount_factors(0.005), discount_factors(0.04), quotes, "Uni-SVI"});
}

TEST(StrongSkewSheet, DupireCalibratesEveryHorizonTheQuotesCover) {
    ASSERT_EQ(create_usdjpy("USDJPY.ss", 1.0, 1.0), Value("USDJPY.ss"));
    for (double T : {0.5, 1.0, 2.0, 5.0})
        EXPECT_EQ(call("X_Dupire_Calibrate", {"LV.ss", "USDJPY.ss", 200, 100, T}), Value("LV.ss")) << "T = " << T;
}

// Black at the market's vol for the 5-year call at the spot is 2.41161.
TEST(StrongSkewSheet, StressedReplicationValuesAtEveryNSpot) {
    ASSERT_EQ(create_usdjpy("USDJPY.ss.stressed", 1.3, 1.4), Value("USDJPY.ss.stressed"));
    for (int n_spot : {100, 200, 400, 800}) {
        ASSERT_EQ(call("X_StaticReplication_Calibrate", {"SR.ss", "USDJPY.ss.stressed", n_spot, 20, 5.0}),
                  Value("SR.ss"));
        EXPECT_NEAR(pv("SR.ss"), 2.41161, 0.012) << "n_spot " << n_spot;
    }
}

}  // namespace
