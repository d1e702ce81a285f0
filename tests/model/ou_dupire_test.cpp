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
#include <string>
#include <vector>

using namespace Ostrel;

namespace {

constexpr double s0 = 0.5, kappa = 1.0, sigma = 0.8;

double normal_pdf(double x, double sd) { return std::exp(-0.5 * x * x / (sd * sd)) / (sd * std::sqrt(2.0 * M_PI)); }

// Sums of a function of the grids weighted by the joint density's trapezoid cells.
template <class F>
double density_integral(const OUDupire& m, F f) {
    double s = 0.0;
    for (std::size_t i = 0; i < m.result.size1(); ++i)
        for (std::size_t j = 0; j < m.result.size2(); ++j)
            s += m.spot_widths[i] * m.vol_widths[j] * m.result(i, j) * f(m.spot_grid[i], m.vol_grid[j]);
    return s;
}

// One calibration on the smiled market, with rho calibrated per tenor and a mixing weight
// rising from 0.8 at 0 to 1 at one year.
class OUDupireSmiled : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        process_ = markets::smiled_market().process();
        model_ = std::make_shared<OUDupire>(100, 50, 1.0, process_, markets::table({{0.0, 0.8}, {1.0, 1.0}}), s0,
                                            kappa, sigma, 5.0);
    }
    static void TearDownTestSuite() {
        model_.reset();
        process_.reset();
    }
    static std::shared_ptr<OUDupire> clone(const std::string& code, double K, double T) {
        return std::make_shared<OUDupire>(100, 50, model_, make_product(code, K, T, 0, 0, 0, 0));
    }
    static inline std::shared_ptr<Process> process_;
    static inline std::shared_ptr<OUDupire> model_;
};

TEST(OUDupireFactor, VarianceClosedForms) {
    const auto process = markets::flat_market().process();
    const MatrixHandle table = markets::table({{0.0, 1.0}, {1.0, 1.0}});
    struct Case {
        double kappa;
        bool mean_reverting;
    };
    // Below 1e-4 the factor is a Brownian motion; a negative speed acts as its magnitude.
    for (const Case c : {Case{0.0, false}, Case{5e-5, false}, Case{2.0, true}, Case{-2.0, true}}) {
        SCOPED_TRACE(c.kappa);
        const OUDupire m(20, 10, 1.0, process, table, s0, c.kappa, sigma);
        const double k = std::fabs(c.kappa);
        for (double t : {0.0, 0.7, 3.0}) {
            const double expected = c.mean_reverting
                                        ? std::exp(-2 * k * t) * s0 * s0 + sigma * sigma * (1 - std::exp(-2 * k * t)) / (2 * k)
                                        : sigma * sigma * t + s0 * s0;
            EXPECT_NEAR(m.ou_variance(t), expected, 1e-14);
        }
        const VectorHandle ts = uniform_grid(0.0, 3.0, 3);
        const VectorHandle vs = m.ou_variance(ts);
        for (std::size_t i = 0; i < ts.size(); ++i)
            EXPECT_EQ(vs[i], m.ou_variance(ts[i]));
        // The stochastic-vol form fits with rho 0 and lays out no factor grid.
        for (std::size_t i = 0; i < m.vol_rho.size(); ++i)
            EXPECT_EQ(m.vol_rho[i], 0.0);
        EXPECT_EQ(m.vol_grid.size(), 0u);
        EXPECT_EQ(m.result.size1(), 0u);
    }
}

