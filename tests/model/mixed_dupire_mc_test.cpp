#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/markets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Ostrel;

namespace {

constexpr int n_spot = 150, n_time = 60, n_states = 7;
constexpr int paths = 1 << 14, steps = 25;

// Tolerances. The payoffs below are 1-Lipschitz in S_T (calls) or bounded by 1 (no-touch), so
// the variance of a payoff is at most Var(S_T), or 1/4. A weighted sum of batches with weights
// pi_k has the variance sum_k pi_k^2 Var_k / paths <= max_k pi_k sum_k pi_k Var_k / paths, and
// sum_k pi_k Var_k is at most the variance of the mixture. Four of these plain Monte-Carlo
// deviations bound the error of the randomised Sobol estimate, which is smaller still. The
// PDE's own error (below 1e-4 of the forward for the vanillas) and the bias of the mid-step
// log-Euler scheme are not in the bound; measured differences stay within 1.2 deviations.
class MixedDupireMCSmiled : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        process_ = markets::smiled_market().process();
        model_ = std::make_shared<MixedDupire>(n_spot, n_time, 1.0, process_,
                                               markets::table({{0.0, 0.5}, {1.0, 1.0}, {2.0, 1.0}}), n_states);
    }
    static void TearDownTestSuite() {
        model_.reset();
        process_.reset();
    }

    // Var(S_T) / F^2 from the calibrated model's terminal mixture density over x = ln(S / F).
    static double relative_variance() {
        const VectorHandle& f = model_->result;
        double mass = 0.0, second = 0.0;
        for (std::size_t i = 0; i < f.size(); ++i) {
            mass += model_->spot_widths[i] * f[i];
            second += model_->spot_widths[i] * f[i] * std::exp(2 * model_->spot_grid[i]);
        }
        return second / mass - 1.0;
    }
    static double max_weight() {
        const double* w = model_->states.weights.data;
        return *std::max_element(w, w + model_->states.n);
    }
    // The mixture's value: the states' batches weighted as the worksheet function sums them.
    static double mc_value(const std::shared_ptr<Product>& product) {
        const MixedDupireMC mc(paths, steps, model_, product);
        double value = 0.0;
        for (uint64_t k = 0; k < mc.n_states; ++k) value += mc.weights[k] * mc.mixture_product_pv(k);
        return value;
    }

    static std::shared_ptr<Process> process_;
    static std::shared_ptr<MixedDupire> model_;
};
std::shared_ptr<Process> MixedDupireMCSmiled::process_;
std::shared_ptr<MixedDupire> MixedDupireMCSmiled::model_;

TEST_F(MixedDupireMCSmiled, AgreesWithThePdeOnTheSameModel) {
    const double F = process_->forward(1.0), df = discount_factor(process_->domestic_curve, 1.0);
    const double call_sd = F * std::sqrt(max_weight() * relative_variance() / paths);
    const double touch_sd = std::sqrt(max_weight() * 0.25 / paths);
    struct Case {
        std::shared_ptr<Product> product;
        double sd;
    };
    const Case cases[] = {{make_product("C", F, 1.0, 0, 0, 0, 0), call_sd},
                          {make_product("P", 0.95 * F, 1.0, 0, 0, 0, 0), call_sd},
                          {make_product("DNT", F, 1.0, 1.15 * F, 0.9 * F, 0.25, 0.75), touch_sd}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product->type());
        const double pde = std::make_shared<MixedDupire>(n_spot, n_time, model_, c.product)->pv();
        // the Monte-Carlo value is not discounted
        const double mc = mc_value(c.product) * df;
        EXPECT_NEAR(mc, pde, 4 * c.sd);
    }
}

// Each state's batch against the PDE value of that state's column: the outer states carry a
// volatility several times that of the middle one, which a lost state factor would miss.
TEST_F(MixedDupireMCSmiled, EachStateAgreesWithItsPdeColumn) {
    const double F = process_->forward(1.0), df = discount_factor(process_->domestic_curve, 1.0);
    const auto product = make_product("C", F, 1.0, 0, 0, 0, 0);
    const auto clone = std::make_shared<MixedDupire>(n_spot, n_time, model_, product);
    clone->setup_stage(ValuationStage);
    GridArray2D V = clone->payoff_grid_2d(n_states);
    clone->roll_back(V);
    const MixedDupireMC mc(paths, steps, model_, product);
    for (uint64_t k : {uint64_t(1), uint64_t(3), uint64_t(5)}) {
        SCOPED_TRACE(k);
        const VectorHandle column(VectorView(V.data.data + k * V.size1, V.size1));
        const double pde = Interp1D(clone->spot_grid, column, false, 0).value(0.0, 0);
        // Var(S_T) of the state bounded through its volatility factor at the largest weight
        const double factor = std::exp(std::abs(model_->states.nodes[k]) * model_->vol_alpha[4]);
        const double sd = F * factor * std::sqrt(relative_variance() / paths);
        EXPECT_NEAR(mc.mixture_product_pv(k) * df, pde, 4 * sd);
    }
    EXPECT_GT(mc.mixture_product_pv(5), 1.5 * mc.mixture_product_pv(3));
}

TEST_F(MixedDupireMCSmiled, FieldsComeFromTheModel) {
    const MixedDupireMC mc(16, 10, model_, make_product("C", 1.1, 0.5, 0, 0, 0, 0));
    EXPECT_EQ(mc.n_states, uint64_t(n_states));
    EXPECT_EQ(mc.nodes.data, model_->states.nodes.data);
    EXPECT_EQ(mc.vol_alpha.data, model_->vol_alpha.data);
    EXPECT_EQ(mc.mixing_weight, model_->mixing_weight);
    EXPECT_EQ(mc.state_local_vol.value(0.5, 0.0), Interp2D(model_->time_grid, model_->spot_grid, model_->local_vol, true, 0).value(0.5, 0.0));
    try {
        mc.mixture_product_pv(n_states);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid state index, Model.hpp:1294");
    }
    // a valuation model holds no surface to simulate
    const auto clone = std::make_shared<MixedDupire>(n_spot, n_time, model_, make_product("C", 1.1, 0.5, 0, 0, 0, 0));
    EXPECT_THROW(MixedDupireMC(16, 10, clone, clone->product), std::runtime_error);
}

}  // namespace
