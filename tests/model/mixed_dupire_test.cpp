#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/helpers.hpp"
#include "common/markets.hpp"
#include "model/oracles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Ostrel;

namespace {

constexpr int n_spot = 150, n_time = 60, n_states = 7;

MatrixHandle weights_table(double w0, double w1) { return markets::table({{0.0, w0}, {1.0, w1}, {2.0, w1}}); }

std::shared_ptr<Product> vanilla(const std::string& code, double K, double T) {
    return make_product(code, K, T, 0, 0, 0, 0);
}

double clone_pv(const std::shared_ptr<MixedDupire>& model, const std::shared_ptr<Product>& product) {
    return std::make_shared<MixedDupire>(n_spot, n_time, model, product)->pv();
}

std::string error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// Black value of a vanilla at the market's own implied volatility for its strike.
double market_value(const Process& process, const std::string& code, double K, double T) {
    const auto smile = process.smile_at(T);
    return oracles::black(code, process.forward(T), K, smile->vol_at_strike(K) * std::sqrt(T),
                          discount_factor(process.domestic_curve, T));
}

// The stochastic-volatility part alone is a mixture of Black models: in state j the total
// variance to T is the sum over the tenor intervals of omega_k^2 exp(2 alpha_k z_j - alpha_k^2)
// times the interval's length within [0, T], the last tenor's values holding beyond it.
double sv_mixture_value(const MixedDupire& model, const std::string& code, double K, double T) {
    const Process& process = *model.process;
    const auto& e = model.vol_tenors;
    double value = 0.0;
    for (std::size_t j = 0; j < model.states.n; ++j) {
        double variance = 0.0, from = 0.0;
        for (std::size_t k = 0; k < e.size() && from < T; ++k) {
            const double to = k + 1 == e.size() ? T : std::min(e[k], T);
            const double o = model.vol_omega[k], a = model.vol_alpha[k];
            variance += o * o * std::exp(2 * a * model.states.nodes[j] - a * a) * (to - from);
            from = to;
        }
        value += model.states.weights[j] * oracles::black(code, process.forward(T), K, std::sqrt(variance),
                                                         discount_factor(process.domestic_curve, T));
    }
    return value;
}

class MixedDupireSmiled : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        process_ = markets::smiled_market().process();
        model_ = std::make_shared<MixedDupire>(n_spot, n_time, 1.0, process_, weights_table(0.5, 1.0), n_states);
        dupire_ = std::make_shared<Dupire>(n_spot, n_time, 1.0, process_);
    }
    static void TearDownTestSuite() {
        model_.reset();
        dupire_.reset();
        process_.reset();
    }
    static std::shared_ptr<Process> process_;
    static std::shared_ptr<MixedDupire> model_;
    static std::shared_ptr<Dupire> dupire_;
};
std::shared_ptr<Process> MixedDupireSmiled::process_;
std::shared_ptr<MixedDupire> MixedDupireSmiled::model_;
std::shared_ptr<Dupire> MixedDupireSmiled::dupire_;

