#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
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
