// The Ornstein-Uhlenbeck and three-factor models from the worksheet. Each calibrated model
// reproduces the smile it was calibrated to, so its value of a vanilla lies close to the
// Dupire value of the same call on the same grids: that checks that every argument reaches
// its place.
#include "sheet.hpp"

#include <ql/settings.hpp>
#include <ql/time/date.hpp>

using namespace sheet;

namespace {

// Normal swaption volatilities in basis points: currency, option tenors down, swap tenors across.
Value swaptions(const std::string& currency, double bp = 80) {
    return cells(4, 4, {currency, "1Y", "2Y", "5Y",
                        "6M", bp, bp, bp,
                        "1Y", bp, bp, bp,
                        "2Y", bp, bp, bp});
}

// times, then the spot/foreign, spot/domestic and domestic/foreign correlations
Value correlations() { return table(2, 4, {0.5, -0.3, 0.2, 0.4, 1.5, -0.3, 0.2, 0.4}); }

Value three_factor(const std::string& function, const std::string& name, Value ts, Value domestic,
                   Value foreign, Value ninth = Value(), int tenth = 0) {
    return call(function, {name, "EURUSD.sv", 40, 10, 1.5, std::move(ts), std::move(domestic),
                           std::move(foreign), std::move(ninth), tenth});
}

Value general(const std::string& name, Value ts, Value domestic, Value foreign) {
    return three_factor("X_GeneralDupire_Calibrate", name, std::move(ts), std::move(domestic),
                        std::move(foreign));
}

Value ou(const std::string& name, int n_spot, Value weights, double rho) {
    return call("X_OUDupire_Calibrate",
                {name, "EURUSD.sv", n_spot, 10, 1.5, std::move(weights), 0.5, 1.0, 0.5, rho});
}

Value flat_weights() { return table(2, 2, {0, 0.5, 2, 0.5}); }

class StochasticModels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(create_eurusd("EURUSD.sv"), Value("EURUSD.sv"));
        ASSERT_EQ(call("X_Dupire_Calibrate", {"LV.sv", "EURUSD.sv", 40, 10, 1.5}), Value("LV.sv"));
        ASSERT_EQ(valuation("V.lv.sv", "LV.sv", "PDE", 40, 10, 1, "C", 1.19, 1), Value("V.lv.sv"));
        dupire_call = pv("V.lv.sv");
    }
    static double dupire_call;
};

double StochasticModels::dupire_call = 0;

}  // namespace

TEST_F(StochasticModels, OrnsteinUhlenbeckValuesAnyMethodText) {
    ASSERT_EQ(ou("OU", 40, flat_weights(), -0.3), Value("OU"));
    for (const char* method : {"PDE", "MC", ""}) {
        ASSERT_EQ(valuation("V.ou", "OU", method, 40, 10, 1, "C", 1.19, 1), Value("V.ou")) << method;
        // within 3% on these coarse grids
        EXPECT_NEAR(pv("V.ou"), dupire_call, 1.5e-3) << method;
    }
    EXPECT_EQ(message_of(valuation("V.bad", "V.ou", "PDE", 40, 10, 1, "C", 1.19, 1)),
              "invalid calibrated model id, xlExports.hpp:313");
    EXPECT_EQ(message_of(ou("OU.bad", 0, flat_weights(), 0.0)), "n_spot must be at least 1, 0, xlExports.hpp:44");
    EXPECT_EQ(message_of(ou("OU.bad", 40, table(2, 1, {0, 1}), 0.0)), "invalid mixing weight table, Model.hpp:1492");
    // the spot x factor grid of 20000 spot intervals would not fit
    EXPECT_EQ(message_of(ou("OU.bad", 20000, flat_weights(), 0.0)), "invalid grid size, Model.hpp:161");
}

