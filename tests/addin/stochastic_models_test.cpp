// The Ornstein-Uhlenbeck and three-factor models from the worksheet. Each calibrated model
// reproduces the smile it was calibrated to, so its value of a vanilla lies close to the
// Dupire value of the same call on the same grids: that checks that every argument reaches
// its place.
#include "sheet.hpp"

#include "common/helpers.hpp"

#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>
#include <Ostrel/process/rates.hpp>

#include <ql/instruments/swaption.hpp>
#include <ql/models/shortrate/calibrationhelpers/swaptionhelper.hpp>
#include <ql/models/shortrate/onefactormodels/hullwhite.hpp>
#include <ql/pricingengines/swaption/blackswaptionengine.hpp>
#include <ql/pricingengines/swaption/jamshidianswaptionengine.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/volatility/swaption/swaptionvolmatrix.hpp>
#include <ql/time/date.hpp>
#include <ql/time/period.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace sheet;

namespace {

// Normal swaption volatilities in basis points: currency, option tenors down, swap tenors
// across. Every cell differs and the matrix is not symmetric, so that a transposed range or a
// cell in the wrong place changes the calibration.
constexpr double swaption_bp[3][3] = {{70, 78, 90}, {74, 83, 95}, {81, 88, 99}};

Value swaptions(const std::string& currency) {
    const auto& b = swaption_bp;
    return cells(4, 4, {currency, "1Y", "2Y", "5Y",
                        "6M", b[0][0], b[0][1], b[0][2],
                        "1Y", b[1][0], b[1][1], b[1][2],
                        "2Y", b[2][0], b[2][1], b[2][2]});
}

// The same range with one volatility in every cell.
Value swaptions(const std::string& currency, double bp) {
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
    // a text where the table belongs, and a text cell in it, keep the conversion's text and say where
    const std::string cast = "bad lexical cast: source type value could not be interpreted as target, ";
    EXPECT_EQ(message_of(ou("OU.bad", 40, Value("weights"), 0.0)),
              cast + "the mixing-weight table needs a range of numbers, not the text \"weights\", xlExports.hpp:96");
    EXPECT_EQ(message_of(ou("OU.bad", 40, cells(2, 2, {0.0, 0.5, "2", "half"}), 0.0)),
              cast + "the mixing-weight table needs numbers: row 2, column 2 holds the text \"half\", xlExports.hpp:96");
    // the spot x factor grid of 20000 spot intervals would not fit
    EXPECT_EQ(message_of(ou("OU.bad", 20000, flat_weights(), 0.0)),
              "invalid grid size, 20001 spot points x 13001 states or factor points make 260033001 nodes, "
              "above the limit of 8388608, "
              "use a smaller n_spot or fewer states, Model.hpp:161");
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
         "invalid grid size, 41 spot points x 2147483647 states or factor points make 88046829527 nodes, "
         "above the limit of 8388608, "
         "use a smaller n_spot or fewer states, Model.hpp:161"},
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
#if !defined(_WIN32)
    // the process's valuation date, left in force (read through this program's QuantLib, which
    // the add-in shares here; the Windows add-in carries a QuantLib of its own)
    EXPECT_EQ(QuantLib::Settings::instance().evaluationDate(), QuantLib::Date(valuation_date));
#endif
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

// The cells of a swaption range reach the calibration at their option tenor and swap tenor:
// the three-factor model calibrated from the worksheet has the surface of the same model built
// here from the volatilities in their intended places (and not that of the transposed matrix),
// and the short-rate models built here reprice their co-terminal swaptions, under QuantLib's
// Hull-White model and Jamshidian engine, at the normal volatilities that a QuantLib matrix of
// the cells (option tenors down, swap tenors across, in basis points) gives for them.
TEST_F(StochasticModels, SwaptionCellsReachTheirExpiryAndTenor) {
    // expiries on whole days (the swaptions exercise int(365 E) days after the valuation date)
    const double times[3] = {0.6, 1.0, 2.0};
    const Value ts = table(3, 4, {times[0], -0.3, 0.2, 0.4, times[1], -0.3, 0.2, 0.4, times[2], -0.3, 0.2, 0.4});
    ASSERT_EQ(general("GD.cells", ts, swaptions("USD"), swaptions("EUR")), Value("GD.cells"));
    const Value surface = output("GD.cells", "localvol");
    ASSERT_TRUE(surface.is_array()) << excel::display(surface);

    const auto matrix = [](const Value& v) {
        const excel::Array& a = v.array();
        Ostrel::MatrixHandle m = Ostrel::make_matrix(a.rows, a.columns);
        for (std::size_t i = 0; i < a.rows; ++i)
            for (std::size_t j = 0; j < a.columns; ++j) m(i, j) = a.at(i, j).number();
        return m;
    };
    const auto process = std::make_shared<Ostrel::Process>(valuation_date, 1.1750, matrix(usd_df()), matrix(eur_df()),
                                                           matrix(eurusd_quotes()), Ostrel::SmileType::UniSVI);
    QuantLib::Settings::instance().evaluationDate() = QuantLib::Date(valuation_date);
    const std::vector<std::string> options = {"6M", "1Y", "2Y"}, swaps = {"1Y", "2Y", "5Y"};
    const auto vols = [](bool transposed) {
        Ostrel::MatrixHandle m = Ostrel::make_matrix(3, 3);
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j) m(i, j) = (transposed ? swaption_bp[j][i] : swaption_bp[i][j]) / 1e4;
        return m;
    };
    const Ostrel::VectorHandle expiries = vector_of({times[0], times[1], times[2]});
    const Ostrel::VectorHandle rho_sf = vector_of({-0.3, -0.3, -0.3}), rho_sd = vector_of({0.2, 0.2, 0.2}),
                               rho_df = vector_of({0.4, 0.4, 0.4});
    const double a = 0.1;
    const auto short_rates = [&](const std::string& currency, const std::shared_ptr<Ostrel::Interp1D>& curve,
                                 bool transposed) {
        const auto generator =
            std::make_shared<Ostrel::SwaptionGenerator>(valuation_date, currency, curve, options, swaps, vols(transposed));
        return std::make_pair(generator, std::make_shared<Ostrel::HullWhite1F>(a, expiries, generator));
    };
    const auto model_surface = [&](bool transposed) {
        const auto domestic = short_rates("USD", process->domestic_curve, transposed).second;
        const auto foreign = short_rates("EUR", process->foreign_curve, transposed).second;
        return std::make_shared<Ostrel::GeneralDupire>(40, 10, 1.5, process, domestic, foreign, expiries, rho_sf,
                                                       expiries, rho_sd, expiries, rho_df)
            ->local_vol;
    };