TEST_F(OUDupireSmiled, FirstTenorMatchesTheSabrMeanVariance) {
    // On the first tenor omega and alpha are constant, so the model's mean integrated variance
    // omega^2 int exp(alpha^2 v(t)) dt has a closed form for a constant kappa.
    const double T = model_->vol_tenors[0];
    const VectorHandle sabr = process_->smile_at(T)->fit_3pt_sabr(model_->delta_set);
    const double a = sabr[0], nu = sabr[1];
    ASSERT_GT(nu, 0.005);
    const double m0 = (a / nu) * (a / nu) * std::expm1(nu * nu * T);
    const double w = model_->vol_omega[0], al = model_->vol_alpha[0];
    const double c = sigma * sigma / (2 * kappa);
    // int_0^T exp(al^2 (e^(-2 kappa t) (s0^2 - c) + c)) dt by a fine midpoint rule
    double M = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const double t = (i + 0.5) * T / n;
        M += std::exp(al * al * (std::exp(-2 * kappa * t) * (s0 * s0 - c) + c)) * T / n;
    }
    // the fit integrates on a 0.01-year trapezoid grid
    EXPECT_NEAR(w * w * M, m0, 1e-4 * m0);

    // Variance: the SABR instantaneous variance a^2 exp(2 nu W_t - nu^2 t) has
    // E[v_s v_t] = a^4 exp(5 nu^2 s + nu^2 t) for s <= t, the model's
    // omega^2 exp(2 al Y_t - al^2 v(t)) has E[v_s v_t] = omega^4 exp(al^2 (v(s) + v(t)))
    // exp(4 al^2 e^(-kappa (t - s)) v(s)). Both double integrals by a midpoint rule.
    const auto v = [&](double t) { return std::exp(-2 * kappa * t) * (s0 * s0 - c) + c; };
    double sabr2 = 0.0, model2 = 0.0;
    const int k = 400;
    const double h = T / k;
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) {
            const double t1 = (i + 0.5) * h, t2 = (j + 0.5) * h, s = std::min(t1, t2), t = std::max(t1, t2);
            sabr2 += std::pow(a, 4) * std::exp(nu * nu * (5 * s + t)) * h * h;
            model2 += std::pow(w, 4) * std::exp(al * al * (v(s) + v(t) + 4 * std::exp(-kappa * (t - s)) * v(s))) * h * h;
        }
    const double sabr_sd = std::sqrt(sabr2 - m0 * m0), model_sd = std::sqrt(model2 - w * w * M * w * w * M);
    EXPECT_GT(sabr_sd, 0.05 * m0);
    EXPECT_NEAR(model_sd, sabr_sd, 2e-3 * sabr_sd);
}

TEST_F(OUDupireSmiled, CalibratedCorrelationIntegratesToTheSabrCorrelation) {
    // int_0^T_k rho(t) dt = T_k r_k, with rho(t) the value of the first tenor at or after t.
    double integral = 0.0, previous = 0.0;
    for (std::size_t k = 0; k < model_->vol_tenors.size(); ++k) {
        const double T = model_->vol_tenors[k];
        integral += model_->vol_rho[k] * (T - previous);
        previous = T;
        const double r = process_->smile_at(T)->fit_3pt_sabr(model_->delta_set)[2];
        EXPECT_NEAR(integral, T * r, 1e-3) << "tenor " << T;
        EXPECT_LE(std::fabs(model_->vol_rho[k]), 0.999);
    }
}

TEST(OUDupireCalibration, GivenCorrelationHoldsAtEveryTenor) {
    const auto m = std::make_shared<OUDupire>(40, 20, 0.5, markets::smiled_market().process(),
                                              markets::table({{0.0, 1.0}, {1.0, 1.0}}), s0, kappa, sigma, -0.3);
    ASSERT_EQ(m->vol_rho.size(), markets::tenors.size());
    for (std::size_t k = 0; k < m->vol_rho.size(); ++k)
        EXPECT_EQ(m->vol_rho[k], -0.3);
}

TEST_F(OUDupireSmiled, FactorGrid) {
    // 101 spot points: trunc(65.65) = 65 intervals, made even.
    const VectorHandle& y = model_->vol_grid;
    ASSERT_EQ(y.size(), 67u);
    EXPECT_EQ(y[33], 0.0);
    EXPECT_DOUBLE_EQ(y[66], 5 * std::sqrt(model_->ou_variance(1.0)));
    for (std::size_t j = 0; j < y.size(); ++j)
        EXPECT_NEAR(y[j], -y[66 - j], 1e-14);
    EXPECT_EQ(model_->vol_d1.size(), 3 * y.size());
    EXPECT_EQ(model_->vol_d2.size(), 3 * y.size());
    EXPECT_NEAR(sum(model_->vol_widths), 2 * y[66], 1e-12);

    // A valuation model's half-width is capped at 3.5 deviations of the factor without mean
    // reversion; 10 spot intervals give the minimum of 10 factor intervals.
    const auto c = std::make_shared<OUDupire>(9, 10, model_, make_product("C", 1.09, 2.0, 0, 0, 0, 0));
    ASSERT_EQ(c->vol_grid.size(), 11u);
    EXPECT_DOUBLE_EQ(c->vol_grid[10], std::min(3.5 * std::sqrt(sigma * sigma * 2.0 + s0 * s0),
                                               5 * std::sqrt(model_->ou_variance(2.0))));
    EXPECT_EQ(c->vol_grid[5], 0.0);
}

