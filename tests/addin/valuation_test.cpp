#include "sheet.hpp"

#include <cmath>

using namespace sheet;

namespace {

double N(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

class Valuation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(create_eurusd("EURUSD.val"), Value("EURUSD.val"));
        ASSERT_EQ(call("X_Dupire_Calibrate", {"LV.val", "EURUSD.val", 100, 30, 1.5}), Value("LV.val"));
        ASSERT_EQ(call("X_StaticReplication_Calibrate", {"SR.val", "EURUSD.val", 200, 10, 1.5}),
                  Value("SR.val"));
        ASSERT_EQ(valuation("V.val", "LV.val", "PDE", 100, 30, 1, "C", 1.17, 1), Value("V.val"));
        ASSERT_EQ(valuation("V.sr", "SR.val", "PDE", 100, 30, 1, "C", 1.17, 1), Value("V.sr"));
    }
};

}  // namespace

TEST_F(Valuation, FailureTextsInTheOrderTheyArise) {
    const struct {
        Value result;
        std::string message;
    } cases[] = {
        // the product is built before the model is looked up
        {valuation("V.none", "nowhere", "PDE", 100, 30, 1, "c", 1.17, 1), "invalid product code ..., Product.hpp:93"},
        {valuation("V.none", "nowhere", "PDE", 100, 30, 1, "C", 1.17, 1), "object NOT in repository, nowhere, Utility.hpp:1609"},
        {valuation("V.none", "EURUSD.val", "PDE", 100, 30, 1, "C", 1.17, 1), "object NOT in repository, EURUSD.val, Utility.hpp:1609"},
        {valuation("V.none", "LV.val", "pde", 100, 30, 1, "C", 1.17, 1), "unspecified numerical method, xlExports.hpp:329"},
        {valuation("V.none", "LV.val", "Mc", 100, 30, 1, "C", 1.17, 1), "unspecified numerical method, xlExports.hpp:329"},
        {valuation("V.none", "LV.val", "", 100, 30, 1, "C", 1.17, 1), "unspecified numerical method, xlExports.hpp:329"},
        {output("nowhere", "pv"), "object NOT in repository, nowhere, Utility.hpp:1609"},
        // a valuation model is no calibrated model, for either method
        {valuation("V.none", "V.val", "MC", 100, 30, 1, "C", 1.17, 1), "invalid calibrated model id, xlExports.hpp:313"},
        {valuation("V.none", "V.val", "PDE", 100, 30, 1, "C", 1.17, 1), "invalid calibrated model id, xlExports.hpp:313"},
        {valuation("V.none", "V.sr", "PDE", 100, 30, 1, "C", 1.17, 1), "invalid calibrated model id, xlExports.hpp:313"},
        {output("LV.val", "PV"), "invalid data code, Model.hpp:332"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.result), c.message);
    EXPECT_EQ(message_of(output("V.none", "pv")), "object NOT in repository, V.none, Utility.hpp:1609");
}