TEST_F(StochasticModels, MarkovChainModel) {
    ASSERT_EQ(call("X_MCOUDupire_Calibrate", {"MCOU", "EURUSD.sv", 40, 10, 1.5, flat_weights(), 0.5, 1.0, 0.5, 5}),
              Value("MCOU"));
    ASSERT_EQ(valuation("V.mcou", "MCOU", "", 40, 10, 1, "C", 1.19, 1), Value("V.mcou"));
    // within 3% on these coarse grids
    EXPECT_NEAR(pv("V.mcou"), dupire_call, 1.5e-3);
    const struct {
        Value result;
        std::string message;
    } cases[] = {
        {call("X_MCOUDupire_Calibrate", {"MCOU.bad", "EURUSD.sv", 40, 10, 1.5, flat_weights(), 0.5, 1.0, 0.5, 1}),
         "invalid number of states, Model.hpp:1580"},
        {call("X_MCOUDupire_Calibrate", {"MCOU.bad", "EURUSD.sv", 40, 10, 1.5, flat_weights(), 0.5, 1.0, 0.5, 2147483647}),
         "invalid grid size, Model.hpp:161"},
        {call("X_MCOUDupire_Calibrate", {"MCOU.bad", "EURUSD.sv", 40, -10, 1.5, flat_weights(), 0.5, 1.0, 0.5, 5}),
         "n_time must be at least 1, -10, xlExports.hpp:45"},
        {valuation("V.bad", "V.mcou", "PDE", 40, 10, 1, "C", 1.19, 1), "invalid calibrated model id, xlExports.hpp:313"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.result), c.message);
}

// A chain with more states than its time grid carries says so, names the most states that
// every step of the grid carries, and keeps the jump's own text last; that many calibrate.
TEST_F(StochasticModels, MarkovChainWithTooManyStatesSaysHowManyFit) {
    const auto chain = [](int n_states) {
        return call("X_MCOUDupire_Calibrate",
                    {"MCOU.many", "EURUSD.sv", 40, 10, 1.5, flat_weights(), 0.5, 1.0, 0.5, n_states});
    };
    const std::string message = message_of(chain(40));
    EXPECT_EQ(message.rfind("40 states are more than this time grid carries, from t = ", 0), 0u) << message;
    EXPECT_NE(message.find(" the chain would leave a state with probability above 0.8, use at most 13 states or a "
                           "finer time grid (larger n_time), "),
              std::string::npos)
        << message;
    const std::string tail = " overstated jump, Model.hpp:1575";
    ASSERT_GT(message.size(), tail.size());
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
    EXPECT_EQ(message_of(chain(14)).rfind("14 states are more than this time grid carries", 0), 0u);
    EXPECT_EQ(chain(13), Value("MCOU.many"));
}

TEST_F(StochasticModels, ThreeFactorModelsFromSwaptionRanges) {
    QuantLib::Settings::instance().evaluationDate() = QuantLib::Date(1, QuantLib::January, 2020);
    ASSERT_EQ(general("GD", correlations(), swaptions("USD"), swaptions("EUR")), Value("GD"));
    // the process's valuation date, left in force
    EXPECT_EQ(QuantLib::Settings::instance().evaluationDate(), QuantLib::Date(valuation_date));
    ASSERT_EQ(valuation("V.gd", "GD", "any", 40, 10, 1, "C", 1.19, 1), Value("V.gd"));
    const double value = pv("V.gd");
    EXPECT_NEAR(value, dupire_call, 1e-3);
    // the last two arguments are not read
    ASSERT_EQ(three_factor("X_GeneralDupire_Calibrate", "GD", correlations(), swaptions("USD"),
                           swaptions("EUR"), Value(excel::Nil{}), -5),
              Value("GD"));
    ASSERT_EQ(valuation("V.gd", "GD", "PDE", 40, 10, 1, "C", 1.19, 1), Value("V.gd"));
    EXPECT_EQ(pv("V.gd"), value);

    ASSERT_EQ(three_factor("X_MixedGenDupire_Calibrate", "MGD", correlations(), swaptions("USD"),
                           swaptions("EUR"), flat_weights(), 3),
              Value("MGD"));
    ASSERT_EQ(valuation("V.mgd", "MGD", "", 40, 10, 1, "C", 1.19, 1), Value("V.mgd"));
    EXPECT_NEAR(pv("V.mgd"), dupire_call, 1.5e-3);
}