// The mean and the variance of the integrated variance I(e) of the stochastic-volatility part
// up to each tenor e, against those of the SABR model fitted to that tenor's smile. With one
// normal Z for all intervals, I = sum_i omega_i^2 exp(2 alpha_i Z - alpha_i^2) d_i, so
// E[I] = sum_i omega_i^2 exp(alpha_i^2) d_i and
// E[I^2] = sum_ij omega_i^2 omega_j^2 d_i d_j exp(alpha_i^2 + alpha_j^2 + 4 alpha_i alpha_j).
// Under SABR, sigma_t^2 = a^2 exp(2 nu W_t - nu^2 t): E[I] = a^2 (exp(nu^2 e) - 1) / nu^2, and
// the variance is twice the integral over s < t of the covariance
// a^4 exp(nu^2 (s + t)) (exp(4 nu^2 s) - 1), here integrated over s in closed form and over t
// by Simpson's rule: no moment of the second order is subtracted from another. Measured
// relative differences up to 8e-11 in both; the earlier tenors enter each later fit through
// their targets, so the error does not build up over the tenors.
TEST_F(MixedDupireSmiled, StochasticVolatilityFitReproducesTheSabrMoments) {
    const MixedDupire& m = *model_;
    const VectorHandle& e = process_->expiries;
    ASSERT_EQ(m.vol_omega.size(), e.size());
    ASSERT_EQ(m.vol_alpha.size(), e.size());
    for (std::size_t k = 0; k < e.size(); ++k) {
        SCOPED_TRACE(e[k]);
        double mean = 0.0, second = 0.0;
        for (std::size_t i = 0; i <= k; ++i) {
            const double oi = m.vol_omega[i], ai = m.vol_alpha[i], di = e[i] - (i ? e[i - 1] : 0.0);
            mean += oi * oi * std::exp(ai * ai) * di;
            for (std::size_t j = 0; j <= k; ++j) {
                const double oj = m.vol_omega[j], aj = m.vol_alpha[j], dj = e[j] - (j ? e[j - 1] : 0.0);
                second += oi * oi * oj * oj * di * dj * std::exp(ai * ai + aj * aj + 4 * ai * aj);
            }
        }
        const VectorHandle sabr = process_->smile_at(e[k])->fit_3pt_sabr(m.delta_set);
        const double a = sabr[0], nu = std::max(sabr[1], 0.002), n2 = nu * nu;
        ASSERT_GE(nu, 0.005);
        const double sabr_mean = a * a * std::expm1(n2 * e[k]) / n2;
        // 2 a^4 int_0^e exp(nu^2 t) int_0^t exp(nu^2 s) (exp(4 nu^2 s) - 1) ds dt
        const auto inner = [&](double t) {
            return std::exp(n2 * t) * (std::expm1(5 * n2 * t) / (5 * n2) - std::expm1(n2 * t) / n2);
        };
        const int n = 400;
        const double h = e[k] / n;
        double simpson = inner(0.0) + inner(e[k]);
        for (int i = 1; i < n; ++i)
            simpson += (i % 2 ? 4 : 2) * inner(i * h);
        const double sabr_variance = 2 * std::pow(a, 4) * simpson * h / 3;
        ASSERT_GT(sabr_variance, 0.0);
        EXPECT_NEAR(mean / sabr_mean, 1.0, 1e-8);
        EXPECT_NEAR((second - mean * mean) / sabr_variance, 1.0, 1e-8);
        EXPECT_GT(m.vol_alpha[k], 0.0);
    }
}

// The leverage makes the mixture reprice the market's vanillas. Against the Black value at the
// market's vol, measured differences up to 4.6e-5 of the forward on these grids, as for the
// plain Dupire model on the same grids; without the leverage (the stochastic-volatility part
// alone) they reach 1e-3.
TEST_F(MixedDupireSmiled, RepricesTheMarketVanillas) {
    for (double T : {0.5, 1.0}) {
        const double F = process_->forward(T);
        for (double K : {0.9 * F, 0.97 * F, F, 1.03 * F, 1.1 * F}) {
            const std::string code = K < F ? "P" : "C";
            SCOPED_TRACE("T = " + std::to_string(T) + ", K = " + std::to_string(K));
            const double market = market_value(*process_, code, K, T);
            EXPECT_NEAR(clone_pv(model_, vanilla(code, K, T)), market, 8e-5 * F);
        }
    }
}

TEST_F(MixedDupireSmiled, StochasticVolatilityPartIsAMixtureOfBlackModels) {
    for (double T : {0.5, 1.0}) {
        const double F = process_->forward(T);
        for (double K : {0.9 * F, F, 1.1 * F}) {
            SCOPED_TRACE("T = " + std::to_string(T) + ", K = " + std::to_string(K));
            const auto clone = std::make_shared<MixedDupire>(n_spot, n_time, model_, vanilla("C", K, T));
            EXPECT_NEAR(clone->pv_sv(), sv_mixture_value(*model_, "C", K, T), 1e-4 * F);
        }
    }
}

TEST_F(MixedDupireSmiled, TerminalDensityHasUnitMassAndTheForwardAsMean) {
    const VectorHandle& f = model_->result;
    ASSERT_EQ(f.size(), model_->spot_grid.size());
    double mass = 0.0, mean = 0.0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        mass += model_->spot_widths[i] * f[i];
        mean += model_->spot_widths[i] * f[i] * std::exp(model_->spot_grid[i]);
    }
    EXPECT_NEAR(mass, 1.0, 1e-3);
    // measured 5e-6 on these grids (6.5e-4 with today's mass at the node nearest x = 0)
    EXPECT_NEAR(mean / mass, 1.0, 1e-4);
    double weights = 0.0;
    for (std::size_t j = 0; j < model_->states.n; ++j) weights += model_->states.weights[j];
    EXPECT_NEAR(weights, 1.0, 1e-14);
}

