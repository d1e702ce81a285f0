#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/markets.hpp"
#include "common/strong_skew_markets.hpp"
#include "model/oracles.hpp"

#include <ql/exercise.hpp>
#include <ql/experimental/barrieroption/analyticdoublebarrierbinaryengine.hpp>
#include <ql/experimental/barrieroption/analyticdoublebarrierengine.hpp>
#include <ql/experimental/barrieroption/doublebarrieroption.hpp>
#include <ql/processes/blackscholesprocess.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/volatility/equityfx/blackconstantvol.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace Ostrel;

namespace {

// Oracle and fixture both read these constants, so the two sides of a comparison describe the same
// market. Changing one moves the references as well, but the tolerances below were chosen for
// these levels.
constexpr double vol = 0.10, rd = 0.03, rf = 0.01;

// Knock-out and no-touch values with the window [0, T] on the flat market, from QuantLib's
// analytic double-barrier engines.
class DoubleBarrierOracle {
public:
    // The evaluation date is a global QuantLib setting, so the old one is read before it is
    // overwritten and the destructor puts it back. Two overlapping oracles have to be destroyed in
    // reverse order for the first date to return.
    explicit DoubleBarrierOracle(double S0) : today_(15, QuantLib::March, 2024) {
        saved_ = QuantLib::Settings::instance().evaluationDate();
        QuantLib::Settings::instance().evaluationDate() = today_;
        const QuantLib::DayCounter dc = QuantLib::Actual365Fixed();
        // The constructor takes the dividend curve before the risk-free one. The foreign rate
        // plays the part of the dividend yield, so the rf curve comes first; swapping the two
        // would turn the drift from +2% to -2%.
        process_ = QuantLib::ext::make_shared<QuantLib::BlackScholesMertonProcess>(
            QuantLib::Handle<QuantLib::Quote>(QuantLib::ext::make_shared<QuantLib::SimpleQuote>(S0)),
            QuantLib::Handle<QuantLib::YieldTermStructure>(QuantLib::ext::make_shared<QuantLib::FlatForward>(today_, rf, dc, QuantLib::Continuous)),
            QuantLib::Handle<QuantLib::YieldTermStructure>(QuantLib::ext::make_shared<QuantLib::FlatForward>(today_, rd, dc, QuantLib::Continuous)),
            QuantLib::Handle<QuantLib::BlackVolTermStructure>(QuantLib::ext::make_shared<QuantLib::BlackConstantVol>(today_, QuantLib::NullCalendar(), vol, dc)));
    }
    // Runs when a failed ASSERT leaves the test early too, so the changed date does not leak into
    // later tests.
    ~DoubleBarrierOracle() { QuantLib::Settings::instance().evaluationDate() = saved_; }

