#include "sheet.hpp"

#include <cmath>

using namespace sheet;

namespace {

// mixing weight rising linearly from 0.2 at time 0 to 0.6 at two years
Value rising_weights() { return table(2, 2, {0, 0.2, 2, 0.6}); }

Value calibrate_mixed(const std::string& name, const std::string& process, Value weights,
                      int n_states, int n_spot = 100, int n_time = 30, double T = 1.5) {
    return call("X_MixedDupire_Calibrate", {name, process, n_spot, n_time, T, std::move(weights), n_states});
}

class MixedDupireSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(create_eurusd("EURUSD.mx"), Value("EURUSD.mx"));
        ASSERT_EQ(calibrate_mixed("MX", "EURUSD.mx", rising_weights(), 5), Value("MX"));
        ASSERT_EQ(call("X_Dupire_Calibrate", {"LV.mx", "EURUSD.mx", 100, 30, 1.5}), Value("LV.mx"));
    }
};

}  // namespace

TEST_F(MixedDupireSheet, FailureTexts) {
    const struct {
        Value result;
        std::string message;
    } cases[] = {
        {calibrate_mixed("MX.bad", "nowhere", Value(), -1, 0), "object NOT in repository, nowhere, Utility.hpp:1609"},
        {calibrate_mixed("MX.bad", "EURUSD.mx", rising_weights(), 5, 0), "n_spot must be at least 1, 0, xlExports.hpp:44"},
        {calibrate_mixed("MX.bad", "EURUSD.mx", rising_weights(), 0), "invalid number of states, 0, Model.hpp:1290"},
        {calibrate_mixed("MX.bad", "EURUSD.mx", rising_weights(), 2147483647), "invalid number of states, 2147483647, Model.hpp:1290"},
        {calibrate_mixed("MX.bad", "EURUSD.mx", table(2, 1, {0, 1}), 5), "invalid mixing weight table, Model.hpp:1291"},
        {calibrate_mixed("MX.bad", "EURUSD.mx", Value(), 5), "invalid mixing weight table, Model.hpp:1291"},
        {valuation("V.bad", "MX", "pde", 100, 30, 1, "C", 1.17, 1), "unspecified numerical method, xlExports.hpp:339"},
        {valuation("V.bad", "MX", "", 100, 30, 1, "C", 1.17, 1), "unspecified numerical method, xlExports.hpp:339"},
        {valuation("V.bad", "MX", "PDE", 100, 0, 1, "C", 1.17, 1), "n_time must be at least 1, 0, xlExports.hpp:45"},
        {valuation("V.bad", "MX", "MC", 0, 30, 1, "C", 1.17, 1), "number of paths must be at least 1, 0, xlExports.hpp:62"},
        {valuation("V.bad", "MX", "MC", 1000, 30, 1, "KOC", 1.17, 1, 1.3, 1.1, 0.8, 0.2), "invalid barrier window, Model.hpp:175"},
        {valuation("V.bad", "MX", "PDE", 100, 30, 1, "KOC", 1.17, 1, 1.3, 1.1, 0.8, 0.2), "invalid barrier window, Model.hpp:175"},
        // the states run one after another: the paths of one state are in flight, all of them count as work
        {valuation("V.bad", "MX", "MC", 16000000, 200, 1, "C", 1.17, 1), "simulation too large, 16000000, 5, 2.02000000e+02, xlExports.hpp:84"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.result), c.message);
    // a one-row table holds no weight that is linear in time
    EXPECT_EQ(message_of(calibrate_mixed("MX.bad", "EURUSD.mx", table(1, 2, {1, 0.5}), 5)),
              "invalid mixing weight table, the weight is linear in time between two rows or more, Model.hpp:1291");
    EXPECT_EQ(message_of(output("MX.bad", "pv")), "object NOT in repository, MX.bad, Utility.hpp:1609");
    ASSERT_EQ(valuation("V.mx.clone", "MX", "PDE", 100, 30, 1, "C", 1.17, 1), Value("V.mx.clone"));
    EXPECT_EQ(message_of(valuation("V.bad", "V.mx.clone", "MC", 1000, 30, 1, "C", 1.17, 1)),
              "invalid calibrated model id, xlExports.hpp:313");
}

TEST_F(MixedDupireSheet, TableColumnsAreTimesAndWeights) {
    const Value tenors = output("MX", "vol_tenor"), weights = output("MX", "mix_wgts");
    ASSERT_TRUE(tenors.is_array()) << tenors;
    ASSERT_TRUE(weights.is_array()) << weights;
    ASSERT_EQ(tenors.array().rows, 5u);
    ASSERT_EQ(weights.array().rows, 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        const double t = tenors.array().at(k, 0).number();
        EXPECT_NEAR(weights.array().at(k, 0).number(), 0.2 + 0.2 * t, 1e-12) << "tenor " << t;
    }
    const Value omega = output("MX", "vol_omega");
    ASSERT_TRUE(omega.is_array());
    EXPECT_EQ(omega.array().rows, 5u);
}

// The PDE value per state, the Monte-Carlo batches per state weighted by the worksheet
// function, and the Dupire model that the leverage reproduces all price the same call. The
// Monte-Carlo tolerance is several standard errors of a call of this size on 16384 paths
// per state (standard deviation of the payoff below 0.05).
TEST_F(MixedDupireSheet, PdeMonteCarloAndDupireAgreeOnACall) {
    ASSERT_EQ(valuation("V.mx", "MX", "PDE", 100, 30, 1, "C", 1.19, 1), Value("V.mx"));
    const double pde = pv("V.mx");
    const Value mc = valuation("unused", "MX", "MC", 16384, 30, 1, "C", 1.19, 1);
    ASSERT_TRUE(mc.is_number()) << mc;
    EXPECT_EQ(message_of(output("unused", "pv")), "object NOT in repository, unused, Utility.hpp:1609");
    const double df = call("X_Process_Info", {"EURUSD.mx", "df_dom", 1.0, 0.0, 1.0}).number();
    EXPECT_NEAR(mc.number() * df, pde, 4 * 0.05 / std::sqrt(16384.0));
    ASSERT_EQ(valuation("V.lv.mx", "LV.mx", "PDE", 100, 30, 1, "C", 1.19, 1), Value("V.lv.mx"));
    EXPECT_NEAR(pde, pv("V.lv.mx"), 5e-4);
    const Value sv = output("V.mx", "pv_sv");
    ASSERT_TRUE(sv.is_array()) << sv;
    EXPECT_EQ(sv.array().rows, 1u);
    EXPECT_GT(sv.array().at(0, 0).number(), 0.0);
}