// Today's spot, x = 0, lies well inside a cell of the spot grid on USD/MXN (high carry, a wide
// grid): every state's density starts with the unit mass split between the two nodes around
// it, so that the forward starts at the spot. A start at the nearest node put the forward 0.16
// to 0.28% off here and the 10-delta calls up to 33 bp of vol (measured).
TEST(MixedDupireDensity, StartsWithTheForwardAtTodaysSpot) {
    const auto process = markets::usdmxn_market().process(SmileType::ThreeSVI);
    for (int n_spot : {100, 150}) {
        SCOPED_TRACE(n_spot);
        const MixedDupire m(n_spot, 50, 0.5, process, markets::table({{0.0, 0.5}, {0.5, 0.5}}), 7);
        const auto [offset, forward] = spot_offset_and_forward(m);
        EXPECT_GT(offset, 1e-3);
        EXPECT_NEAR(forward, 1.0, 2e-4);
    }
}

TEST_F(MixedDupireSmiled, LeverageScalesTheDupireSurface) {
    const MatrixHandle lv = model_->output("localvol", 0, 0);
    const MatrixHandle dupire = dupire_->local_vol;
    ASSERT_EQ(lv.size1(), dupire.size1());
    ASSERT_EQ(lv.size2(), dupire.size2());
    for (std::size_t i = 0; i < lv.size2(); ++i) EXPECT_EQ(lv(0, i), lv(1, i));
    // with the states spread, the leverage lowers the surface near the money
    const std::size_t atm = std::size_t(std::lower_bound(model_->spot_grid.data,
                                                         model_->spot_grid.data + lv.size2(), 0.0) -
                                        model_->spot_grid.data);
    const std::size_t last = lv.size1() - 1;
    EXPECT_LT(lv(last, atm), dupire(last, atm));
    EXPECT_GT(lv(last, atm), 0.5 * dupire(last, atm));
    // outside the central band each row carries the leverage of the band's nearest edge node
    const std::size_t r = grid_index(0.25, model_->time_grid);
    const auto [lo, hi] = model_->grid_index_range(1.2e-5, model_->time_grid[r]);
    ASSERT_GT(lo, 2u);
    ASSERT_LT(hi + 3, lv.size2());
    const auto leverage = [&](std::size_t i) { return lv(r, i) / dupire(r, i); };
    for (std::size_t i = 0; i < lo; ++i) EXPECT_NEAR(leverage(i), leverage(lo), 1e-14);
    for (std::size_t i = hi + 1; i < lv.size2(); ++i) EXPECT_NEAR(leverage(i), leverage(hi), 1e-14);
    EXPECT_NE(leverage(lo + 1), leverage(lo));
}

TEST_F(MixedDupireSmiled, Outputs) {
    const MatrixHandle tenors = model_->output("vol_tenor", 0, 0);
    ASSERT_EQ(tenors.size1(), process_->expiries.size());
    EXPECT_EQ(tenors(0, 0), process_->expiries[0]);
    const MatrixHandle w = model_->output("mix_wgts", 0, 0);
    ASSERT_EQ(w.size1(), process_->expiries.size());
    EXPECT_NEAR(w(1, 0), 0.5 + 0.5 * process_->expiries[1], 1e-15);
    EXPECT_EQ(w(4, 0), 1.0);
    EXPECT_EQ(model_->output("vol_omega", 0, 0)(2, 0), model_->vol_omega[2]);
    EXPECT_EQ(model_->output("vol_alpha", 0, 0)(3, 0), model_->vol_alpha[3]);
    EXPECT_EQ(model_->output("result", 0, 0).size1(), model_->spot_grid.size());
    EXPECT_EQ(model_->output("time_grid", 0, 0).size1(), model_->time_grid.size());
    EXPECT_EQ(model_->type(), MixedDupireType);

    // a fresh valuation model has computed nothing and holds no surface
    const auto clone = std::make_shared<MixedDupire>(n_spot, n_time, model_, vanilla("C", 1.1, 1.0));
    EXPECT_EQ(clone->output("result", 0, 0).size1(), 0u);
    EXPECT_EQ(clone->output("localvol", 0, 0).size1(), 0u);
    EXPECT_EQ(clone->vol_alpha.data, model_->vol_alpha.data);
    const double pv = clone->output("pv", 0, 0)(0, 0);
    EXPECT_EQ(clone->output("result", 0, 0).size1(), clone->spot_grid.size());
    EXPECT_EQ(clone->output("pv", 0, 0)(0, 0), pv);
    EXPECT_EQ(error_text([&] { clone->output("PV", 0, 0); }), "invalid data code, Model.hpp:332");
}

// Window knock-outs and no-touches go through the three stages; barriers far outside the
// smile leave the plain values.
TEST_F(MixedDupireSmiled, FarBarriersLeaveThePlainValues) {
    const double F = process_->forward(1.0);
    const double call = clone_pv(model_, vanilla("C", F, 1.0));
    EXPECT_NEAR(clone_pv(model_, make_product("KOC", F, 1.0, 5.0, 0.2, 0.25, 0.75)), call, 2e-4 * F);
    const double df = discount_factor(process_->domestic_curve, 1.0);
    EXPECT_NEAR(clone_pv(model_, make_product("DNT", F, 1.0, 5.0, 0.2, 0.25, 0.75)), df, 2e-4);
}