    const Ostrel::MatrixHandle expected = model_surface(false), transposed = model_surface(true);
    const excel::Array& cellsheet = surface.array();
    ASSERT_EQ(cellsheet.rows, expected.size1());
    ASSERT_EQ(cellsheet.columns, expected.size2());
    double largest = 0.0, apart = 0.0;
    for (std::size_t i = 0; i < expected.size1(); ++i)
        for (std::size_t j = 0; j < expected.size2(); ++j) {
            largest = std::max(largest, std::fabs(cellsheet.at(i, j).number() - expected(i, j)));
            apart = std::max(apart, std::fabs(transposed(i, j) - expected(i, j)));
        }
    EXPECT_LT(largest, 1e-12);
    EXPECT_GT(apart, 1e-6);

    // The calibration's swaption for expiry E runs to the last expiry in whole index periods.
    for (const auto& [currency, curve, period] :
         {std::make_tuple(std::string("USD"), process->domestic_curve, 3), std::make_tuple(std::string("EUR"), process->foreign_curve, 6)}) {
        SCOPED_TRACE(currency);
        const auto [generator, hull_white] = short_rates(currency, curve, false);
        QuantLib::Matrix quoted(3, 3);
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j) quoted[i][j] = swaption_bp[i][j] / 1e4;
        using QuantLib::Months, QuantLib::Years;
        const std::vector<QuantLib::Period> option_periods = {{6, Months}, {1, Years}, {2, Years}},
                                            swap_periods = {{1, Years}, {2, Years}, {5, Years}};
        const QuantLib::SwaptionVolatilityMatrix cells_matrix(
            QuantLib::Date(valuation_date), generator->index->fixingCalendar(), generator->index->businessDayConvention(),
            option_periods, swap_periods, quoted, generator->index->dayCounter(), true, QuantLib::Normal);
        const QuantLib::Handle<QuantLib::YieldTermStructure> discount(generator->term_structure);
        for (std::size_t i = 0; i < 3; ++i) {
            const double E = times[i];
            const int periods = std::max(1, int(std::ceil((times[2] - E) / (period / 12.0) - 1e-12)));
            const QuantLib::Period length(period * periods, QuantLib::Months);
            const double vol = cells_matrix.volatility(E, length, 0.0);
            const QuantLib::SwaptionHelper helper = generator->make_swaption(E, length);
            const auto swaption = helper.swaption();
            swaption->setPricingEngine(boost::make_shared<QuantLib::BachelierSwaptionEngine>(discount, vol));
            const double market = swaption->NPV();
            // the volatility steps enter a European price only through the factor variance
            const double flat_sigma = std::sqrt(2 * a * hull_white->variance(E) / -std::expm1(-2 * a * E));
            swaption->setPricingEngine(boost::make_shared<QuantLib::JamshidianSwaptionEngine>(
                boost::make_shared<QuantLib::HullWhite>(discount, a, flat_sigma)));
            EXPECT_NEAR(swaption->NPV(), market, 1e-6 * market) << "expiry " << E;
        }
    }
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
        {general("GD.bad", cells(1, 4, {0.5, "rho", 0.2, 0.4}), swaptions("USD"), swaptions("EUR")),
         "bad lexical cast: source type value could not be interpreted as target, the term-structure table needs "
         "numbers: row 1, column 2 holds the text \"rho\", xlExports.hpp:96"},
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

