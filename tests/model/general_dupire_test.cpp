// The three-factor model against independent oracles: with rates of zero volatility it is the
// Dupire model (and Black on the flat market); with a constant local volatility and Gaussian
// rates the forward density and the backward values match the lognormal closed form of the
// forward exchange rate; the calibrated model reprices its market's smile; the density keeps
// its discounted mass; slices, grid sizes and failure texts.
#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>
#include <Ostrel/process/rates.hpp>

#include "common/gsl_handler.hpp"
#include "common/markets.hpp"
#include "model/oracles.hpp"

#include <ql/settings.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Ostrel;

namespace {

VectorHandle one(double x) {
    VectorHandle v = make_vector(1);
    v[0] = x;
    return v;
}

// A Hull-White model on one of the process's curves, calibrated to a flat 1% normal matrix
// and then given the constant volatility sigma, so that closed forms hold.
std::shared_ptr<HullWhite1F> hull_white(const Process& process, bool domestic, double sigma, double a = 0.1) {
    MatrixHandle vols = make_matrix(3, 4);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 4; ++j) vols(i, j) = 0.01;
    const auto generator = std::make_shared<SwaptionGenerator>(
        process.date, domestic ? "USD" : "EUR", domestic ? process.domestic_curve : process.foreign_curve,
        std::vector<std::string>{"6M", "1Y", "2Y"}, std::vector<std::string>{"3M", "6M", "1Y", "2Y"}, vols);
    auto model = std::make_shared<HullWhite1F>(a, one(1.0), generator);
    model->sigmas[0] = sigma;
    return model;
}

struct Rates {
    double sigma_d, sigma_f, rho_sf, rho_sd, rho_df;
};

std::shared_ptr<GeneralDupire> three_factor(const std::shared_ptr<Process>& process, const Rates& r, int n_spot,
                                            int n_time, double T) {
    const VectorHandle times = one(T);
    return std::make_shared<GeneralDupire>(n_spot, n_time, T, process, hull_white(*process, true, r.sigma_d),
                                           hull_white(*process, false, r.sigma_f), times, one(r.rho_sf), times,
                                           one(r.rho_sd), times, one(r.rho_df));
}

template <class Model>
double value(const std::shared_ptr<Model>& calibrated, const std::string& code, double K, double T, double U = 0,
             double L = 0, double start = 0, double end = 0, int n_spot = 80, int n_time = 20) {
    const auto clone = std::make_shared<Model>(n_spot, n_time, calibrated, make_product(code, K, T, U, L, start, end));
    return clone->pv();
}

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// QuantLib's evaluation date at the process's date while the rates are built, restored after.
class ThreeFactor : public ::testing::Test {
private:
    QuantLib::SavedSettings saved_;

protected:
    void SetUp() override {
        QuantLib::Settings::instance().evaluationDate() = QuantLib::Date(markets::valuation_date);
    }
};

// The Black volatility of a discounted call (K >= F) or put price, by bisection.
double implied_vol(double price, double F, double K, double T, double D) {
    double lo = 1e-4, hi = 2.0;
    for (int i = 0; i < 80; ++i) {
        const double mid = (lo + hi) / 2;
        (oracles::black(K >= F ? "C" : "P", F, K, mid * std::sqrt(T), D) > price ? hi : lo) = mid;
    }
    return (lo + hi) / 2;
}

double cube_mass(const GeneralDupire& m, const GridArray3D& P) {
    double mass = 0.0;
    for (std::size_t k = 0; k < P.size3; ++k)
        for (std::size_t j = 0; j < P.size2; ++j)
            for (std::size_t i = 0; i < P.size1; ++i)
                mass += m.spot_widths[i] * m.foreign_widths[j] * m.domestic_widths[k] *
                        P.data[i + (j + k * P.size2) * P.size1];
    return mass;
}

