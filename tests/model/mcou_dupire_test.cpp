#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/helpers.hpp"
#include "common/markets.hpp"
#include "model/oracles.hpp"

#include <gtest/gtest.h>

#include <Ostrel/model/limits.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace Ostrel;

namespace {

// The long-run variance sigma^2 / (2 kappa) = 0.64 / 2 = 0.32 differs from the starting s0^2 =
// 0.25, so the variance still moves with time and the log-ratio term of the jump probability is
// not zero.
constexpr double s0 = 0.5, kappa = 1.0, sigma = 0.8;

// Built on the first call and then shared by reference. The second column is one in both rows; the
// switched-off test passes zeros there instead.
const MatrixHandle& unit_weight() {
    static const MatrixHandle table = markets::table({{0.0, 1.0}, {1.0, 1.0}});
    return table;
}

// Calibration runs inside the constructor, so bad parameters already throw here, before a test
// calls any method.
std::shared_ptr<MCOUDupire> small_model(int n_states, double a = s0, double b = kappa, double c = sigma) {
    return std::make_shared<MCOUDupire>(20, 10, 1.0, markets::flat_market().process(), unit_weight(), a, b, c,
                                        n_states);
}

// One calibration on the smiled market with five states.
class MCOUDupireSmiled : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the tests share model_ and must leave it unchanged.
    static void SetUpTestSuite() {
        process_ = markets::smiled_market().process();
        model_ = std::make_shared<MCOUDupire>(100, 50, 1.0, process_, unit_weight(), s0, kappa, sigma, 5);
    }
    static void TearDownTestSuite() {
        model_.reset();
        process_.reset();
    }
    // Reuses the calibration held by model_ instead of repeating it. The four zeros are the upper
    // and lower barrier and the window start and end, unused by these vanillas.
    static std::shared_ptr<MCOUDupire> clone(const std::string& code, double K, double T) {
        return std::make_shared<MCOUDupire>(100, 50, model_, make_product(code, K, T, 0, 0, 0, 0));
    }
    static inline std::shared_ptr<Process> process_;
    static inline std::shared_ptr<MCOUDupire> model_;
};

// State k sits at k - (n - 1) / 2, so an even count has no state at zero, and its weight is the
// binomial coefficient of n - 1 over k, divided by 2^(n - 1).
TEST(MCOUDupireStates, ValuesAndBinomialWeights) {
    struct Case {
        int n;
        std::vector<double> values, weights;
    };
    for (const Case& c : {Case{5, {-2, -1, 0, 1, 2}, {1 / 16., 4 / 16., 6 / 16., 4 / 16., 1 / 16.}},
                          Case{2, {-0.5, 0.5}, {0.5, 0.5}}}) {
        SCOPED_TRACE(c.n);
        const auto m = small_model(c.n);
        ASSERT_EQ(m->state_values.size(), c.values.size());
        for (std::size_t k = 0; k < c.values.size(); ++k) {
            EXPECT_DOUBLE_EQ(m->state_values[k], c.values[k]);
            EXPECT_DOUBLE_EQ(m->state_weights[k], c.weights[k]);
        }
        // The spacing matches the exponential moment of the factor: the binomially weighted
        // mean of exp(2 d s_k) is exp(2 alpha^2 v).
        const double t = 0.6, d = m->state_spacing(t), alpha = m->vol_alpha[3];
        // A state is a sum of n - 1 independent steps of +-1/2, so this mean equals cosh(d)^(n -
        // 1), for example cosh(d)^4 with five states. That is what makes a spacing matching the
        // moment exactly possible.
        double moment = 0.0;
        for (std::size_t k = 0; k < c.values.size(); ++k)
            moment += c.weights[k] * std::exp(2 * d * c.values[k]);
        EXPECT_NEAR(moment, std::exp(2 * alpha * alpha * m->ou_variance(t)), 1e-12 * moment);
    }
}