TEST_F(OUDupireSmiled, JointDensityConservesMassAndKeepsTheFactorMarginal) {
    // The sweep conserves mass, keeps the forward a martingale and, the factor being
    // autonomous, leaves its marginal normal with variance v(T). The discrete spot operator
    // conserves mass only up to the grid's stretching; the renormalisation every ten steps
    // keeps the drift within 5e-4.
    const double v = model_->ou_variance(1.0);
    EXPECT_NEAR(density_integral(*model_, [](double, double) { return 1.0; }), 1.0, 5e-4);
    EXPECT_NEAR(density_integral(*model_, [](double x, double) { return std::exp(x); }), 1.0, 2e-3);
    EXPECT_NEAR(density_integral(*model_, [](double, double y) { return y; }), 0.0, 1e-3);
    EXPECT_NEAR(density_integral(*model_, [](double, double y) { return y * y; }), v, 1e-2 * v);
    double l1 = 0.0;
    for (std::size_t j = 0; j < model_->vol_grid.size(); ++j) {
        double marginal = 0.0;
        for (std::size_t i = 0; i < model_->spot_grid.size(); ++i)
            marginal += model_->spot_widths[i] * model_->result(i, j);
        l1 += model_->vol_widths[j] * std::fabs(marginal - normal_pdf(model_->vol_grid[j], std::sqrt(v)));
    }
    EXPECT_LT(l1, 1e-2);
    // A short horizon: fewer steps, the last renormalisation further back.
    const auto short_model = std::make_shared<OUDupire>(60, 30, 0.1, process_, markets::table({{0.0, 1.0}, {1.0, 1.0}}),
                                                        s0, kappa, sigma, -0.5);
    EXPECT_NEAR(density_integral(*short_model, [](double, double) { return 1.0; }), 1.0, 5e-4);
}

TEST(OUDupireDensity, StartsWithTheForwardAtTodaysSpot) {
    // Today's spot is x = 0, which on a USD/MXN-like market (high carry, a wide grid) lies well
    // inside a cell of the spot grid: the unit mass is split between the two nodes around it so
    // that the forward starts at the spot and stays a martingale to the horizon. A start at the
    // nearest node would be off by up to half a cell, 0.3 to 0.9% of the forward here.
    const std::vector<double> times = {1.0 / 12, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0};
    const auto process = markets::Market{markets::valuation_date, 18.5, markets::flat_discount_table(0.095, times),
                                         markets::flat_discount_table(0.04, times),
                                         markets::table({{1.0 / 12, 0.015, 0.0045, 0.125, 0.025, 0.048, 0},
                                                         {0.25, 0.02, 0.006, 0.13, 0.032, 0.062, 0},
                                                         {0.5, 0.024, 0.007, 0.135, 0.037, 0.072, 0},
                                                         {1.0, 0.028, 0.008, 0.14, 0.042, 0.082, 0},
                                                         {2.0, 0.031, 0.0088, 0.145, 0.045, 0.088, 10}})}
                             .process(SmileType::ThreeSVI);
    for (int n_spot : {100, 180, 300}) {
        SCOPED_TRACE(n_spot);
        const OUDupire m(n_spot, 40, 2.0, process, markets::table({{0.0, 0.8}, {1.0, 0.8}}), s0, kappa, sigma, 0.0);
        double offset = 1.0;
        for (std::size_t i = 0; i < m.spot_grid.size(); ++i)
            offset = std::min(offset, std::fabs(m.spot_grid[i]));
        EXPECT_GT(offset, 1e-3);
        const double mass = density_integral(m, [](double, double) { return 1.0; });
        EXPECT_NEAR(density_integral(m, [](double x, double) { return std::exp(x); }) / mass, 1.0, 5e-4);
    }
}

TEST_F(OUDupireSmiled, LeverageRepricesTheMarketVanillas) {
    // Calls across the smile at two expiries within 0.15 vol points (price difference over
    // Black vega); the discretisation is first order in time.
    for (double T : {0.5, 1.0}) {
        const auto smile = process_->smile_at(T);
        const double F = process_->forward(T), df = discount_factor(process_->domestic_curve, T);
        for (double p : {0.1, 0.25, 0.5, 0.75, 0.9}) {
            const double K = smile->strike_at_probability(p);
            const double s = smile->vol_at_strike(K) * std::sqrt(T);
            const double d1 = std::log(F / K) / s + 0.5 * s;
            const double vega = df * F * normal_pdf(d1, 1.0) * std::sqrt(T);
            const double market = oracles::black("C", F, K, s, df);
            const double value = clone("C", K, T)->pv();
            EXPECT_NEAR((value - market) / vega, 0.0, 1.5e-3) << "T " << T << " K " << K;
        }
    }
    // The rows of the leverage at t_0 and t_1 agree.
    const MatrixHandle& L = model_->local_vol;
    for (std::size_t j = 0; j < L.size2(); ++j)
        EXPECT_EQ(L(0, j), L(1, j));
}