// Rates without volatility leave the factors at 0: the correction vanishes exactly, and the
// values differ from the Dupire model's only by the time discretisation (fully implicit here,
// Crank-Nicolson there; first order, about 1.3e-4 of the spot at n_time = 40).
TEST_F(ThreeFactor, WithoutRateVolatilityItIsTheDupireModel) {
    const auto process = markets::smiled_market().process();
    const auto dupire = std::make_shared<Dupire>(80, 20, 1.0, process);
    const auto model = three_factor(process, {0.0, 0.0, -0.3, 0.2, 0.5}, 80, 20, 1.0);
    ASSERT_EQ(model->local_vol.size1(), dupire->local_vol.size1());
    ASSERT_EQ(model->local_vol.size2(), dupire->local_vol.size2());
    for (std::size_t r = 0; r < dupire->local_vol.size1(); ++r)
        for (std::size_t j = 0; j < dupire->local_vol.size2(); ++j)
            ASSERT_NEAR(model->local_vol(r, j), dupire->local_vol(r, j), 1e-14) << r << ", " << j;

    const double S0 = process->spot;
    struct Case {
        const char* code;
        double K, U, L, start, end;
    };
    const Case cases[] = {{"C", S0, 0, 0, 0, 0},
                          {"P", 0.95 * S0, 0, 0, 0, 0},
                          {"C", 1.05 * S0, 0, 0, 0, 0},
                          {"KOC", S0, 1.15 * S0, 0.85 * S0, 0.25, 0.75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " K = " + std::to_string(c.K));
        const double three = value(model, c.code, c.K, 1.0, c.U, c.L, c.start, c.end, 80, 40);
        const double local = value(dupire, c.code, c.K, 1.0, c.U, c.L, c.start, c.end, 80, 40);
        EXPECT_NEAR(three, local, 2e-4 * S0);
    }

    // and on the flat market, Black
    const auto flat = markets::flat_market(0.10, 0.03, 0.01).process();
    const auto flat_model = three_factor(flat, {0.0, 0.0, 0.0, 0.0, 0.0}, 80, 20, 1.0);
    const double F = flat->forward(1.0), D = std::exp(-0.03);
    for (double K : {0.9 * F, F, 1.1 * F}) {
        const std::string code = K >= F ? "C" : "P";
        EXPECT_NEAR(value(flat_model, code, K, 1.0, 0, 0, 0, 0, 80, 40),
                    oracles::black(code, F, K, 0.10, D), 2e-4 * flat->spot) << "K = " << K;
    }
}

// The variance of ln of the forward exchange rate to T, S P_f(t, T) / P_d(t, T), with constant
// spot volatility s and Hull-White bonds of volatility sigma B(t, T), B = (1 - exp(-a (T - t))) / a:
// the integral of |s dW_S - sigma_f B_f dW_f + sigma_d B_d dW_d|^2, by Simpson's rule.
double forward_variance(double s, const Rates& r, double a, double T) {
    const int n = 2000;
    const auto f = [&](double t) {
        const double B = -std::expm1(-a * (T - t)) / a;
        const double vf = r.sigma_f * B, vd = r.sigma_d * B;
        return s * s + vf * vf + vd * vd - 2 * r.rho_sf * s * vf + 2 * r.rho_sd * s * vd - 2 * r.rho_df * vf * vd;
    };
    double sum = f(0) + f(T);
    for (int i = 1; i < n; ++i) sum += f(T * i / n) * (i % 2 ? 4 : 2);
    return sum * T / (3 * n);
}