TEST(MCOUDupireStates, JumpMatrix) {
    const auto m = small_model(5);
    // Steps starting before a week do not jump.
    const VectorHandle identity = m->state_jump_matrix(0.01, 0.9);
    // The matrix is stored as three blocks of n entries: down at [k], stay at [n + k], up at [2n +
    // k]. Only the start 0.01 counts, being below 1/52 = 0.019; the step itself is long.
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(identity[k], 0.0);
        EXPECT_EQ(identity[5 + k], 1.0);
        EXPECT_EQ(identity[10 + k], 0.0);
    }
    // c from the factor variance; down with k c, up with (n - 1 - k) c.
    const double t0 = 0.3, t1 = 0.35;
    const double c = 0.25 * std::log(m->ou_variance(t1) / m->ou_variance(t0)) + 0.5 * (t1 - t0) * kappa;
    const VectorHandle J = m->state_jump_matrix(t0, t1);
    // Down and up add to 4 c in each state, so the stay probability is the same everywhere. The
    // end states cannot leave the chain: down is 0 at k = 0 and up is 0 at k = 4.
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_NEAR(J[k], k * c, 1e-15);
        EXPECT_NEAR(J[5 + k], 1 - 4 * c, 1e-15);
        EXPECT_NEAR(J[10 + k], (4 - k) * c, 1e-15);
        EXPECT_NEAR(J[k] + J[5 + k] + J[10 + k], 1.0, 1e-15);
    }
    // The binomial weights are stationary, so applying the jumps keeps every spot node's
    // weighted sum over the states, and constant profiles stay constant.
    GridArray2D V{make_vector(3 * 5), 3, 5};
    for (std::size_t e = 0; e < 15; ++e)
        V.data[e] = std::sin(1.0 + e);
    std::vector<double> before(3, 0.0);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < 5; ++k)
            before[i] += m->state_weights[k] * V.data[i + 3 * k];
    // Saved first because apply_state_jumps overwrites V in place. Spot runs fastest, so state k
    // of spot node i is at i + 3 k.
    const double k2 = V.data[0 + 3 * 2], k1 = V.data[0 + 3 * 1], k3 = V.data[0 + 3 * 3];
    m->apply_state_jumps(t0, t1, V);
    EXPECT_NEAR(V.data[0 + 3 * 2], J[2] * k1 + J[7] * k2 + J[12] * k3, 1e-15);
    for (std::size_t i = 0; i < 3; ++i) {
        double after = 0.0;
        for (std::size_t k = 0; k < 5; ++k)
            after += m->state_weights[k] * V.data[i + 3 * k];
        // This holds because flows between neighbours balance: from state 0 up, 1/16 * 4c, equals
        // from state 1 down, 4/16 * c.
        EXPECT_NEAR(after, before[i], 1e-15);
    }

    // Two states swap with probability c.
    const auto two = small_model(2);
    const double c2 = 0.25 * std::log(two->ou_variance(t1) / two->ou_variance(t0)) + 0.5 * (t1 - t0) * kappa;
    const VectorHandle J2 = two->state_jump_matrix(t0, t1);
    // With n = 2 the blocks are [0..1] down, [2..3] stay and [4..5] up, so the zeros are the moves
    // off either end.
    EXPECT_EQ(J2[0], 0.0);
    EXPECT_NEAR(J2[1], c2, 1e-15);
    EXPECT_NEAR(J2[2], 1 - c2, 1e-15);
    EXPECT_NEAR(J2[4], c2, 1e-15);
    EXPECT_EQ(J2[5], 0.0);
}