    // T in whole days / 365.
    double value(const std::string& code, double K, double T, double U, double L) const {
        // T = 1 gives 365 days, which Actual365Fixed turns back into exactly 1. T = 0.5 would
        // round 182.5 up to 183 days, and the oracle would then price a slightly longer life than
        // the model.
        const auto exercise = QuantLib::ext::make_shared<QuantLib::EuropeanExercise>(today_ + int(std::lround(T * 365)));
        // A no-touch is written as a cash-or-nothing call struck at 0 that pays 1: the spot ends
        // above 0, so the barriers alone decide the payment. K is ignored here.
        if (code == "DNT") {
            // QuantLib expects the lower barrier before the upper, the reverse of this method's
            // own parameter order.
            QuantLib::DoubleBarrierOption option(QuantLib::DoubleBarrier::KnockOut, L, U, 0.0,
                QuantLib::ext::make_shared<QuantLib::CashOrNothingPayoff>(QuantLib::Option::Call, 0.0, 1.0), exercise);
            option.setPricingEngine(QuantLib::ext::make_shared<QuantLib::AnalyticDoubleBarrierBinaryEngine>(process_));
            return option.NPV();
        }
        // A code other than "DNT" and "KOC" is priced as a knock-out put, so a misspelt code gives
        // a number and not an error.
        QuantLib::DoubleBarrierOption option(QuantLib::DoubleBarrier::KnockOut, L, U, 0.0,
            QuantLib::ext::make_shared<QuantLib::PlainVanillaPayoff>(code == "KOC" ? QuantLib::Option::Call : QuantLib::Option::Put, K),
            exercise);
        option.setPricingEngine(QuantLib::ext::make_shared<QuantLib::AnalyticDoubleBarrierEngine>(process_));
        return option.NPV();
    }

private:
    QuantLib::Date today_, saved_;
    QuantLib::ext::shared_ptr<QuantLib::GeneralizedBlackScholesProcess> process_;
};

// One flat-market calibration shared by the tests of a suite.
class DupireFlat : public ::testing::Test {
protected:
    // The tests share this one calibration, so they must leave model_ usable for each other.
    // Variants are built as clones in pv() or as local models.
    static void SetUpTestSuite() {
        process_ = markets::flat_market(vol, rd, rf).process();
        model_ = std::make_shared<Dupire>(200, 100, 1.0, process_);
    }
    static void TearDownTestSuite() {
        model_.reset();
        process_.reset();
    }
    // Values a contract in a fresh model that borrows the surface of the calibrated one. The zero
    // defaults suit products without barriers; a knock-out or no-touch needs real levels, upper
    // before lower, since the frame refuses a lower barrier of 0.
    static double pv(const std::shared_ptr<Dupire>& calibrated, const std::string& code, double K,
                     double T, double U = 0, double L = 0, double start = 0, double end = 0,
                     int n_spot = 200, int n_time = 100) {
        const auto clone = std::make_shared<Dupire>(n_spot, n_time, calibrated,
                                                    make_product(code, K, T, U, L, start, end));
        return clone->pv();
    }
    // Hands the oracle the forward, the total deviation and the discount factor. For T = 0.5 these
    // last two are 0.10 * sqrt(0.5) = 0.0707 and exp(-0.015) = 0.9851.
    static double black(const std::string& code, double K, double T) {
        return oracles::black(code, process_->forward(T), K, vol * std::sqrt(T), std::exp(-rd * T));
    }