// Both three-factor functions read the same term-structure table and swaption ranges.
TEST_F(StochasticModels, ThreeFactorInputsMustBeCorrelationsAndVolatilities) {
    const Value usd_one_row = cells(2, 4, {"USD", "1Y", "2Y", "5Y", "6M", 85.0, 88.0, 90.0});
    const Value negative_vol = cells(3, 3, {"USD", "1Y", "2Y", "6M", 80.0, 80.0, "2Y", 80.0, -80.0});
    const struct {
        Value ts, domestic, foreign;
        std::string message;
    } cases[] = {
        {table(2, 4, {0.5, -0.3, 0.2, 0.4, 1.5, 5, 0.2, 0.4}), swaptions("USD"), swaptions("EUR"),
         "term structure correlation must lie between -1 and 1, spot/foreign rate, 1.50000000e+00, 5.00000000e+00, xlExports.hpp:111"},
        {table(1, 4, {0.5, -0.3, 0.2, NAN}), swaptions("USD"), swaptions("EUR"),
         "term structure correlation must lie between -1 and 1, domestic/foreign rate, 5.00000000e-01, nan, xlExports.hpp:111"},
        // each in [-1, 1], together no correlation matrix
        {table(1, 4, {0.5, 0.9, -0.9, 0.9}), swaptions("USD"), swaptions("EUR"),
         "term structure correlations do not form a correlation matrix, 5.00000000e-01, 9.00000000e-01, -9.00000000e-01, "
         "9.00000000e-01, xlExports.hpp:113"},
        {correlations(), negative_vol, swaptions("EUR"),
         "domestic swaption volatility must be positive, 2Y, 2Y, -8.00000000e+01, xlExports.hpp:95"},
        {correlations(), swaptions("USD"), swaptions("EUR", 0),
         "foreign swaption volatility must be positive, 6M, 1Y, 0.00000000e+00, xlExports.hpp:95"},
        // what QuantLib and GSL report comes after what was being read or solved
        {correlations(), usd_one_row, swaptions("EUR"),
         "USD swaption volatilities by 1 option and 3 swap tenors, not enough points to interpolate: at least 2 "
         "required, 1 provided, Process.hpp:783"},
        {correlations(), cells(3, 3, {"USD", "1Y", "2Y", "6X", 80.0, 80.0, "2Y", 80.0, 80.0}), swaptions("EUR"),
         "USD swaption option tenor \"6X\", unknown '6X' unit, Process.hpp:782"},
        {correlations(), swaptions("USD"), swaptions("EUR", 5000),
         "Hull-White fit to the EUR swaption expiring at 5.00000000e-01 years into 1Y, gsl: brent.c:74: endpoints do "
         "not straddle y=0: invalid argument supplied by user, Process.hpp:816"},
        {table(1, 4, {3, -0.3, 0.2, 0.4}), swaptions("USD"), swaptions("EUR"),
         "Hull-White fit to the USD swaption expiring at 3.00000000e+00 years into 3M, time (3) is past max curve time "
         "(2.02778), Process.hpp:816"},
    };
    for (const auto& c : cases)
        for (const char* function : {"X_GeneralDupire_Calibrate", "X_MixedGenDupire_Calibrate"})
            EXPECT_EQ(message_of(three_factor(function, "GD.bad", c.ts, c.domestic, c.foreign, flat_weights(), 3)),
                      c.message)
                << function;
    // a correlation matrix on the edge of the positive semi-definite ones is one
    EXPECT_EQ(general("GD.edge", table(1, 4, {1.5, 0.6, 0.8, 0.96}), swaptions("USD"), swaptions("EUR")),
              Value("GD.edge"));
}