TEST(MCOUDupireStates, OverstatedJump) {
    // A factor started in its stationary law has a constant variance, so c = kappa (t1 - t0) / 2;
    // with 9 states, kappa 0.5 and a step of 0.4 the chain leaves a state with exactly 0.8.
    const auto m = small_model(9, 0.5, 0.5, 0.5);
    // c = 0.5 * 0.4 / 2 = 0.1 and 8 c = 0.8, which sits on the limit and must still be accepted.
    const VectorHandle J = m->state_jump_matrix(0.5, 0.9);
    EXPECT_NEAR(J[9 + 4], 0.2, 1e-15);
    // A step of 0.5 gives 1.0: 7 states (6 c = 0.75) would pass.
    const std::string nine =
        "9 states are more than this time grid carries, from t = 5.00000000e-01 to 1.00000000e+00 the chain "
        "would leave a state with probability above 0.8, use at most 7 states or a finer time grid (larger "
        "n_time), 1.00000000e+00 overstated jump, Model.hpp:1575";
    // Here c = 0.125, so 8 states would give 7 c = 0.875 and 7 is the largest count that fits. The
    // whole text is compared, including the number after Model.hpp, so a change to that number has
    // to be repeated here.
    EXPECT_EQ(error_text([&] { m->state_jump_matrix(0.5, 1.0); }), nine);
    GridArray2D V{make_vector(9), 1, 9};
    EXPECT_EQ(error_text([&] { m->apply_state_jumps(0.5, 1.0, V); }), nine);
    // A step over which even two states swap too often leaves only a finer grid.
    const auto two = small_model(2, 0.5, 0.5, 0.5);
    // c = 0.5 * 4 / 2 = 1.0, and two is the smallest valid count, so the text has no smaller
    // number to suggest.
    EXPECT_EQ(error_text([&] { two->state_jump_matrix(0.5, 4.5); }),
              "2 states are more than this time grid carries, from t = 5.00000000e-01 to 4.50000000e+00 the chain "
              "would leave a state with probability above 0.8, use a finer time grid (larger n_time), "
              "1.00000000e+00 overstated jump, Model.hpp:1575");
    // With more states a fast factor jumps too far within one step of the calibration.
    const std::string text = error_text([] { small_model(40, 0.5, 20.0, 0.8); });
    // Only the tail is matched, since the step and probability in the text depend on the
    // calibration's time grid.
    EXPECT_NE(text.find(" overstated jump, Model.hpp:1575"), std::string::npos) << text;
}

TEST_F(MCOUDupireSmiled, DensityConservesMass) {
    ASSERT_EQ(model_->result.size(), model_->spot_grid.size());
    EXPECT_NEAR(dot(model_->spot_widths, model_->result), 1.0, 5e-4);
    // The grid is in forward log-moneyness, so exp(x) is spot over forward, and its mean under the
    // density must be one.
    EXPECT_NEAR(dot(model_->spot_widths * model_->result, exp(model_->spot_grid)), 1.0, 2e-3);
    for (std::size_t k = 0; k < model_->vol_rho.size(); ++k)
        EXPECT_EQ(model_->vol_rho[k], 0.0);
}

TEST_F(MCOUDupireSmiled, LeverageRepricesTheMarketVanillas) {
    // Calls across the smile at two expiries within 0.15 vol points (price difference over
    // Black vega).
    for (double T : {0.5, 1.0}) {
        const auto smile = process_->smile_at(T);
        const double F = process_->forward(T), df = discount_factor(process_->domestic_curve, T);
        for (double p : {0.1, 0.25, 0.5, 0.75, 0.9}) {
            const double K = smile->strike_at_probability(p);
            const double s = smile->vol_at_strike(K) * std::sqrt(T);
            const double d1 = std::log(F / K) / s + 0.5 * s;
            const double vega = df * F * std::exp(-0.5 * d1 * d1) / std::sqrt(2 * std::numbers::pi) * std::sqrt(T);
            const double value = clone("C", K, T)->pv();
            EXPECT_NEAR((value - oracles::black("C", F, K, s, df)) / vega, 0.0, 1.5e-3) << "T " << T << " K " << K;
        }
    }
    const MatrixHandle& L = model_->local_vol;
    for (std::size_t j = 0; j < L.size2(); ++j)
        EXPECT_EQ(L(0, j), L(1, j));
}

