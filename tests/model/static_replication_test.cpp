#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/helpers.hpp"
#include "common/markets.hpp"
#include "common/strong_skew_markets.hpp"
#include "model/oracles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <memory>
#include <string>

using namespace Ostrel;

namespace {

constexpr double vol = 0.10, rd = 0.03, rf = 0.01;

class Replication : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        process_ = markets::flat_market(vol, rd, rf).process();
        model_ = std::make_shared<StaticReplication>(800, 50, 1.0, process_);
    }
    static void TearDownTestSuite() {
        model_.reset();
        process_.reset();
    }
    static std::shared_ptr<StaticReplication> clone(const std::string& code, double K, double T,
                                                    double U = 0, double L = 0) {
        return std::make_shared<StaticReplication>(800, 50, model_, make_product(code, K, T, U, L, 0, T));
    }

    static std::shared_ptr<Process> process_;
    static std::shared_ptr<StaticReplication> model_;
};
std::shared_ptr<Process> Replication::process_;
std::shared_ptr<StaticReplication> Replication::model_;

// n_spot 800 over the range between the 1e-8 and 1 - 1e-8 quantiles: the trapezoid rule on a
// grid concentrated at the strike.
TEST_F(Replication, EuropeansMatchBlack) {
    const double S0 = process_->spot;
    for (double T : {0.25, 1.0}) {
        const double F = process_->forward(T), s = vol * std::sqrt(T), df = std::exp(-rd * T);
        for (const char* code : {"C", "P", "STR", "DC", "DP"})
            for (double K : {0.9 * F, F, 1.1 * F}) {
                SCOPED_TRACE(std::string(code) + " T = " + std::to_string(T) + " K = " + std::to_string(K));
                const double scale = code[0] == 'D' ? 1.0 : S0;
                EXPECT_NEAR(clone(code, K, T)->pv(), oracles::black(code, F, K, s, df), 1e-5 * scale);
            }
    }
}

TEST_F(Replication, NoTouchIsTheDiscountedMassBetweenTheBarriers) {
    const double F = process_->forward(1.0);
    for (auto [L, U] : {std::pair{0.9 * F, 1.1 * F}, {0.8 * F, 1.05 * F}}) {
        const auto m = clone("DNT", 0, 1.0, U, L);
        const double expected = std::exp(-rd) * oracles::probability_between(F, L, U, vol);
        EXPECT_NEAR(m->pv(), expected, 1e-5);
        // The corridor's grid runs from barrier to barrier.
        EXPECT_DOUBLE_EQ(m->spot_grid[0], std::log(L / F));
        EXPECT_DOUBLE_EQ(m->spot_grid(-1), std::log(U / F));
    }
    // A knock-out call is the call paid only when the spot ends inside the corridor.
    const double K = F, U = 1.1 * F, L = 0.9 * F;
    const double inside = std::exp(-rd) * oracles::call_below(F, K, U, vol);
    EXPECT_NEAR(clone("KOC", K, 1.0, U, L)->pv(), inside, 1e-5);
}

TEST_F(Replication, GridsAndOutputs) {
    EXPECT_EQ(model_->type(), StaticReplicationType);
    // The calibration model keeps the calibration time grid; "pv" replaces only the spot grid.
    const VectorHandle t = model_->time_grid;
    const MatrixHandle out = model_->output("pv", 0, 0.0);
    ASSERT_EQ(out.size1(), 1u);
    EXPECT_NEAR(out(0, 0), oracles::black("C", process_->forward(1.0), process_->spot, vol, std::exp(-rd)), 1e-5);
    EXPECT_EQ(model_->time_grid.vector, t.vector);
    EXPECT_EQ(model_->output("time_grid", 0, 0.0).size1(), t.size());
    EXPECT_EQ(model_->output("spot_grid", 0, 0.0).size1(), 801u);
    EXPECT_EQ(model_->tail_probability, 1e-8);
    EXPECT_THROW(model_->output("localvol", 0, 0.0), std::runtime_error);
    for (double K : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
        try {
            clone("C", K, 1.0)->pv();
            ADD_FAILURE() << "no exception for K = " << K;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "invalid strike, Model.hpp:180");
        }
    }
}

}  // namespace

namespace {

// The smiled market, where the density comes from the smile's strike bumps.
class ReplicationSmiled : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        process_ = markets::smiled_market().process(SmileType::UniSVI);
        model_ = std::make_shared<StaticReplication>(400, 10, 1.0, process_);
    }
    static void TearDownTestSuite() {
        model_.reset();
        process_.reset();
    }
    static double pv(const std::string& code, double K, double T, double U = 0, double L = 0) {
        return std::make_shared<StaticReplication>(400, 10, model_, make_product(code, K, T, U, L, 0, T))->pv();
    }
    static std::shared_ptr<Process> process_;
    static std::shared_ptr<StaticReplication> model_;
};
std::shared_ptr<Process> ReplicationSmiled::process_;
std::shared_ptr<StaticReplication> ReplicationSmiled::model_;

// A lower barrier far below the smile's range adds no mass: the corridor's value is that of a
// barrier at a tenth of the spot, also where the density cannot be evaluated. The corridor's
// nodes grow with the square root of its width only, so the no-touch's jump at the upper
// barrier is resolved more coarsely as the corridor widens.
TEST_F(ReplicationSmiled, LowerBarrierFarBelowTheSmileAddsNothing) {
    for (const char* code : {"KOC", "KOP", "DNT"}) {
        SCOPED_TRACE(code);
        const double reference = pv(code, 1.1, 1.0, 1.2, 0.1);
        const double tolerance = std::string(code) == "DNT" ? 2e-4 : 1e-5;
        for (double L : {1e-3, 1e-4, 1e-9})
            EXPECT_NEAR(pv(code, 1.1, 1.0, 1.2, L), reference, tolerance) << "L = " << L;
    }
}