    static std::shared_ptr<Process> process_;
    static std::shared_ptr<Dupire> model_;
};
std::shared_ptr<Process> DupireFlat::process_;
std::shared_ptr<Dupire> DupireFlat::model_;

TEST_F(DupireFlat, CalibratesTheFlatVolatility) {
    const MatrixHandle lv = model_->output("localvol", 0, 0.0);
    EXPECT_EQ(lv.matrix, model_->local_vol.matrix);
    // Rows run over the times and columns over the spot nodes. The sizes are asserted and not just
    // expected, because the loops below index by them. The tolerance of 2e-4 is 0.2% of the
    // volatility.
    ASSERT_EQ(lv.size1(), model_->time_grid.size());
    ASSERT_EQ(lv.size2(), model_->spot_grid.size());
    for (std::size_t r = 0; r < lv.size1(); ++r)
        for (std::size_t j = 0; j < lv.size2(); ++j)
            ASSERT_NEAR(lv(r, j), vol, 2e-4) << r << ", " << j;
    EXPECT_EQ(model_->type(), DupireType);
}

// Grids (200, 100), T = 1: relative error about 2e-5 at the money (checked at 5e-5), and within
// 1e-5 of the spot in absolute terms across strikes.
TEST_F(DupireFlat, EuropeansMatchBlack) {
    const double S0 = process_->spot, F = process_->forward(1.0);
    struct Case {
        const char* code;
        double K;
    };
    // Strikes sit at the spot, at the forward and up to 10% away, so both payoff kinks and digital
    // jumps are tried at several places relative to the grid.
    const Case cases[] = {{"C", S0},        {"P", S0},        {"C", F},        {"C", 1.1 * S0},
                          {"P", 0.9 * S0},  {"STR", F},       {"STR", 1.05 * S0}, {"DC", F},
                          {"DP", 0.95 * S0}, {"DC", 1.1 * S0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " K = " + std::to_string(c.K));
        const double value = pv(model_, c.code, c.K, 1.0), expected = black(c.code, c.K, 1.0);
        // Digitals, whose codes start with D, pay one unit and are held to an absolute error. The
        // other payoffs scale with the spot, and so does their bound.
        const double scale = std::string(c.code)[0] == 'D' ? 1.0 : S0;
        EXPECT_NEAR(value, expected, 1e-5 * scale);
        // The relative bound is for strikes within 2% of the spot, here the call and put at S0.
        // Further out the option value shrinks and the same absolute error makes a larger ratio.
        if (std::abs(c.K - S0) < 0.02 * S0 && std::string(c.code) != "DC") {
            EXPECT_NEAR(value / expected - 1, 0.0, 5e-5);
        }
    }
    // Shorter maturity, valued with the same calibrated surface.
    EXPECT_NEAR(pv(model_, "C", S0, 0.5) / black("C", S0, 0.5) - 1, 0.0, 5e-5);
}

TEST_F(DupireFlat, CalibrationModelValuesItsDefaultCallOnItsOwnGrids) {
    const double S0 = process_->spot;
    // Keeps the handle from before the valuation. The final comparison looks at the vector behind
    // it, so pricing the default product has to leave the calibration grid in place and not lay
    // out a new one.
    const VectorHandle grid_before = model_->spot_grid;
    const MatrixHandle out = model_->output("pv", 0, 0.0);
    ASSERT_EQ(out.size1(), 1u);
    ASSERT_EQ(out.size2(), 1u);
    EXPECT_NEAR(out(0, 0) / black("C", S0, 1.0) - 1, 0.0, 5e-5);
    EXPECT_EQ(model_->spot_grid.vector, grid_before.vector);
}

TEST_F(DupireFlat, ErrorFallsAsTheGridsGrow) {
    const double S0 = process_->spot, expected = black("C", S0, 1.0);
    // Starts at 100% so that the coarsest grid has a bound to beat; from then on each error has to
    // be strictly below the one before.
    double previous = 1.0;
    for (int n : {50, 100, 200, 400}) {
        // Calibration and valuation are refined together, with time steps kept at half the spot
        // intervals. Refining the clone alone would leave the error of a coarse surface in the
        // result.
        const auto calibrated = std::make_shared<Dupire>(n, n / 2, 1.0, process_);
        const double error = std::abs(pv(calibrated, "C", S0, 1.0, 0, 0, 0, 0, n, n / 2) / expected - 1);
        SCOPED_TRACE(n);
        EXPECT_LT(error, previous);
        previous = error;
    }
    EXPECT_LT(previous, 1e-5);
}

// Window [0, T], grids (200, 100): errors up to 2e-5 (knock-outs, in units of the spot) and
// 5e-5 (no-touches). The knock-out lives in spot coordinates between the barriers for the whole
// life; stage 2 and stage 0 have steps of zero length.
TEST_F(DupireFlat, FullWindowBarriersMatchAnalyticEngines) {
    const double S0 = process_->spot;
    // Lives to the end of the test, which keeps QuantLib's evaluation date at the oracle's own
    // date while its engines run.
    const DoubleBarrierOracle oracle(S0);
    struct Case {
        const char* code;
        double K, U, L;
        double tolerance;
    };
    const Case cases[] = {
        {"KOC", S0, 1.15 * S0, 0.85 * S0, 3e-5},  {"KOC", 0.95 * S0, 1.2 * S0, 0.9 * S0, 3e-5},
        {"KOP", S0, 1.15 * S0, 0.85 * S0, 3e-5},  {"KOP", 1.05 * S0, 1.25 * S0, 0.8 * S0, 3e-5},
        {"DNT", 0, 1.1 * S0, 0.9 * S0, 1e-4},     {"DNT", 0, 1.2 * S0, 0.85 * S0, 1e-4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " K " + std::to_string(c.K) + " [" + std::to_string(c.L) + ", " + std::to_string(c.U) + "]");
        const double value = pv(model_, c.code, c.K, 1.0, c.U, c.L, 0.0, 1.0);
        const double expected = oracle.value(c.code, c.K, 1.0, c.U, c.L);
        EXPECT_NEAR(value, expected, c.tolerance * (std::string(c.code) == "DNT" ? 1.0 : S0));
    }
}

TEST_F(DupireFlat, StagedValuationWithDistantBarriersIsTheVanilla) {
    // Barriers far outside the smile's range: all three stages and both hand-overs run, and
    // the knock-out is worth the plain option.
    const double S0 = process_->spot;
    for (const char* code : {"KOC", "KOP"}) {
        SCOPED_TRACE(code);
        // The window [0.25, 0.75] splits the life into three stages of nonzero length. The
        // barriers are ln 3 = 1.10 away in log terms, about eleven one-year deviations of 0.10, so
        // the chance of touching them is negligible.
        const double value = pv(model_, code, S0, 1.0, 3 * S0, S0 / 3, 0.25, 0.75);
        EXPECT_NEAR(value, black(code == std::string("KOC") ? "C" : "P", S0, 1.0), 2e-5 * S0);
    }
    // A no-touch that is practically never hit pays its unit at maturity, hence exp(-0.03) =
    // 0.97045.
    EXPECT_NEAR(pv(model_, "DNT", 0, 1.0, 3 * S0, S0 / 3, 0.25, 0.75), std::exp(-rd), 2e-5);
}

TEST_F(DupireFlat, WindowKnockOutLiesBetweenFullWindowAndVanilla) {
    const double S0 = process_->spot;
    const double U = 1.1 * S0, L = 0.9 * S0;
    // A path that survives the full window also survives either half of it, so the full-window
    // value has to be the smallest. This ordering holds whatever the volatility.
    const double full = pv(model_, "DNT", 0, 1.0, U, L, 0.0, 1.0);
    const double late = pv(model_, "DNT", 0, 1.0, U, L, 0.5, 1.0);
    const double early = pv(model_, "DNT", 0, 1.0, U, L, 0.0, 0.5);
    EXPECT_LT(full, early);
    EXPECT_LT(full, late);
    EXPECT_LT(early, std::exp(-rd));
    // A window that starts later watches a wider spread of the spot: it knocks out more often
    // than one of the same length from today.
    EXPECT_LT(late, early);
}

TEST_F(DupireFlat, ValuationModelGridsFollowItsLastStage) {
    const double S0 = process_->spot;
    const auto clone = std::make_shared<Dupire>(
        100, 50, model_, make_product("KOC", S0, 1.0, 1.2 * S0, 0.8 * S0, 0.25, 0.75));
    // Building a valuation model lays out no grids, so these outputs are empty until the pv
    // request below has run the stages.
    EXPECT_EQ(clone->output("localvol", 0, 0.0).size1(), 0u);
    EXPECT_EQ(clone->output("spot_grid", 0, 0.0).size1(), 0u);
    const double value = clone->output("pv", 0, 0.0)(0, 0);
    EXPECT_GT(value, 0.0);
    // The grids are those of the stage before the window.
    const MatrixHandle t = clone->output("time_grid", 0, 0.0);
    // Backward valuation ends with the stage [0, 0.25]. Its 25 steps fit 50 * sqrt(0.25), and one
    // more point closes the grid.
    ASSERT_EQ(t.size1(), 26u);
    EXPECT_EQ(t(0, 0), 0.0);
    EXPECT_EQ(t(25, 0), 0.25);
    EXPECT_EQ(clone->output("spot_grid", 0, 0.0).size1(), 101u);
    // Flag 1 means nodes measured as the log of spot over forward. The window stage uses 0, so
    // this shows that the model left the window's coordinates.
    EXPECT_EQ(clone->coordinate_flag, 1);
    // Valuing again lays the stages out again and gives the same value.
    EXPECT_EQ(clone->pv(), value);
}

TEST_F(DupireFlat, ValuationModelOfAValuationModelUsesTheCalibratedSurface) {
    const auto product = make_product("KOP", 1.25, 1.0, 1.4, 1.1, 0.25, 0.75);
    const auto first = std::make_shared<Dupire>(100, 50, model_, product);
    const double value = first->pv();
    // The first clone has already been valued, so its own grids are those of its last stage. Exact
    // equality shows that the second reaches through it to the calibrated surface and uses nothing
    // left over from that valuation.
    const auto second = std::make_shared<Dupire>(100, 50, first, product);
    EXPECT_EQ(second->pv(), value);

    const auto other = std::make_shared<StaticReplication>(50, 10, 1.0, process_);
    // Construction accepts another kind of calibrated model; the mismatch comes to light when pv()
    // needs a Dupire surface.
    const auto wrong = std::make_shared<Dupire>(100, 50, other, product);
    try {
        wrong->pv();
        // Without this line a pv() that threw nothing would let the test pass.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "inconsistent calibrated model, Model.hpp:880");
    }
}

TEST_F(DupireFlat, ZeroLengthStepsLeaveTheValuesUnchanged) {
    // A time grid of two equal points: one fully implicit step of length zero.
    const auto clone = std::make_shared<Dupire>(100, 50, model_, make_product("C", 1.25, 0.5, 0, 0, 0, 0));
    clone->setup_stage(ValuationStage);
    VectorHandle V = clone->payoff_on_spot_grid();
    // roll_back works on V in place, so the payoff is kept aside for the comparison.
    const VectorHandle saved(*V.vector);
    VectorHandle t = make_vector(2);
    t[0] = t[1] = 0.5;
    // Set after setup_stage, which lays out a time grid of its own and would overwrite this one.
    // With no time between the two points there is nothing to diffuse or discount, so the values
    // must match exactly.
    clone->time_grid = t;
    clone->roll_back(V);
    for (std::size_t i = 0; i < V.size(); ++i)
        EXPECT_EQ(V[i], saved[i]);
}

// Calibrates two different methods to one smiled process, so that their prices can be compared
// without a closed form. Both helpers value clones and leave the shared models as calibrated.
class DupireSmiled : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        process_ = markets::smiled_market().process();
        dupire_ = std::make_shared<Dupire>(200, 100, 1.0, process_);
        replication_ = std::make_shared<StaticReplication>(400, 10, 1.0, process_);
    }
    static void TearDownTestSuite() {
        dupire_.reset();
        replication_.reset();
        process_.reset();
    }
    static double pde(const std::string& code, double K, double T = 1.0) {
        return std::make_shared<Dupire>(200, 100, dupire_, make_product(code, K, T, 0, 0, 0, 0))->pv();
    }
    static double replication(const std::string& code, double K, double T = 1.0) {
        return std::make_shared<StaticReplication>(400, 10, replication_, make_product(code, K, T, 0, 0, 0, 0))->pv();
    }

    static std::shared_ptr<Process> process_;
    static std::shared_ptr<Dupire> dupire_;
    static std::shared_ptr<StaticReplication> replication_;
};
std::shared_ptr<Process> DupireSmiled::process_;
std::shared_ptr<Dupire> DupireSmiled::dupire_;
std::shared_ptr<StaticReplication> DupireSmiled::replication_;