TEST_F(MCOUDupireSmiled, DataCodes) {
    const std::size_t p = model_->spot_grid.size(), K = model_->vol_tenors.size();
    EXPECT_EQ(model_->type(), MCOUDupireType);
    const MatrixHandle density = model_->output("result", 0, 0.0);
    ASSERT_EQ(density.size1(), p);
    ASSERT_EQ(density.size2(), 1u);
    EXPECT_EQ(density(p / 2, 0), model_->result[p / 2]);
    const MatrixHandle rho = model_->output("vol_rho", 0, 0.0);
    ASSERT_EQ(rho.size1(), K);
    for (std::size_t k = 0; k < K; ++k)
        EXPECT_EQ(rho(k, 0), 0.0);
    EXPECT_EQ(model_->output("vol_omega", 0, 0.0).size1(), K);
    EXPECT_EQ(model_->output("localvol", 0, 0.0).size2(), p);

    const auto c = clone("P", 1.05, 0.5);
    // A clone holds no result or local volatility until it is valued. The "pv" request below
    // triggers the valuation, so these two checks must stay ahead of it.
    EXPECT_EQ(c->output("result", 0, 0.0).size1(), 0u);
    EXPECT_EQ(c->output("localvol", 0, 0.0).size1(), 0u);
    const MatrixHandle pv = c->output("pv", 0, 0.0);
    ASSERT_EQ(pv.size1(), 1u);
    EXPECT_EQ(pv(0, 0), c->pv());
    EXPECT_EQ(c->output("result", 0, 0.0).size1(), c->spot_grid.size());
    EXPECT_EQ(c->output("pv_sv", 0, 0.0).size2(), 1u);
    // Codes are case-sensitive: "pv" works above, "PV" throws.
    EXPECT_EQ(error_text([&] { c->output("PV", 0, 0.0); }), "invalid data code, Model.hpp:332");
}

TEST(MCOUDupireFlat, FactorSwitchedOffIsTheLocalVolatilityModel) {
    const auto process = markets::flat_market().process();
    const auto model = std::make_shared<MCOUDupire>(100, 100, 1.0, process, markets::table({{0.0, 0.0}, {1.0, 0.0}}),
                                                    s0, kappa, sigma, 4);
    const auto dupire = std::make_shared<Dupire>(100, 100, 1.0, process);
    struct Case {
        const char* code;
        double K, T, U, L, start, end;
    };
    for (const Case c : {Case{"C", 1.25, 1.0, 0, 0, 0, 0}, Case{"DP", 1.2, 0.5, 0, 0, 0, 0},
                         Case{"KOC", 1.2, 1.0, 1.45, 1.1, 0, 1.0}, Case{"DNT", 0, 0.5, 1.4, 1.1, 0.1, 0.5}}) {
        SCOPED_TRACE(c.code);
        const auto product = make_product(c.code, c.K, c.T, c.U, c.L, c.start, c.end);
        const double value = std::make_shared<MCOUDupire>(100, 100, model, product)->pv();
        // Black has no barrier value, so barrier products are compared with a Dupire clone on
        // equal grid sizes, and the others with Black at the flat 10% volatility.
        const double expected =
            product->is_barrier()
                ? std::make_shared<Dupire>(100, 100, dupire, product)->pv()
                : oracles::black(c.code, process->forward(c.T), c.K, 0.1 * std::sqrt(c.T),
                                 discount_factor(process->domestic_curve, c.T));
        // The absolute part keeps the bound usable for small values: at 0.01 it allows 2e-5 +
        // 1.5e-5 = 3.5e-5.
        EXPECT_NEAR(value, expected, 2e-5 + 1.5e-3 * expected);
    }
}

