#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/helpers.hpp"
#include "common/markets.hpp"
#include "model/oracles.hpp"

#include <gtest/gtest.h>

#include <cmath>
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

// The discount factor bounds a digital at every maturity; where the density is not resolved
// (expiries of hours, whose distribution is as narrow as the density's strike bumps) the
// valuation is refused.
TEST_F(ReplicationSmiled, DigitalsStayWithinTheDiscountFactor) {
    const std::string refused = "maturity too short for static replication, the smile's density is not resolved";
    for (double T : {1e-9, 1e-5}) {
        const std::string text = error_text([&] { pv("DP", 1.2, T); });
        EXPECT_EQ(text.substr(0, refused.size()), refused) << "T = " << T;
    }
    for (double T : {1e-4, 1e-3, 0.01, 0.25, 1.0, 2.0}) {
        const double df = discount_factor(process_->domestic_curve, T);
        for (const char* code : {"DP", "DC"})
            for (double K : {0.5, 1.0, 1.2, 5.0}) {
                SCOPED_TRACE(std::string(code) + " T = " + std::to_string(T) + " K = " + std::to_string(K));
                double value = 0.0;
                const std::string text = error_text([&] { value = pv(code, K, T); });
                if (text != "no exception") {
                    EXPECT_EQ(text.substr(0, refused.size()), refused);
                    EXPECT_LT(T, 1e-3);
                    continue;
                }
                EXPECT_GE(value, 0.0);
                EXPECT_LE(value, df);
            }
    }
    // deep in the money: the discounted mass
    EXPECT_NEAR(pv("DP", 5.0, 1.0), discount_factor(process_->domestic_curve, 1.0), 1e-6);
}

}  // namespace