// Without a spread of the states (one state, or a zero mixing weight) the leverage is 1 and
// the model is the Dupire model; on a flat market both give the Black values.
TEST(MixedDupireFlat, WithoutSpreadIsTheDupireModel) {
    const auto process = markets::flat_market(0.10, 0.03, 0.01).process();
    const auto dupire = std::make_shared<Dupire>(n_spot, n_time, 1.0, process);
    const double F = process->forward(1.0), df = discount_factor(process->domestic_curve, 1.0);
    struct Case {
        MatrixHandle table;
        int states;
    };
    const Case cases[] = {{weights_table(0.0, 0.0), n_states}, {weights_table(1.0, 1.0), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.states);
        const auto model = std::make_shared<MixedDupire>(n_spot, n_time, 1.0, process, c.table, c.states);
        const MatrixHandle lv = model->local_vol;
        for (std::size_t r = 1; r < lv.size1(); r += 7)
            for (std::size_t i = 0; i < lv.size2(); i += 5) EXPECT_EQ(lv(r, i), dupire->local_vol(r, i));
        for (double K : {0.9 * F, F, 1.1 * F}) {
            const auto product = vanilla("C", K, 1.0);
            const double mixed = clone_pv(model, product);
            EXPECT_NEAR(mixed, std::make_shared<Dupire>(n_spot, n_time, dupire, product)->pv(), 2e-6 * F);
            EXPECT_NEAR(mixed, oracles::black("C", F, K, 0.10, df), 1.5e-4 * F);
        }
    }
}

// On a flat smile the mean integrated variance of the stochastic-volatility part is the flat
// variance at every tenor. The variance of the variance is 0 there; its residual is so small
// on a short tenor that the fit stops near the start value of alpha, which the leverage then
// absorbs.
TEST(MixedDupireFlat, StochasticVolatilityOnlyFormMatchesTheFlatVariance) {
    const auto process = markets::flat_market(0.10, 0.03, 0.01).process();
    const MixedDupire model(process, weights_table(1.0, 1.0), n_states);
    ASSERT_EQ(model.vol_alpha.size(), process->expiries.size());
    for (std::size_t k = 0; k < model.vol_alpha.size(); ++k)
        EXPECT_NEAR(model.vol_omega[k] * model.vol_omega[k] * std::exp(model.vol_alpha[k] * model.vol_alpha[k]),
                    0.01, 1e-6);
    EXPECT_EQ(model.local_vol.size1(), 0u);
    EXPECT_EQ(model.spot_grid.size(), 0u);
    EXPECT_EQ(model.vol_tenors.data, process->expiries.data);
    EXPECT_EQ(error_text([&] { MixedDupire(process, weights_table(1.0, 1.0), 3).pv(); }),
              "no product to value, Model.hpp:1293");
}

TEST(MixedDupireErrors, SizesFromAWorksheet) {
    const auto process = markets::flat_market().process();
    const auto table = weights_table(1.0, 1.0);
    for (int n : {0, -3, 1000000}) {
        EXPECT_EQ(error_text([&] { MixedDupire(n_spot, n_time, 1.0, process, table, n); }),
                  "invalid number of states, " + num_to_string(n) + ", Model.hpp:1290");
        EXPECT_EQ(error_text([&] { MixedDupire(process, table, n); }),
                  "invalid number of states, " + num_to_string(n) + ", Model.hpp:1290");
    }
    EXPECT_EQ(error_text([&] { MixedDupire(n_spot, n_time, 1.0, process, markets::table({{0.0}, {1.0}}), 3); }),
              "invalid mixing weight table, Model.hpp:1291");
    // the states times the grids of one roll-back, each within its own bound
    const auto many_states = std::make_shared<MixedDupire>(20, 10, 1.0, process, table, 40);
    const auto big = std::make_shared<MixedDupire>(30000, 1000, many_states, vanilla("C", 1.25, 1.0));
    EXPECT_EQ(error_text([&] { big->pv(); }), "invalid grid size, 1200040 nodes x 1007 time points make 1208440280 node steps, above the limit of "
              "1073741824, use a smaller n_spot or n_time, Model.hpp:161");
    // the weight is linear between rows: a single row holds none
    EXPECT_EQ(error_text([&] { MixedDupire(process, markets::table({{0.0, 1.0}}), 3); }),
              "invalid mixing weight table, the weight is linear in time between two rows or more, Model.hpp:1291");
}

}  // namespace