TEST_F(StochasticModels, ThreeFactorFailureTexts) {
    const std::string bad_range = "invalid swaption volatility matrix, xlExports.hpp:92";
    const struct {
        Value result;
        std::string message;
    } cases[] = {
        {call("X_GeneralDupire_Calibrate", {"GD.bad", "nowhere", 40, 10, 1.5, Value(), Value(), Value(), Value(), 0}),
         "object NOT in repository, nowhere, Utility.hpp:1609"},
        {general("GD.bad", table(2, 3, {0.5, 0, 0, 1.5, 0, 0}), swaptions("USD"), swaptions("EUR")),
         "invalid term structure table, 2, 3, xlExports.hpp:104"},
        {general("GD.bad", Value(), swaptions("USD"), swaptions("EUR")), "invalid term structure table, 0, 0, xlExports.hpp:104"},
        {general("GD.bad", table(2, 4, {1.5, 0, 0, 0, 0.5, 0, 0, 0}), swaptions("USD"), swaptions("EUR")),
         "invalid term structure times, 5.00000000e-01, xlExports.hpp:109"},
        {general("GD.bad", table(1, 4, {1e300, 0, 0, 0}), swaptions("USD"), swaptions("EUR")),
         "invalid term structure times, 1.00000000e+300, xlExports.hpp:109"},
        // a single cell, an omitted range and a range of one row are no matrix
        {general("GD.bad", correlations(), Value(80.0), swaptions("EUR")), bad_range},
        {general("GD.bad", correlations(), swaptions("USD"), Value()), bad_range},
        {general("GD.bad", correlations(), cells(1, 3, {"USD", "1Y", "2Y"}), swaptions("EUR")), bad_range},
        // with both ranges bad, the domestic one is read first
        {general("GD.bad", correlations(), Value(), swaptions("GBP")), bad_range},
        {general("GD.bad", correlations(), swaptions("GBP"), Value()), "GBP is not yet supported, Process.hpp:781"},
        {general("GD.bad", correlations(), cells(2, 2, {1.0, "1Y", "1Y", 80.0}), swaptions("EUR")),
         "1 is not yet supported, Process.hpp:781"},
        {three_factor("X_MixedGenDupire_Calibrate", "GD.bad", correlations(), swaptions("USD"), swaptions("EUR"),
                      flat_weights(), 0),
         "invalid number of states, 0, Model.hpp:1290"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.result), c.message);
    // a tenor cell that is no text and no number
    EXPECT_NE(message_of(general("GD.bad", correlations(), cells(2, 2, {"USD", Value(excel::Nil{}), "1Y", 80.0}),
                                 swaptions("EUR")))
                  .find("Cannot cast to string from "),
              std::string::npos);
    EXPECT_EQ(message_of(output("GD.bad", "pv")), "object NOT in repository, GD.bad, Utility.hpp:1609");
}

// Settings under which the forward density sweep breaks down (the explicit cross term, or the
// Crank-Nicolson steps of the mixture states, drive the density negative where the leverage
// is calibrated): the calibration names the time and what to change and stores nothing, and
// the change it names calibrates.
TEST_F(StochasticModels, LeverageThatCannotBeCalibratedIsRefused) {
    const Value strong = table(2, 2, {0, 1, 2, 1});
    const std::string reason = ", the density went negative or not finite inside the smile's range, ";
    const struct {
        std::vector<Value> args;
        const char* function;
        double horizon;
        std::string suffix;
        std::vector<Value> remedied;
    } cases[] = {
        {{"SLV.bad", "EURUSD.sv", 100, 50, 2.0, strong, 0.2, 3.0, 1.5, -0.7},
         "X_OUDupire_Calibrate", 2.0,
         reason + "use a finer time grid (larger n_time), a smaller correlation or a smaller vol of vol, Model.hpp:1494",
         {"SLV.good", "EURUSD.sv", 100, 100, 2.0, strong, 0.2, 3.0, 1.5, -0.7}},
        {{"SLV.bad", "EURUSD.sv", 150, 10, 2.0, flat_weights(), 7},
         "X_MixedDupire_Calibrate", 2.0,
         reason + "use a finer time grid (larger n_time), Model.hpp:1292",
         {"SLV.good", "EURUSD.sv", 150, 40, 2.0, flat_weights(), 7}},
        {{"SLV.bad", "EURUSD.sv", 40, 10, 1.5, strong, 0.2, 3.0, 1.5, 3},
         "X_MCOUDupire_Calibrate", 1.5,
         reason + "use a finer time grid (larger n_time) or a smaller vol of vol, Model.hpp:1581",
         {"SLV.good", "EURUSD.sv", 40, 40, 1.5, strong, 0.2, 3.0, 1.5, 3}},
    };
    const std::string prefix = "leverage calibration failed at t = ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        const std::string message = message_of(call(c.function, c.args));
        ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
        ASSERT_GT(message.size(), c.suffix.size());
        EXPECT_EQ(message.substr(message.size() - c.suffix.size()), c.suffix);
        const double t = std::stod(message.substr(prefix.size()));
        EXPECT_GT(t, 0.0);
        EXPECT_LE(t, c.horizon);
        EXPECT_EQ(message_of(output("SLV.bad", "localvol")), "object NOT in repository, SLV.bad, Utility.hpp:1609");
        EXPECT_EQ(call(c.function, c.remedied), Value("SLV.good"));
    }
}