TEST(OUDupireFactorRange, FastMeanReversionAndWideInitialSpreadRepriceTheMarket) {
    // A fast mean reversion drives the factor's tails towards the ends of its grid, where the
    // density must vanish; an initial spread s0 above the stationary one must fit on the grid.
    // Either way the factor's marginal stays N(0, v(t)) and the vanillas between the 10-delta
    // strikes reprice within 10 bp of implied volatility.
    const auto process = markets::smiled_market().process();
    struct Case {
        double s0, kappa, sigma, rho;
    };
    for (const Case c : {Case{0.19, 4.81, 1.67, -0.49}, Case{0.99, 4.67, 0.72, 0.78}}) {
        SCOPED_TRACE(c.kappa);
        const double T = 2.5;
        const auto model = std::make_shared<OUDupire>(200, 100, T, process, markets::table({{0.0, 0.7}, {T, 0.4}}),
                                                      c.s0, c.kappa, c.sigma, c.rho);
        const double v = model->ou_variance(T);
        const std::size_t m = model->vol_grid.size() - 1;
        EXPECT_DOUBLE_EQ(model->vol_grid[m], 5 * std::max(c.s0, std::sqrt(v)));
        double l1 = 0.0;
        for (std::size_t j = 0; j <= m; ++j) {
            double marginal = 0.0;
            for (std::size_t i = 0; i < model->spot_grid.size(); ++i)
                marginal += model->spot_widths[i] * model->result(i, j);
            l1 += model->vol_widths[j] * std::fabs(marginal - normal_pdf(model->vol_grid[j], std::sqrt(v)));
        }
        EXPECT_LT(l1, 1e-2);
        for (double t : {1.0, T}) {
            const auto smile = process->smile_at(t);
            const double F = process->forward(t), df = discount_factor(process->domestic_curve, t);
            for (double delta : {0.1, 0.25, 0.5, -0.25, -0.1}) {
                const char* code = delta > 0 ? "C" : "P";
                const double K = smile->strike_at_delta(delta);
                const double s = smile->vol_at_strike(K) * std::sqrt(t);
                const double d1 = std::log(F / K) / s + 0.5 * s;
                const double vega = df * F * normal_pdf(d1, 1.0) * std::sqrt(t);
                const double value =
                    std::make_shared<OUDupire>(200, 100, model, make_product(code, K, t, 0, 0, 0, 0))->pv();
                EXPECT_NEAR((value - oracles::black(code, F, K, s, df)) / vega, 0.0, 1e-3) << t << " " << delta;
            }
        }
    }
}

TEST_F(OUDupireSmiled, DataCodes) {
    const std::size_t K = model_->vol_tenors.size(), p = model_->spot_grid.size(), q = model_->vol_grid.size();
    for (const char* code : {"vol_tenor", "vol_omega", "vol_alpha", "vol_rho", "mix_wgts"}) {
        const MatrixHandle m = model_->output(code, 0, 0.0);
        EXPECT_EQ(m.size1(), K) << code;
        EXPECT_EQ(m.size2(), 1u) << code;
    }
    const MatrixHandle w = model_->output("mix_wgts", 0, 0.0), tenors = model_->output("vol_tenor", 0, 0.0);
    for (std::size_t k = 0; k < K; ++k) {
        EXPECT_EQ(tenors(k, 0), model_->vol_tenors[k]);
        EXPECT_EQ(model_->output("vol_alpha", 0, 0.0)(k, 0), model_->vol_alpha[k]);
        // linear from 0.8 at 0 to 1 at one year, flat beyond
        EXPECT_NEAR(w(k, 0), 0.8 + 0.2 * std::min(tenors(k, 0), 1.0), 1e-14);
    }
    // Calibration: "result" is the density itself, "localvol" the leverage on the grids.
    EXPECT_EQ(model_->output("result", 0, 0.0).matrix, model_->result.matrix);
    EXPECT_EQ(model_->result.size1(), p);
    EXPECT_EQ(model_->result.size2(), q);
    EXPECT_EQ(model_->output("localvol", 0, 0.0).size1(), model_->time_grid.size());
    EXPECT_EQ(model_->output("localvol", 0, 0.0).size2(), p);
    EXPECT_EQ(model_->type(), OUDupireType);

    // A valuation model: empty until valued, then the value grid of its last stage.
    const auto c = clone("P", 1.05, 0.5);
    EXPECT_EQ(c->output("result", 0, 0.0).size1(), 0u);
    EXPECT_EQ(c->output("localvol", 0, 0.0).size1(), 0u);
    EXPECT_EQ(c->output("spot_grid", 0, 0.0).size1(), 0u);
    const MatrixHandle pv = c->output("pv", 0, 0.0);
    ASSERT_EQ(pv.size1(), 1u);
    ASSERT_EQ(pv.size2(), 1u);
    EXPECT_EQ(pv(0, 0), c->pv());
    const MatrixHandle before = c->output("result", 0, 0.0);
    EXPECT_EQ(before.size1(), c->spot_grid.size());
    EXPECT_EQ(before.size2(), q);
    const MatrixHandle pv_sv = c->output("pv_sv", 0, 0.0);
    EXPECT_EQ(pv_sv.size1(), 1u);
    EXPECT_NE(c->output("result", 0, 0.0).matrix, before.matrix);
    EXPECT_EQ(error_text([&] { c->output("Vol_rho", 0, 0.0); }), "invalid data code, Model.hpp:332");
}