// The smile's own digital: P(S_T > K) = N(d2) - n(d2) sqrt(T) dsigma/dk, the strike
// derivative of the Black value with the smile's vol (the replication integrates the second
// derivative instead).
double smile_digital_call(const Smile& smile, double K, double T) {
    const double h = 1e-4, s = smile.vol_at_strike(K) * std::sqrt(T);
    const double slope = (smile.vol_at_strike(K * std::exp(h)) - smile.vol_at_strike(K * std::exp(-h))) / (2 * h);
    const double d2 = std::log(smile.forward / K) / s - s / 2;
    return oracles::normal_cdf(d2) - std::exp(-d2 * d2 / 2) / std::sqrt(2 * std::numbers::pi) * std::sqrt(T) * slope;
}

// Digitals are the smile's own digitals, down to expiries of a few hours (1e-3 years); shorter
// ones (1e-4 years and less), whose distribution is as narrow as the density's strike bumps,
// are refused. Measured: within 5e-5 of the smile's digitals.
TEST_F(ReplicationSmiled, DigitalsAreTheSmilesDigitals) {
    const std::string refused = "maturity too short for static replication, the smile's density is not resolved";
    for (double T : {1e-9, 1e-5, 1e-4})
        EXPECT_TRUE(error_text([&] { pv("DP", 1.2, T); }).starts_with(refused)) << "T = " << T;
    for (double T : {1e-3, 0.01, 0.25, 1.0, 2.0}) {
        const double df = discount_factor(process_->domestic_curve, T);
        const auto smile = process_->smile_at(T);
        for (double z : {-2.0, -1.0, 0.0, 1.0, 2.0}) {
            const double K = smile->forward * std::exp(z * smile->atm_vol() * std::sqrt(T));
            const double call = smile_digital_call(*smile, K, T);
            SCOPED_TRACE("T = " + std::to_string(T) + " K = " + std::to_string(K));
            EXPECT_NEAR(pv("DC", K, T), df * call, 1e-4);
            EXPECT_NEAR(pv("DP", K, T), df * (1 - call), 1e-4);
        }
    }
    // deep in the money: the discounted mass
    EXPECT_NEAR(pv("DP", 5.0, 1.0), discount_factor(process_->domestic_curve, 1.0), 1e-6);
}

// A no-touch is the discounted mass of the smile between its barriers, and never more than the
// discount factor: a corridor that holds nearly all the mass is worth the discount factor also
// where the trapezoid's mass exceeds 1 (short expiries on the corridor's coarser grid).
TEST_F(ReplicationSmiled, NoTouchIsTheSmilesMassAtMostTheDiscountFactor) {
    for (double T : {0.01, 0.1, 1.0})
        for (double width : {0.5, 0.97}) {
            const double F = process_->forward(T), df = discount_factor(process_->domestic_curve, T);
            const double L = width * F, U = F / width;
            const auto smile = process_->smile_at(T);
            const double mass = smile_digital_call(*smile, L, T) - smile_digital_call(*smile, U, T);
            const double value = pv("DNT", 0, T, U, L);
            EXPECT_LE(value, df) << "T = " << T << ", width " << width;
            EXPECT_NEAR(value, df * mass, 1e-4) << "T = " << T << ", width " << width;
        }
}

// The stressed USD/JPY put wing is so heavy that the 5-year strike with probability 1e-8 lies
// about where the density's strike bumps reach 0: a finer grid puts nodes there whose density
// cannot be evaluated but which stand for no mass. Every grid values the vanillas between
// the 10-delta strikes at the market's vols (measured: within 1.8 bp of vol at 100 nodes, 0.5 bp
// at 400, 0.15 bp at 800).
TEST(ReplicationStrongSkew, FinerGridsKeepValuing) {
    const auto process = markets::stressed_usdjpy_market().process(SmileType::UniSVI);
    const double T = 5.0, F = process->forward(T), df = discount_factor(process->domestic_curve, T);
    const auto smile = process->smile_at(T);
    for (int n_spot : {100, 200, 400, 800}) {
        const auto model = std::make_shared<StaticReplication>(n_spot, 20, T, process);
        for (double delta : {-0.10, -0.25, 0.50, 0.25, 0.10}) {
            const double K = smile->strike_at_delta(delta), s = smile->vol_at_strike(K) * std::sqrt(T);
            const char* code = delta < 0 ? "P" : "C";
            const auto clone = std::make_shared<StaticReplication>(n_spot, 20, model, make_product(code, K, T, 0, 0, 0, T));
            double value = NAN;
            EXPECT_EQ(error_text([&] { value = clone->pv(); }), "no exception") << n_spot << ", delta " << delta;
            const double vega = oracles::black_vega(F, K, s, df, T);
            EXPECT_NEAR(value, oracles::black(code, F, K, s, df), 2.5e-4 * vega) << n_spot << ", delta " << delta;
        }
    }
}

// Where the nodes without a density stand for real mass (a 100% vol for five years puts 1e-3
// of it below the lowest strike the density's bumps reach), the valuation is refused.
TEST(ReplicationStrongSkew, DensityMissingWhereTheMassIsIsRefused) {
    const auto process = markets::flat_market(1.0, 0.03, 0.01).process(SmileType::UniSVI);
    const std::string refused = "the smile has no density at strike ";
    EXPECT_TRUE(error_text([&] { StaticReplication(400, 20, 5.0, process).pv(); }).starts_with(refused));
    EXPECT_EQ(error_text([&] { StaticReplication(400, 20, 1.0, process).pv(); }), "no exception");
}

}  // namespace