TEST_F(DupireSmiled, PutCallParity) {
    for (double T : {0.5, 1.0}) {
        const double F = process_->forward(T), df = discount_factor(process_->domestic_curve, T);
        for (double K : {0.9 * F, F, 1.1 * F}) {
            SCOPED_TRACE(std::to_string(T) + ", K = " + std::to_string(K));
            // Parity does not depend on the volatility, so it tests drift, discounting and
            // boundaries apart from the smile. At K = F both sides are near zero and the call and
            // put have to agree.
            EXPECT_NEAR(pde("C", K, T) - pde("P", K, T), df * (F - K), 5e-6);
        }
    }
}

// A window of no length at time 0 watches the barriers today only: with spot inside the
// corridor the knock-outs are the vanillas and the no-touch the discount factor; with spot
// outside they are worth nothing.
TEST_F(DupireSmiled, WindowEndingTodayWatchesTodaysSpotOnly) {
    const double S0 = process_->spot, df = discount_factor(process_->domestic_curve, 1.0);
    // Start and end are both 0, which makes the barrier check a single look at today's spot. The
    // lambda captures nothing because dupire_ is a static member.
    const auto window = [](const char* code, double K, double U, double L) {
        return std::make_shared<Dupire>(200, 100, dupire_, make_product(code, K, 1.0, U, L, 0, 0))->pv();
    };
    EXPECT_NEAR(window("KOC", 1.1, 1.2, 1.0), pde("C", 1.1), 1e-5);
    EXPECT_NEAR(window("KOP", 1.05, 1.2, 1.0), pde("P", 1.05), 1e-5);
    EXPECT_NEAR(window("DNT", 0, 1.2, 1.0), df, 1e-5);
    // The spot is 1% below the lower barrier here and 1% above the upper one in the next check, so
    // both sides of the corridor are tried.
    EXPECT_NEAR(window("KOC", 1.1, 1.3, S0 * 1.01), 0.0, 1e-12);
    EXPECT_NEAR(window("DNT", 0, S0 * 0.99, 0.9), 0.0, 1e-12);
}