// A constant local volatility under Gaussian rates makes the forward rate lognormal with the
// variance above. Strong rate volatilities and correlations (the forward's volatility is 11%
// against the spot's 10%) make every term count: turning the sign of one correlation moves
// it by 0.2 to 0.9 points. At (80, 40) the backward values' volatility errors are below 5.5e-4
// (tolerance 8e-4); those of the forward density reach 9e-4 at the money, as much as without
// rates, from the unit mass it starts from on 80 spot intervals (tolerance 1.2e-3). The
// density keeps its discounted mass at the discount factor within 1e-3 at every step, without
// renormalisation.
TEST_F(ThreeFactor, ConstantLocalVolatilityGivesTheGaussianRatesForward) {
    const auto flat = markets::flat_market(0.10, 0.03, 0.01).process();
    const double T = 1.0, F = flat->forward(T), D = std::exp(-0.03 * T);
    // the second set has no spot/domestic correlation: the cross terms divide by 1e-15 there
    for (const Rates& rates : {Rates{0.03, 0.025, -0.4, 0.3, 0.5}, Rates{0.03, 0.025, 0.3, 0.0, -0.6}}) {
        SCOPED_TRACE("rho_sd = " + std::to_string(rates.rho_sd));
        const auto model = three_factor(flat, rates, 80, 40, T);
        for (std::size_t r = 0; r < model->local_vol.size1(); ++r)
            for (std::size_t j = 0; j < model->local_vol.size2(); ++j) model->local_vol(r, j) = 0.10;
        const double vol = std::sqrt(forward_variance(0.10, rates, 0.1, T) / T);

        GridArray3D P = model->separable_grid_function();
        const VectorView s = model->local_vol.row(0);
        for (std::size_t m = 0; m + 1 < model->time_grid.size(); ++m) {
            model->three_factor_step(m, s, P);
            const double t = model->time_grid[m + 1];
            ASSERT_NEAR(cube_mass(*model, P) / discount_factor(flat->domestic_curve, t), 1.0, 1e-3) << "t = " << t;
        }
        for (double K : {0.9 * F, F, 1.1 * F}) {
            SCOPED_TRACE("K = " + std::to_string(K));
            const bool call = K >= F;
            double forward_value = 0.0;
            for (std::size_t i = 0; i < P.size1; ++i) {
                const double S = F * std::exp(model->spot_grid[i]);
                const double payoff = call ? std::max(S - K, 0.0) : std::max(K - S, 0.0);
                for (std::size_t k = 0; k < P.size3; ++k)
                    for (std::size_t j = 0; j < P.size2; ++j)
                        forward_value += payoff * model->spot_widths[i] * model->foreign_widths[j] *
                                         model->domestic_widths[k] * P.data[i + (j + k * P.size2) * P.size1];
            }
            EXPECT_NEAR(implied_vol(forward_value, F, K, T, D), vol, 1.2e-3);
            const double backward_value = value(model, call ? "C" : "P", K, T, 0, 0, 0, 0, 80, 40);
            EXPECT_NEAR(implied_vol(backward_value, F, K, T, D), vol, 8e-4);
        }
    }
}

// The corrected surface reprices the smile at the calibration horizon within 5e-4 in
// volatility at grids (80, 20), as close as the Dupire model on the same grids comes; the
// Dupire surface itself, valued with the same stochastic rates, misses by about 2e-3.
TEST_F(ThreeFactor, CalibratedModelRepricesItsSmile) {
    const auto process = markets::smiled_market().process();
    const auto model = three_factor(process, {0.01, 0.008, -0.3, 0.2, 0.4}, 80, 20, 1.0);
    const auto dupire = std::make_shared<Dupire>(80, 20, 1.0, process);
    const double T = 1.0, F = process->forward(T), D = discount_factor(process->domestic_curve, T);
    const auto smile = process->smile_at(T);
    for (double p : {0.1, 0.25, 0.5, 0.75, 0.9}) {
        const double K = smile->strike_at_probability(p);
        SCOPED_TRACE("K = " + std::to_string(K));
        const auto clone = std::make_shared<GeneralDupire>(80, 20, model, make_product(K >= F ? "C" : "P", K, T, 0, 0, 0, 0));
        EXPECT_NEAR(implied_vol(clone->pv(), F, K, T, D), smile->vol_at_strike(K), 5e-4);
        if (p == 0.5) {
            EXPECT_GT(implied_vol(clone->pv(&dupire->local_vol), F, K, T, D) - smile->vol_at_strike(K), 1.5e-3);
        }
    }
    // renormalised last at step 24 of 32
    EXPECT_NEAR(cube_mass(*model, model->result) / D, 1.0, 2e-3);

    // The correction adds to the variance; nodes beyond the central band take that of its
    // nearest edge, and row 0 is row 1.
    const MatrixHandle& lv = model->local_vol;
    const auto added = [&](std::size_t r, std::size_t k) {
        return lv(r, k) * lv(r, k) - dupire->local_vol(r, k) * dupire->local_vol(r, k);
    };
    for (std::size_t r = 1; r < lv.size1(); ++r) {
        const auto [lo, hi] = model->grid_index_range(1.2e-5, model->time_grid[r]);
        ASSERT_LT(lo, hi);
        for (std::size_t k = 0; k < lv.size2(); ++k) {
            if (k < lo || k > hi) {
                ASSERT_NEAR(added(r, k), added(r, k < lo ? lo : hi), 1e-15) << r << ", " << k;
            }
        }
    }
    for (std::size_t k = 0; k < lv.size2(); ++k) ASSERT_EQ(lv(0, k), lv(1, k));
}