TEST(MCOUDupireStochVol, FrozenChainIsAMixtureOfBlackValues) {
    // sigma = kappa = 0 keeps the factor variance at s0^2: no jumps, and the stochastic-vol
    // part values a call as the binomial mixture of Black values with the total variances
    // sum over tenors of omega^2 exp(2 d s_k - d^2 (n - 1) / 4) dT, d the state spacing.
    const int n = 5;
    const double sd = 0.3, T = 0.5;
    const auto process = markets::smiled_market().process();
    const auto model = std::make_shared<MCOUDupire>(60, 30, 1.0, process, unit_weight(), sd, 0.0, 0.0, n);
    const double F = process->forward(T), df = discount_factor(process->domestic_curve, T);
    for (double K : {1.04, 1.09, 1.15}) {
        SCOPED_TRACE(K);
        // pv_sv gives the stochastic-vol part alone, which is what the mixture describes; pv would
        // not isolate it.
        const double value =
            std::make_shared<MCOUDupire>(150, 150, model, make_product("C", K, T, 0, 0, 0, 0))->pv_sv();
        double mixture = 0.0;
        for (int k = 0; k < n; ++k) {
            double variance = 0.0, previous = 0.0;
            for (std::size_t j = 0; j < model->vol_tenors.size() && previous < T; ++j) {
                // The last interval is cut at expiry: with tenors 0.25 and 0.75 and T = 0.5, the
                // second would add only 0.25 years. The loop then stops because previous has
                // reached T.
                const double end = std::min(model->vol_tenors[j], T);
                const double d = model->state_spacing(end), w = model->vol_omega[j];
                // For n = 5, (n - 1) / 4 is 1, the variance of the state values under their
                // weights, so the middle state gets omega^2 exp(-d^2).
                variance += w * w * std::exp(2 * d * model->state_values[k] - d * d * (n - 1) / 4.0) * (end - previous);
                previous = end;
            }
            mixture += model->state_weights[k] * oracles::black("C", F, K, std::sqrt(variance), df);
        }
        EXPECT_NEAR(value, mixture, 2e-3 * mixture);
    }
}

// A node of the leverage band whose density is exactly 0 in every state (the band ends where
// the density has not reached, or has underflowed) takes its neighbour's ratio; a density that
// went negative or not finite gives none.
TEST(MCOUDupireLeverage, NodesWithoutMassTakeTheirNeighboursRatio) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> sums;  // (mass, weighted mass) per node of the band
        bool usable;
        std::vector<double> ratios;
    };
    const Case cases[] = {
        {"all with mass", {{1, 4}, {2, 2}, {9, 4}}, true, {0.5, 1, 1.5}},
        {"last node empty", {{1, 4}, {9, 4}, {0, 0}}, true, {0.5, 1.5, 1.5}},
        {"first nodes empty", {{0, 0}, {0, 0}, {4, 1}, {1, 1}}, true, {2, 2, 2, 1}},
        {"empty inside", {{1, 1}, {0, 0}, {0, 0}, {4, 1}}, true, {1, 1, 1, 2}},
        {"no node with mass", {{0, 0}, {0, 0}}, false, {}},
        {"negative mass", {{1, 1}, {-1e-9, 1e-9}, {0, 0}}, false, {}},
        {"negative weighted mass", {{1, 1}, {1e-9, -1e-9}}, false, {}},
        {"both sums negative", {{1, 1}, {-1e-9, -4e-9}}, false, {}},
        {"mass without weight", {{1, 1}, {1e-300, 0}}, false, {}},
        {"not finite", {{1, 1}, {nan, nan}}, false, {}},
        {"infinite", {{inf, 1}, {1, 1}}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // the band is nodes 1 .. n of a row with one node before it
        std::vector<double> ratio(c.sums.size() + 1, -1.0);
        bool usable = true;
        for (std::size_t i = 0; i < c.sums.size(); ++i)
            usable = model_limits::leverage_node_ratio(c.sums[i].first, c.sums[i].second, ratio[i + 1]) && usable;
        usable = usable && model_limits::fill_massless_ratios(ratio.data(), 1, c.sums.size());
        EXPECT_EQ(usable, c.usable);
        if (!c.usable)
            continue;
        EXPECT_EQ(ratio[0], -1.0);
        for (std::size_t i = 0; i < c.ratios.size(); ++i)
            EXPECT_EQ(ratio[i + 1], c.ratios[i]) << i;
    }
}

std::shared_ptr<Process> usdmxn() { return markets::usdmxn_market().process(SmileType::ThreeSVI); }