TEST_F(Valuation, SizesOutsideTheirBoundsAreRefusedAndNothingIsStored) {
    const struct {
        Value result;
        std::string message;
    } cases[] = {
        {valuation("V.bad", "LV.val", "MC", 1000, 20, 0, "C", 1.17, 1), "task count must be at least 1, 0, xlExports.hpp:66"},
        {valuation("V.bad", "LV.val", "MC", 1000, 20, -3, "C", 1.17, 1), "task count must be at least 1, -3, xlExports.hpp:66"},
        {valuation("V.bad", "LV.val", "MC", 1000, 20, 100000, "C", 1.17, 1), "task count too large, 100000, xlExports.hpp:68"},
        {valuation("V.bad", "LV.val", "MC", 0, 20, 1, "C", 1.17, 1), "number of paths must be at least 1, 0, xlExports.hpp:62"},
        {valuation("V.bad", "LV.val", "MC", 2147483647, 20, 1, "C", 1.17, 1), "number of paths too large, 2147483647, xlExports.hpp:70"},
        {valuation("V.bad", "LV.val", "MC", 1000, 0, 1, "C", 1.17, 1), "time steps per square root of a year must be at least 1, 0, xlExports.hpp:64"},
        {valuation("V.bad", "LV.val", "MC", 1000, 100000, 1, "C", 1.17, 1), "too many Monte-Carlo time steps, 1.00002000e+05, xlExports.hpp:78"},
        {valuation("V.bad", "LV.val", "MC", 1000, 20, 1, "C", 1.17, INFINITY), "maturity and window must be finite, xlExports.hpp:75"},
        {valuation("V.bad", "LV.val", "MC", 16000000, 20, 4, "C", 1.17, 1), "paths times tasks too large, 16000000, 4, xlExports.hpp:72"},
        {valuation("V.bad", "LV.val", "MC", 8000000, 5000, 4, "C", 1.17, 1), "simulation too large, 8000000, 4, 5.00200000e+03, xlExports.hpp:80"},
        {valuation("V.bad", "LV.val", "PDE", 0, 30, 1, "C", 1.17, 1), "n_spot must be at least 1, 0, xlExports.hpp:44"},
        {valuation("V.bad", "LV.val", "PDE", 100, -1, 1, "C", 1.17, 1), "n_time must be at least 1, -1, xlExports.hpp:45"},
        {valuation("V.bad", "SR.val", "", 2147483647, 30, 1, "C", 1.17, 1), "n_spot too large, 2147483647, xlExports.hpp:48"},
        {valuation("V.bad", "LV.val", "PDE", 100, 30, 1, "C", 1.17, NAN), "time horizon must be finite, nan, xlExports.hpp:46"},
        {call("X_Dupire_Calibrate", {"V.bad", "EURUSD.val", 100, 2147483647, 1.0}), "n_time too large for the time horizon, 2147483647, 1.00000000e+00, xlExports.hpp:52"},
        {call("X_Dupire_Calibrate", {"V.bad", "EURUSD.val", 90000, 2000, 1.0}), "grids too large, 90000, 2000, 1.00000000e+00, xlExports.hpp:55"},
        {call("X_Dupire_Calibrate", {"V.bad", "nowhere", -1, -1, NAN}), "object NOT in repository, nowhere, Utility.hpp:1609"},
        // a horizon beyond the vol surface and the curves
        {call("X_Dupire_Calibrate", {"V.bad", "EURUSD.val", 100, 30, 150.0}), "no smile at time 1.50000000e+02, the vol surface ends at 99 years, Process.hpp:1081"},
        {call("X_StaticReplication_Calibrate", {"V.bad", "EURUSD.val", 100, 30, 150.0}), "no smile at time 1.50000000e+02, the vol surface ends at 99 years, Process.hpp:1081"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.result), c.message);
    EXPECT_EQ(message_of(output("V.bad", "pv")), "object NOT in repository, V.bad, Utility.hpp:1609");
}

// Products that no stage or simulation can lay out are refused in the valuation's own cell,
// with the same text by either method and by every model, and nothing is stored.
TEST_F(Valuation, BothMethodsRefuseTheSameProducts) {
    const struct {
        const char* code;
        double strike, maturity, upper, lower, start, end;
        const char* message;
    } cases[] = {
        {"C", 1.2, -1, 0, 0, 0, 0, "invalid maturity, Model.hpp:165"},
        {"DP", -1.2, 1, 0, 0, 0, 0, "invalid strike, Model.hpp:180"},
        {"KOC", 1.18, 1, 1.28, 1.10, 0.8, 0.2, "invalid barrier window, Model.hpp:175"},
        // the window's end is cut to the maturity, before its start
        {"KOC", 1.18, 1, 1.28, 1.10, 1.5, 2, "invalid barrier window, Model.hpp:175"},
        {"DNT", 0, 1, 1.28, -1, 0, 1, "invalid barrier levels, Model.hpp:170"},
        {"KOP", 1.18, 1, 1.10, 1.28, 0, 1, "invalid barrier levels, Model.hpp:170"},
        // beyond the vol surface, and beyond the curves too
        {"C", 1.18, 99.5, 0, 0, 0, 0, "no smile at time 9.95000000e+01, the vol surface ends at 99 years, Process.hpp:1081"},
        {"KOC", 1.18, 150, 1.28, 1.10, 0, 150, "no smile at time 1.50000000e+02, the vol surface ends at 99 years, Process.hpp:1081"},
    };
    for (const auto& c : cases) {
        for (const auto& [model, method] : {std::pair{"LV.val", "PDE"}, {"LV.val", "MC"}, {"SR.val", "PDE"}}) {
            SCOPED_TRACE(std::string(c.code) + " " + model + " " + method);
            EXPECT_EQ(message_of(valuation("V.refused", model, method, 1000, 30, 2, c.code, c.strike, c.maturity,
                                           c.upper, c.lower, c.start, c.end)),
                      c.message);
        }
    }
    EXPECT_EQ(message_of(output("V.refused", "pv")), "object NOT in repository, V.refused, Utility.hpp:1609");
}

// A window that ends at time 0 watches the barriers only today, with spot inside the
// corridor: the knock-out is worth the vanilla on the same grids, to the hand-overs'
// interpolation error.
TEST_F(Valuation, WindowEndingTodayIsTheVanilla) {
    ASSERT_EQ(valuation("V.ko00", "LV.val", "PDE", 200, 50, 1, "KOC", 1.18, 1, 1.28, 1.10, 0, 0), Value("V.ko00"));
    ASSERT_EQ(valuation("V.c00", "LV.val", "PDE", 200, 50, 1, "C", 1.18, 1), Value("V.c00"));
    EXPECT_NEAR(pv("V.ko00"), pv("V.c00"), 2e-5);
}