TEST_F(ThreeFactor, StressedRatesFloorTheLocalVarianceAndStillRepriceTheSmile) {
    // Rate volatilities of 300 and 220 bp: near the money the correction would take the local
    // variance below zero at some nodes, where it is held at 1e-4 of the Dupire variance. The
    // surface stays finite and positive, and the two-year smile between the 10-delta strikes
    // still reprices within 10 bp.
    const auto process = markets::smiled_market().process();
    const double T = 2.0, F = process->forward(T), D = discount_factor(process->domestic_curve, T);
    const auto model = three_factor(process, {0.03, 0.022, -0.3, 0.2, 0.4}, 120, 60, T);
    const auto dupire = std::make_shared<Dupire>(120, 60, T, process);
    std::size_t floored = 0;
    for (std::size_t r = 0; r < model->local_vol.size1(); ++r)
        for (std::size_t k = 0; k < model->local_vol.size2(); ++k) {
            const double s = model->local_vol(r, k);
            ASSERT_TRUE(s > 0.0 && std::isfinite(s)) << r << ", " << k;
            EXPECT_GE(s, 0.01 * dupire->local_vol(r, k) * (1 - 1e-12)) << r << ", " << k;
            floored += std::fabs(s - 0.01 * dupire->local_vol(r, k)) <= 1e-12 * s;
        }
    EXPECT_GT(floored, 0u);
    const auto smile = process->smile_at(T);
    for (double delta : {0.1, 0.25, 0.5, -0.25, -0.1}) {
        const double K = smile->strike_at_delta(delta);
        SCOPED_TRACE("K = " + std::to_string(K));
        EXPECT_NEAR(implied_vol(value(model, K >= F ? "C" : "P", K, T, 0, 0, 0, 0, 120, 60), F, K, T, D),
                    smile->vol_at_strike(K), 1e-3);
    }
}

TEST_F(ThreeFactor, RateGridsHaveAnEvenStepCountAndZeroInTheMiddle) {
    const auto process = markets::flat_market().process();
    const auto model = three_factor(process, {0.01, 0.008, 0.0, 0.0, 0.0}, 20, 10, 1.0);
    // 0.18 n to the nearest integer, at least 24, raised to an even count
    const std::pair<int, std::size_t> cases[] = {{20, 25}, {139, 27}, {150, 29}, {161, 31}, {200, 37}};
    for (auto [n_spot, points] : cases) {
        SCOPED_TRACE(n_spot);
        const auto clone = std::make_shared<GeneralDupire>(n_spot, 10, model, make_product("C", 1.25, 2.0, 0, 0, 0, 0));
        for (const auto* grid : {&clone->foreign_grid, &clone->domestic_grid}) {
            ASSERT_EQ(grid->size(), points);
            EXPECT_EQ((*grid)[points / 2], 0.0);
        }
        // four standard deviations of each factor at the product's maturity
        EXPECT_NEAR(clone->domestic_grid[points - 1], 4 * std::sqrt(clone->hw_domestic->variance(2.0)), 1e-15);
        EXPECT_NEAR(clone->foreign_grid[0], -4 * std::sqrt(clone->hw_foreign->variance(2.0)), 1e-15);
    }
}