// Difference in implied vol between a value and Black at the market's vol, to first order:
// (value - Black) / vega.
double vol_error(const Process& process, const std::string& code, double K, double T, double value) {
    const double F = process.forward(T), df = discount_factor(process.domestic_curve, T);
    const double s = process.smile_at(T)->vol_at_strike(K) * std::sqrt(T);
    const double d1 = std::log(F / K) / s + 0.5 * s;
    const double vega = df * F * std::exp(-0.5 * d1 * d1) / std::sqrt(2 * std::numbers::pi) * std::sqrt(T);
    return (value - oracles::black(code, F, K, s, df)) / vega;
}

// On USD/MXN the density at the band's last node is exactly 0 at the horizon: the model
// calibrates and reprices the market's vanillas between the 10-delta strikes (measured within
// 14 bp of vol on this coarse time grid).
TEST(MCOUDupireLeverage, EmptyBandEdgeCalibrates) {
    const auto process = usdmxn();
    const auto model = std::make_shared<MCOUDupire>(
        200, 20, 0.5, process, markets::table({{0.0, 0.62}, {0.167, 0.455}, {0.353, 0.615}, {0.5, 0.377}}), 0.34,
        1.26, 1.71, 4);
    for (double T : {0.25, 0.5}) {
        const auto smile = process->smile_at(T);
        for (double p : {0.1, 0.25, 0.5, 0.75, 0.9}) {
            const double K = smile->strike_at_probability(p);
            const auto clone = std::make_shared<MCOUDupire>(200, 20, model, make_product("C", K, T, 0, 0, 0, 0));
            EXPECT_NEAR(vol_error(*process, "C", K, T, clone->pv()), 0.0, 2e-3) << "T " << T << " p " << p;
        }
    }
}