// Grids (200, 100) for the PDE, 400 nodes for the replication: measured differences of 1.5e-5
// to 5e-5 in units of the forward (vanillas) and up to 7e-5 (digitals).
TEST_F(DupireSmiled, PdeAgreesWithStaticReplication) {
    const double F = process_->forward(1.0);
    struct Case {
        const char* code;
        double K;
        double tolerance;
    };
    // A straddle is a call plus a put, so it is allowed twice the vanilla tolerance. Digitals get
    // more room because their payoff jumps at the strike.
    const Case cases[] = {{"C", F, 4e-5},       {"C", 1.1 * F, 4e-5}, {"P", 0.9 * F, 4e-5},
                          {"STR", F, 8e-5},     {"DC", F, 1.5e-4},    {"DP", 0.95 * F, 1.5e-4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " K = " + std::to_string(c.K));
        const double scale = std::string(c.code)[0] == 'D' ? 1.0 : F;
        EXPECT_NEAR(pde(c.code, c.K), replication(c.code, c.K), c.tolerance * scale);
    }
}

}  // namespace

namespace {

// USD/JPY and its stressed form: the quoted pillars' total variances rise at every expiry, but
// the surface the smiles extrapolate falls with time far in the call wing, where the spot grid
// of a long horizon reaches. The local variance there is held at the implied variance, which
// leaves the vanillas between the 10-delta strikes at the market's vols: within 10 bp at every
// tenor to the horizon (measured: at most 6 bp at these grids).
TEST(DupireStrongSkew, CalibratesPastOneYearAndReproducesTheVanillas) {
    for (const auto& market : {markets::usdjpy_market(), markets::stressed_usdjpy_market()}) {
        const auto process = market.process(SmileType::UniSVI);
        EXPECT_NO_THROW(Dupire(200, 100, 2.0, process));
        const auto model = std::make_shared<Dupire>(200, 200, 5.0, process);
        for (double T : {0.5, 2.0, 5.0}) {
            const auto smile = process->smile_at(T);
            const double F = process->forward(T), df = discount_factor(process->domestic_curve, T);
            for (double delta : {-0.10, -0.25, 0.50, 0.25, 0.10}) {
                const double K = smile->strike_at_delta(delta), s = smile->vol_at_strike(K) * std::sqrt(T);
                const char* code = delta < 0 ? "P" : "C";
                const double value =
                    std::make_shared<Dupire>(200, 200, model, make_product(code, K, T, 0, 0, 0, 0))->pv();
                const double vega = oracles::black_vega(F, K, s, df, T);
                EXPECT_NEAR(value, oracles::black(code, F, K, s, df), 10e-4 * vega)
                    << "T = " << T << ", delta " << delta;
            }
        }
    }
}

}  // namespace