TEST_F(ThreeFactor, ResultSlicesTheCubeByDimensionAndPosition) {
    const auto process = markets::flat_market().process();
    const auto model = three_factor(process, {0.01, 0.008, -0.3, 0.2, 0.4}, 40, 10, 1.0);
    const auto clone = std::make_shared<GeneralDupire>(40, 10, model, make_product("C", 1.25, 1.0, 0, 0, 0, 0));
    EXPECT_EQ(clone->type(), GeneralDupireType);
    EXPECT_EQ(clone->output("result", 0, 0.5).size1(), 0u);
    EXPECT_EQ(clone->output("localvol", 0, 0.0).size1(), 0u);
    const MatrixHandle pv = clone->output("pv", 0, 0.0);
    ASSERT_EQ(pv.size1(), 1u);
    ASSERT_EQ(pv.size2(), 1u);

    const GridArray3D& R = clone->result;
    const std::size_t n[3] = {R.size1, R.size2, R.size3};
    ASSERT_EQ(n[0], clone->spot_grid.size());
    ASSERT_EQ(n[1], 25u);
    ASSERT_EQ(n[2], 25u);
    struct Case {
        int dimension;
        double position;
        std::size_t index;
    };
    const Case cases[] = {{0, 0.0, 0},  {0, 1.0, n[0] - 1}, {0, 0.5, (n[0] - 1) / 2 + (n[0] - 1) % 2},
                          {1, 0.5, 12}, {1, -3.0, 0},       {1, 7.0, 24},
                          {2, 0.5, 12}, {2, 0.3, 7},        {2, 1.0, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE("dimension " + std::to_string(c.dimension) + ", position " + std::to_string(c.position));
        const MatrixHandle m = clone->output("result", c.dimension, c.position);
        const std::size_t rows = c.dimension == 0 ? n[1] : n[0], cols = c.dimension == 2 ? n[1] : n[2];
        ASSERT_EQ(m.size1(), rows);
        ASSERT_EQ(m.size2(), cols);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t q = 0; q < cols; ++q) {
                const std::size_t i = c.dimension == 0 ? c.index : r;
                const std::size_t j = c.dimension == 0 ? r : c.dimension == 1 ? c.index : q;
                const std::size_t k = c.dimension == 2 ? c.index : q;
                ASSERT_EQ(m(r, q), R.data[i + (j + k * n[1]) * n[0]]) << r << ", " << q;
            }
    }
    // today's rates sit at the middle nodes: the spot profile there gives the value
    const MatrixHandle middle = clone->output("result", 2, 0.5);
    EXPECT_NEAR(Interp1D(clone->spot_grid, VectorHandle(middle.column(12)), false, 0).value(0.0, 0), pv(0, 0), 1e-15);

    for (int dimension : {3, -1})
        EXPECT_EQ(error_of([&] { clone->output("result", dimension, 0.5); }),
                  "invalid output data dimension, Model.hpp:1721");
    EXPECT_EQ(error_of([&] { clone->output("Result", 0, 0.5); }), "invalid data code, Model.hpp:332");

    // the calibration model's result is the terminal density over its own grids
    const MatrixHandle density = model->output("result", 1, 0.5);
    EXPECT_EQ(density.size1(), model->spot_grid.size());
    EXPECT_EQ(density.size2(), 25u);
}

// Sizes from a worksheet: counts that are no counts fail in the frame; spot grids whose cubes
// would not fit in memory, and grids whose sweeps would run for hours, fail before any cube is
// made.
TEST_F(ThreeFactor, WorksheetSizesEndInClearErrors) {
    const auto process = markets::flat_market().process();
    const auto model = three_factor(process, {0.01, 0.008, 0.0, 0.0, 0.0}, 20, 10, 1.0);
    const Rates rates{0.01, 0.008, 0.0, 0.0, 0.0};
    const std::string frame = "invalid grid size, Model.hpp:160", cubes = "invalid grid size, Model.hpp:1705";
    struct Case {
        int n_spot, n_time;
        const std::string& text;
    };
    const Case cases[] = {{0, 10, frame}, {-5, 10, frame}, {20, 0, frame}, {3000, 10, cubes}, {2147483647, 10, cubes}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n_spot) + " x " + std::to_string(c.n_time));
        EXPECT_EQ(error_of([&] { three_factor(process, rates, c.n_spot, c.n_time, 1.0); }), c.text);
        EXPECT_EQ(error_of([&] {
                      std::make_shared<GeneralDupire>(c.n_spot, c.n_time, model, make_product("C", 1.25, 1.0, 0, 0, 0, 0))->pv();
                  }),
                  c.text);
    }
    // 26 spot nodes and 25 x 25 rate nodes are few, but a million time steps over them are not
    const auto long_run = std::make_shared<GeneralDupire>(25, 1000000, model, make_product("C", 1.25, 1.0, 0, 0, 0, 0));
    EXPECT_EQ(error_of([&] { long_run->pv(); }), cubes);

    VectorHandle two = make_vector(2);
    two[0] = 0.5;
    two[1] = 1.0;
    EXPECT_EQ(error_of([&] {
                  std::make_shared<GeneralDupire>(20, 10, 1.0, process, model->hw_domestic, model->hw_foreign, two,
                                                  make_vector(3), two, one(0.0), two, one(0.0));
              }),
              "invalid correlation term structure, Model.hpp:1706");
}

}  // namespace