// The state's effect on the volatility is scaled by the mixing weight w(t), here rising from
// 0.2 to 1 over the year. The oracle is a Monte-Carlo simulation of the chain's own dynamics:
// with kappa = sigma = 0 the chain never jumps, so each state is a local-volatility model
// with volatility L(t, x) exp(d w(t) s_k), L the calibrated leverage and d from the factor
// exposure. Simulated with the model's leverage, each state separately and with antithetic
// draws, the calls must give Black at the market's vols; so must the PDE. A weight left out
// of either sweep, or held at one of its values, moves the values by 7 to 10 standard errors
// (measured); the simulation is within 1 of Black.
TEST(MCOUDupireLeverage, MixingWeightThatMovesInTime) {
    const int n = 5;
    const double sd = 0.6, horizon = 1.0;
    const auto process = markets::smiled_market().process();
    const auto weight = [](double t) { return 0.2 + 0.8 * std::clamp(t, 0.0, 1.0); };
    const auto model = std::make_shared<MCOUDupire>(150, 100, horizon, process,
                                                    markets::table({{0.0, 0.2}, {1.0, 1.0}}), sd, 0.0, 0.0, n);
    const VectorHandle& t = model->time_grid;
    const VectorHandle& x = model->spot_grid;
    const MatrixHandle& L = model->local_vol;
    // d(t) = acosh(exp(alpha(t)^2 s0^2 / ((n - 1) / 2))), alpha per tenor (the first tenor at
    // or after t)
    const auto spacing = [&](double u) {
        std::size_t k = 0;
        while (k + 1 < model->vol_tenors.size() && model->vol_tenors[k] < u)
            ++k;
        const double a = model->vol_alpha[k];
        return std::acosh(std::exp(a * a * sd * sd / (0.5 * (n - 1))));
    };
    const auto leverage = [&](std::size_t row, double y) {
        const std::size_t p = x.size();
        if (y <= x[0])
            return L(row, 0);
        if (y >= x[p - 1])
            return L(row, p - 1);
        const std::size_t i = std::size_t(std::upper_bound(x.data, x.data + p, y) - x.data) - 1;
        const double f = (y - x[i]) / (x[i + 1] - x[i]);
        return (1 - f) * L(row, i) + f * L(row, i + 1);
    };

    const double T = 1.0, F = process->forward(T), df = discount_factor(process->domestic_curve, T);
    const double strikes[] = {0.97 * F, F, 1.04 * F};
    const std::size_t steps = t.size() - 1;
    ASSERT_NEAR(t[steps], T, 1e-12);
    std::mt19937_64 rng(20261231);
    std::normal_distribution<double> normal;
    const int pairs = 4000;
    double mean[3] = {0, 0, 0}, var[3] = {0, 0, 0};
    std::vector<double> y(2 * pairs);
    for (int k = 0; k < n; ++k) {
        const double s_k = model->state_values[k], pi = model->state_weights[k];
        std::fill(y.begin(), y.end(), 0.0);
        for (std::size_t s = 0; s < steps; ++s) {
            const double dt = t[s + 1] - t[s], tm = t[s] + dt / 2;
            const double factor = std::exp(spacing(tm) * weight(tm) * s_k);
            for (int path = 0; path < pairs; ++path) {
                const double z = normal(rng);
                for (int side = 0; side < 2; ++side) {
                    double& yp = y[2 * path + side];
                    const double vol = leverage(s, yp) * factor;
                    yp += -0.5 * vol * vol * dt + vol * std::sqrt(dt) * (side ? -z : z);
                }
            }
        }
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0, sum2 = 0.0;
            for (int path = 0; path < pairs; ++path) {
                const double v = 0.5 * (std::max(F * std::exp(y[2 * path]) - strikes[j], 0.0) +
                                        std::max(F * std::exp(y[2 * path + 1]) - strikes[j], 0.0));
                sum += v;
                sum2 += v * v;
            }
            const double m = sum / pairs;
            mean[j] += pi * df * m;
            var[j] += pi * pi * df * df * (sum2 / pairs - m * m) / pairs;
        }
    }
    for (int j = 0; j < 3; ++j) {
        SCOPED_TRACE(strikes[j]);
        const double K = strikes[j];
        const double black = oracles::black("C", F, K, process->smile_at(T)->vol_at_strike(K) * std::sqrt(T), df);
        EXPECT_NEAR(mean[j], black, 4 * std::sqrt(var[j]) + 2e-4 * black);
        const auto clone = std::make_shared<MCOUDupire>(150, 100, model, make_product("C", K, T, 0, 0, 0, 0));
        EXPECT_NEAR(clone->pv(), black, 2e-3 * black);
    }
}

// Today's spot, x = 0, lies well inside a cell of the spot grid on USD/MXN (high carry, a wide
// grid): every state's density starts with the unit mass split between the two nodes around
// it, so that the forward starts at the spot. A start at the nearest node put the forward 0.16
// to 0.28% off here and the 10-delta calls up to 34 bp of vol (measured).
TEST(MCOUDupireLeverage, StartsWithTheForwardAtTodaysSpot) {
    const auto process = usdmxn();
    for (int n_spot : {100, 150}) {
        SCOPED_TRACE(n_spot);
        const MCOUDupire m(n_spot, 50, 0.5, process, markets::table({{0.0, 0.5}, {0.5, 0.5}}), 0.5, 1.0, 0.5, 7);
        const auto [offset, forward] = spot_offset_and_forward(m);
        EXPECT_GT(offset, 1e-3);
        EXPECT_NEAR(forward, 1.0, 2e-4);
    }
}

TEST(MCOUDupireInputs, StateCountsEndInErrorTexts) {
    for (int n : {1, 0, -4})
        EXPECT_EQ(error_text([n] { small_model(n); }), "invalid number of states, Model.hpp:1580") << n;
    EXPECT_EQ(error_text([] { small_model(1 << 30); }), "invalid grid size, 21 spot points x 1073741824 states or factor points make 22548578304 nodes, above the limit of 8388608, "
              "use a smaller n_spot or fewer states, Model.hpp:161");
    EXPECT_EQ(error_text([] { small_model(3, 0.0, kappa, 0.0); }), "invalid vol factor variance, Model.hpp:1493");
}

}  // namespace