// Static replication at its edges: a lower barrier below the strikes where the smile's density
// can be evaluated values like one far below the smile; a digital stays within its discount
// factor, or is refused where the smile's density is not resolved.
TEST_F(Valuation, StaticReplicationAtItsEdges) {
    ASSERT_EQ(call("X_StaticReplication_Calibrate", {"SR.edge", "EURUSD.val", 400, 50, 2}), Value("SR.edge"));
    for (const char* code : {"KOC", "KOP", "DNT"}) {
        ASSERT_EQ(valuation("V.edge", "SR.edge", "PDE", 400, 50, 1, code, 1.18, 1, 1.28, 0.001, 0, 1), Value("V.edge"));
        const double reference = pv("V.edge");
        ASSERT_EQ(valuation("V.edge", "SR.edge", "PDE", 400, 50, 1, code, 1.18, 1, 1.28, 0.0001, 0, 1), Value("V.edge"));
        EXPECT_NEAR(pv("V.edge"), reference, 1e-4) << code;
    }
    const std::string refused = "maturity too short for static replication, the smile's density is not resolved";
    for (double T : {1e-9, 1e-4, 1e-3}) {
        const double df = call("X_Process_Info", {"EURUSD.val", "df_dom", T, 0.0, 0.0}).number();
        ASSERT_EQ(valuation("V.edge", "SR.edge", "PDE", 400, 50, 1, "DP", 1.2, T), Value("V.edge"));
        const Value value = output("V.edge", "pv");
        if (value.is_array()) {
            EXPECT_LE(value.array().at(0, 0).number(), df) << T;
            EXPECT_GE(value.array().at(0, 0).number(), 0.0) << T;
        } else {
            EXPECT_EQ(message_of(value).substr(0, refused.size()), refused) << T;
        }
    }
    ASSERT_EQ(valuation("V.edge", "SR.edge", "PDE", 400, 50, 1, "DP", 1.2, 1e-9), Value("V.edge"));
    EXPECT_EQ(message_of(output("V.edge", "pv")).substr(0, refused.size()), refused);
}

TEST_F(Valuation, PdeStoresAValuationModelThatValuesOnRequest) {
    ASSERT_EQ(valuation("V.call", "LV.val", "PDE", 100, 30, 1, "C", 1.19, 1), Value("V.call"));
    // no grids before the first value
    const Value before = output("V.call", "spot_grid");
    ASSERT_TRUE(before.is_array());
    EXPECT_EQ(before.array().rows, 0u);
    EXPECT_EQ(before.array().columns, 0u);
    const Value value = output("V.call", "pv");
    ASSERT_TRUE(value.is_array());
    EXPECT_EQ(value.array().rows, 1u);
    EXPECT_EQ(value.array().columns, 1u);
    const Value grid = output("V.call", "spot_grid");
    ASSERT_TRUE(grid.is_array());
    EXPECT_EQ(grid.array().rows, 101u);
    EXPECT_EQ(grid.array().columns, 1u);
    // the static-replication value of the same call agrees with the PDE to discretisation error
    ASSERT_EQ(valuation("V.call.sr", "SR.val", "any text", 400, 1, 1, "C", 1.19, 1), Value("V.call.sr"));
    EXPECT_NEAR(value.array().at(0, 0).number(), pv("V.call.sr"), 2e-4);
}

// The Monte-Carlo value is the undiscounted PDE value. Its standard error comes from the
// spread of independent runs (each run's tasks draw their own seeds); the tolerance is 4.5 of
// them, with the PDE's discretisation error on its grids (1e-4, measured against grids four
// times finer) and the bias of the log-Euler scheme at 30 steps per square root of a year
// (measured 1.5e-3 against the converged PDE value). The one-year discount factor moves the
// value by 0.023.
TEST_F(Valuation, MonteCarloReturnsTheForwardValueAndStoresNothing) {
    ASSERT_EQ(valuation("V.kept", "LV.val", "PDE", 200, 60, 1, "DC", 1.19, 1), Value("V.kept"));
    const double kept = pv("V.kept");
    const Value mc = valuation("V.kept", "LV.val", "MC", 4096, 30, 2, "DC", 1.19, 1);
    ASSERT_TRUE(mc.is_number()) << excel::display(mc);
    const Value fresh = valuation("V.fresh", "LV.val", "MC", 4096, 30, 2, "DC", 1.19, 1);
    ASSERT_TRUE(fresh.is_number());
    EXPECT_EQ(message_of(output("V.fresh", "pv")), "object NOT in repository, V.fresh, Utility.hpp:1609");
    // the name still holds the digital's valuation model
    EXPECT_EQ(pv("V.kept"), kept);

    const int runs = 24;
    double sum = mc.number(), sum2 = mc.number() * mc.number();
    for (int r = 1; r < runs; ++r) {
        const Value run = valuation("V.fresh", "LV.val", "MC", 4096, 30, 2, "DC", 1.19, 1);
        ASSERT_TRUE(run.is_number()) << excel::display(run);
        sum += run.number();
        sum2 += run.number() * run.number();
    }
    const double mean = sum / runs, se = std::sqrt((sum2 / runs - mean * mean) / (runs - 1));
    const Value df = call("X_Process_Info", {"EURUSD.val", "df_dom", 1.0, 0.0, 1.0});
    ASSERT_TRUE(df.is_number()) << excel::display(df);
    EXPECT_NEAR(mean, kept / df.number(), 4.5 * se + 1e-4 + 2e-3) << se;
}