TEST(OUDupireFlat, FactorSwitchedOffIsTheLocalVolatilityModel) {
    // With mixing weight 0 the factor leaves the volatility alone and the leverage is the
    // local volatility: European values match Black, barrier values the Dupire PDE.
    const auto process = markets::flat_market().process();
    const auto model = std::make_shared<OUDupire>(100, 100, 1.0, process, markets::table({{0.0, 0.0}, {1.0, 0.0}}),
                                                  s0, kappa, sigma, 0.3);
    const auto dupire = std::make_shared<Dupire>(100, 100, 1.0, process);
    EXPECT_EQ(model->local_vol.size1(), dupire->local_vol.size1());
    for (std::size_t j = 0; j < model->local_vol.size2(); ++j)
        EXPECT_NEAR(model->local_vol(7, j), dupire->local_vol(7, j), 1e-12);
    struct Case {
        const char* code;
        double K, T, U, L, start, end;
    };
    for (const Case c : {Case{"C", 1.25, 1.0, 0, 0, 0, 0}, Case{"P", 1.2, 0.5, 0, 0, 0, 0},
                         Case{"STR", 1.3, 1.0, 0, 0, 0, 0}, Case{"DC", 1.25, 1.0, 0, 0, 0, 0},
                         Case{"KOC", 1.2, 1.0, 1.45, 1.1, 0, 1.0}, Case{"DNT", 0, 0.5, 1.4, 1.1, 0, 0.5},
                         Case{"KOP", 1.3, 1.0, 1.45, 1.05, 0.25, 0.75}}) {
        SCOPED_TRACE(c.code);
        const auto product = make_product(c.code, c.K, c.T, c.U, c.L, c.start, c.end);
        const double value = std::make_shared<OUDupire>(100, 100, model, product)->pv();
        const double expected =
            product->is_barrier()
                ? std::make_shared<Dupire>(100, 100, dupire, product)->pv()
                : oracles::black(c.code, process->forward(c.T), c.K, 0.1 * std::sqrt(c.T),
                                 discount_factor(process->domestic_curve, c.T));
        // the roll-back is implicit Euler, first order in time
        EXPECT_NEAR(value, expected, 2e-5 + 1.5e-3 * expected);
    }
    // Valued on its own calibration grids: the default call at the spot.
    EXPECT_NEAR(model->pv(), oracles::black("C", process->forward(1.0), process->spot, 0.1,
                                            discount_factor(process->domestic_curve, 1.0)),
                2e-4);
    EXPECT_EQ(model->result.size1(), model->spot_grid.size());
}