// The ranges are read in the order of the arguments: the term-structure table, the domestic
// and the foreign swaptions, then the mixing weights.
TEST_F(StochasticModels, MixedThreeFactorReadsItsRangesInArgumentOrder) {
    const Value nil_weights = cells(2, 2, {0.0, 0.5, 2.0, Value(excel::Nil{})});
    const auto mixed = [&](Value ts, Value domestic, Value foreign) {
        return message_of(three_factor("X_MixedGenDupire_Calibrate", "MGD.bad", std::move(ts), std::move(domestic),
                                       std::move(foreign), nil_weights, 3));
    };
    EXPECT_EQ(mixed(table(2, 3, {0.5, 0, 0, 1.5, 0, 0}), Value(), Value()),
              "invalid term structure table, 2, 3, xlExports.hpp:104");
    EXPECT_EQ(mixed(correlations(), Value(), Value()), "invalid swaption volatility matrix, xlExports.hpp:92");
    EXPECT_EQ(mixed(correlations(), swaptions("USD"), swaptions("GBP")), "GBP is not yet supported, Process.hpp:781");
    EXPECT_EQ(mixed(correlations(), swaptions("USD"), swaptions("EUR")),
              "xlOperand(511) [skorra::v0_1_0::xlOper4::castValue]: Unsupported conversion from xltypeNil");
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
        {{"SLV.bad", "EURUSD.sv", 200, 10, 2.0, strong, 7},
         "X_MixedDupire_Calibrate", 2.0,
         reason + "use a finer time grid (larger n_time), Model.hpp:1292",
         {"SLV.good", "EURUSD.sv", 200, 40, 2.0, strong, 7}},
        {{"SLV.bad", "EURUSD.sv", 40, 5, 1.5, strong, 0.2, 3.0, 1.5, 3},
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