TEST_F(Valuation, ValuationModelMayTakeItsCalibratedModelsName) {
    ASSERT_EQ(call("X_Dupire_Calibrate", {"LV.same", "EURUSD.val", 80, 20, 1.5}), Value("LV.same"));
    const Value lv = output("LV.same", "localvol");
    ASSERT_TRUE(lv.is_array());
    EXPECT_EQ(lv.array().columns, 81u);
    ASSERT_EQ(valuation("LV.same", "LV.same", "PDE", 80, 20, 1, "C", 1.17, 1), Value("LV.same"));
    // the name now holds the valuation model, which still values with the calibrated one
    const Value clone_lv = output("LV.same", "localvol");
    ASSERT_TRUE(clone_lv.is_array());
    EXPECT_EQ(clone_lv.array().rows, 0u);
    ASSERT_EQ(valuation("V.other", "LV.val", "PDE", 80, 20, 1, "C", 1.17, 1), Value("V.other"));
    EXPECT_NEAR(pv("LV.same"), pv("V.other"), 1e-4);
}

TEST_F(Valuation, ModelsKeepTheProcessTheyWereCalibratedTo) {
    ASSERT_EQ(create_eurusd("EURUSD.moved"), Value("EURUSD.moved"));
    ASSERT_EQ(call("X_StaticReplication_Calibrate", {"SR.moved", "EURUSD.moved", 200, 10, 1.0}),
              Value("SR.moved"));
    const double before = pv("SR.moved");
    ASSERT_EQ(create_eurusd("EURUSD.moved", 1.30), Value("EURUSD.moved"));
    EXPECT_EQ(pv("SR.moved"), before);
    ASSERT_EQ(call("X_StaticReplication_Calibrate", {"SR.moved", "EURUSD.moved", 200, 10, 1.0}),
              Value("SR.moved"));
    EXPECT_GT(pv("SR.moved"), before);
}

TEST(OutputHandOver, MatrixBeyondTheArrayLimitIsRefused) {
    ASSERT_EQ(create_flat("FLAT.big"), Value("FLAT.big"));
    ASSERT_EQ(call("X_StaticReplication_Calibrate", {"SR.big", "FLAT.big", 70000, 1, 0.01}),
              Value("SR.big"));
    EXPECT_EQ(message_of(output("SR.big", "spot_grid")),
              "matrix too large for a worksheet array, 70001, 1, xlExports.hpp:402");
}

// On a flat market the local volatility is flat and the log-Euler scheme is exact, so the
// Monte-Carlo value of a call is the undiscounted Black value. The tolerance is four standard
// errors of a plain Monte-Carlo estimate over all paths, from the closed-form second moment
// of the payoff; randomised Sobol points do at least as well.
TEST(MonteCarlo, CallOnAFlatMarketIsTheUndiscountedBlackValue) {
    const double vol = 0.10, T = 1.0;
    ASSERT_EQ(create_flat("FLAT.mc", vol), Value("FLAT.mc"));
    ASSERT_EQ(call("X_Dupire_Calibrate", {"LV.flat", "FLAT.mc", 200, 50, 1.5}), Value("LV.flat"));
    const double F = call("X_Process_Info", {"FLAT.mc", "forward", T, 0.0, 1.0}).number();
    const int paths = 16384, tasks = 4;
    for (double K : {0.9 * F, F, 1.15 * F}) {
        const double s = vol * std::sqrt(T);
        const double d1 = std::log(F / K) / s + s / 2, d2 = d1 - s;
        const double black = F * N(d1) - K * N(d2);
        const double second = F * F * std::exp(s * s) * N(d1 + s) - 2 * K * F * N(d1) + K * K * N(d2);
        const double tolerance = 4 * std::sqrt((second - black * black) / (paths * tasks));
        const Value mc = valuation("unused", "LV.flat", "MC", paths, 50, tasks, "C", K, T);
        ASSERT_TRUE(mc.is_number()) << excel::display(mc);
        EXPECT_NEAR(mc.number(), black, tolerance) << "strike " << K;
    }
}