TEST(OUDupireStochVol, WithoutVolOfVolIsAMixtureOfBlackValues) {
    // sigma = kappa = 0 freezes the factor at Y(0) ~ N(0, s0^2): the stochastic-vol part
    // then values a call as the average over Y(0) of Black values with the total variance
    // sum_k omega_k^2 exp(2 alpha_k y - alpha_k^2 s0^2) dT_k.
    const double sd = 0.3, T = 0.5;
    const auto process = markets::smiled_market().process();
    const auto model = std::make_shared<OUDupire>(60, 30, 1.0, process, markets::table({{0.0, 1.0}, {1.0, 1.0}}), sd,
                                                  0.0, 0.0, 0.0);
    const double F = process->forward(T), df = discount_factor(process->domestic_curve, T);
    for (double K : {1.04, 1.09, 1.15}) {
        SCOPED_TRACE(K);
        const auto product = make_product("C", K, T, 0, 0, 0, 0);
        const double value = std::make_shared<OUDupire>(150, 150, model, product)->pv_sv();
        // The valuation grid spans 3.5 deviations of the factor.
        double mixture = 0.0, mass = 0.0;
        const int n = 4000;
        for (int i = 0; i < n; ++i) {
            const double y = -3.5 * sd + (i + 0.5) * 7.0 * sd / n;
            double variance = 0.0, previous = 0.0;
            for (std::size_t k = 0; k < model->vol_tenors.size() && previous < T; ++k) {
                const double a = model->vol_alpha[k], w = model->vol_omega[k];
                const double end = std::min(model->vol_tenors[k], T);
                variance += w * w * std::exp(2 * a * y - a * a * sd * sd) * (end - previous);
                previous = end;
            }
            mixture += normal_pdf(y, sd) * oracles::black("C", F, K, std::sqrt(variance), df);
            mass += normal_pdf(y, sd);
        }
        EXPECT_NEAR(value, mixture / mass, 2e-3 * mixture / mass);
    }
}

TEST(OUDupireInputs, WorksheetArgumentsEndInErrorTexts) {
    const auto process = markets::flat_market().process();
    const MatrixHandle table = markets::table({{0.0, 1.0}, {1.0, 1.0}});
    const auto calibrate = [&](int n_spot, int n_time, const MatrixHandle& t, double a, double b, double c) {
        return [=] { OUDupire(n_spot, n_time, 1.0, process, t, a, b, c, 0.0); };
    };
    struct Case {
        std::function<void()> call;
        std::string expected;
    };
    const Case cases[] = {
        {calibrate(20, 10, markets::table({{0.0}, {1.0}}), s0, kappa, sigma), "invalid mixing weight table, Model.hpp:1492"},
        {calibrate(20, 10, markets::table({{0.0, 1.0}, {NAN, 1.0}}), s0, kappa, sigma), "invalid mixing weight table, Model.hpp:1492"},
        {calibrate(20, 10, markets::table({{0.0, 1.0}}), s0, kappa, sigma),
         "invalid mixing weight table, the weight is linear in time between two rows or more, Model.hpp:1492"},
        {calibrate(20, 10, markets::table({{0.0, 1.0}, {0.0, 1.0}}), s0, kappa, sigma),
         "invalid mixing weight table, times must increase from row to row, 0.00000000e+00, Model.hpp:1492"},
        {calibrate(20, 10, table, NAN, kappa, sigma), "invalid vol factor parameters, Model.hpp:1491"},
        {calibrate(20, 10, table, s0, kappa, INFINITY), "invalid vol factor parameters, Model.hpp:1491"},
        {calibrate(20, 10, table, 0.0, kappa, 0.0), "invalid vol factor variance, Model.hpp:1493"},
        {calibrate(20, 10, table, s0, kappa, 1e200), "invalid vol factor variance, Model.hpp:1493"},
        {calibrate(0, 10, table, s0, kappa, sigma), "invalid grid size, Model.hpp:160"},
        {calibrate(20, -3, table, s0, kappa, sigma), "invalid grid size, Model.hpp:160"},
        {calibrate(6000, 2, table, s0, kappa, sigma), "invalid grid size, 6001 spot points x 3901 states or factor points make 23409901 nodes, above the limit of 8388608, "
              "use a smaller n_spot or fewer states, Model.hpp:161"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_text(c.call), c.expected);

    // A valuation model too large for its grids fails when it values.
    const auto model = std::make_shared<OUDupire>(20, 10, 1.0, process, table, s0, kappa, sigma, 0.0);
    const auto big = std::make_shared<OUDupire>(4000, 50, model, make_product("C", 1.25, 1.0, 0, 0, 0, 0));
    EXPECT_EQ(error_text([&] { big->pv(); }), "invalid grid size, 4001 spot points x 2601 states or factor points make 10406601 nodes, above the limit of 8388608, "
              "use a smaller n_spot or fewer states, Model.hpp:161");
    EXPECT_EQ(error_text([&] { OUDupire(20, 10, model, make_product("C", 1.25, -1.0, 0, 0, 0, 0)); }),
              "invalid maturity, Model.hpp:165");
}

}  // namespace
