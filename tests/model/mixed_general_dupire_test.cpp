// The mixed three-factor model: one normal state is the three-factor model itself; several
// states still reprice the market's smile, since the leverage pass makes the mixture
// reproduce the single-state model; valuations leave the calibrated surface untouched.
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

std::shared_ptr<HullWhite1F> hull_white(const Process& process, bool domestic, double sigma) {
    MatrixHandle vols = make_matrix(2, 2);
    for (std::size_t i = 0; i < 4; ++i) vols.matrix->data[i] = 0.01;
    const auto generator = std::make_shared<SwaptionGenerator>(
        process.date, domestic ? "USD" : "EUR", domestic ? process.domestic_curve : process.foreign_curve,
        std::vector<std::string>{"6M", "1Y"}, std::vector<std::string>{"3M", "1Y"}, vols);
    auto model = std::make_shared<HullWhite1F>(0.1, one(1.0), generator);
    model->sigmas[0] = sigma;
    return model;
}

// Rates of 1% and 0.8% normal volatility, correlations -0.3 (spot/foreign), 0.2
// (spot/domestic), 0.4 (domestic/foreign); mixing weight 0.6 throughout.
struct Calibration {
    std::shared_ptr<Process> process = markets::smiled_market().process();
    std::shared_ptr<HullWhite1F> domestic = hull_white(*process, true, 0.01);
    std::shared_ptr<HullWhite1F> foreign = hull_white(*process, false, 0.008);
    VectorHandle times = one(1.0);
    MatrixHandle table = markets::table({{0.0, 0.6}, {2.0, 0.6}});

    std::shared_ptr<GeneralDupire> three_factor(int n_spot, int n_time) const {
        return std::make_shared<GeneralDupire>(n_spot, n_time, 1.0, process, domestic, foreign, times, one(-0.3),
                                               times, one(0.2), times, one(0.4));
    }
    std::shared_ptr<MixedGeneralDupire> mixed(int n_spot, int n_time, int n_states) const {
        return std::make_shared<MixedGeneralDupire>(n_spot, n_time, 1.0, process, domestic, foreign, times,
                                                    one(-0.3), times, one(0.2), times, one(0.4), table, n_states);
    }
};

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

double implied_vol(double price, double F, double K, double T, double D) {
    double lo = 1e-4, hi = 2.0;
    for (int i = 0; i < 80; ++i) {
        const double mid = (lo + hi) / 2;
        (oracles::black(K >= F ? "C" : "P", F, K, mid * std::sqrt(T), D) > price ? hi : lo) = mid;
    }
    return (lo + hi) / 2;
}

class MixedThreeFactor : public ::testing::Test {
private:
    QuantLib::SavedSettings saved_;

protected:
    void SetUp() override {
        QuantLib::Settings::instance().evaluationDate() = QuantLib::Date(markets::valuation_date);
    }
};

// With one normal state (z = 0, weight 1) the state factor is 1: the leverage leaves the
// three-factor surface as it is and the value is the three-factor value.
TEST_F(MixedThreeFactor, OneNormalStateIsTheThreeFactorModel) {
    const Calibration c;
    const auto mixed = c.mixed(40, 10, 1);
    const auto single = c.three_factor(40, 10);
    ASSERT_EQ(mixed->local_vol.size1(), single->local_vol.size1());
    for (std::size_t r = 0; r < single->local_vol.size1(); ++r)
        for (std::size_t j = 0; j < single->local_vol.size2(); ++j)
            ASSERT_EQ(mixed->local_vol(r, j), single->local_vol(r, j)) << r << ", " << j;
    const double S0 = c.process->spot;
    for (const auto& product : {make_product("C", S0, 1.0, 0, 0, 0, 0), make_product("KOP", S0, 1.0, 1.1 * S0, 0.9 * S0, 0.2, 0.8)}) {
        const double value = std::make_shared<MixedGeneralDupire>(40, 10, mixed, product)->pv();
        EXPECT_EQ(value, std::make_shared<GeneralDupire>(40, 10, single, product)->pv());
    }
}

// Three states and a mixing weight of 0.5 scale the state volatilities by factors of about
// 0.67 to 1.49; the leverage brings the mixture back to the market. Against the market's volatility
// at grids (80, 40), measured differences up to 6e-4 (the fully implicit steps converge at
// first order: twice the difference at n_time = 20); without the leverage the mixture's
// variance would exceed the market's by about 10%.
TEST_F(MixedThreeFactor, RepricesTheMarketSmile) {
    Calibration c;
    c.table = markets::table({{0.0, 0.5}, {2.0, 0.5}});
    const auto model = c.mixed(80, 40, 3);
    const double T = 1.0, F = c.process->forward(T), D = discount_factor(c.process->domestic_curve, T);
    const auto smile = c.process->smile_at(T);
    for (double p : {0.1, 0.5, 0.9}) {
        const double K = smile->strike_at_probability(p);
        SCOPED_TRACE("K = " + std::to_string(K));
        const auto clone = std::make_shared<MixedGeneralDupire>(80, 40, model, make_product(K >= F ? "C" : "P", K, T, 0, 0, 0, 0));
        EXPECT_NEAR(implied_vol(clone->pv(), F, K, T, D), smile->vol_at_strike(K), 1e-3);
    }
}

// The leverage scales the three-factor surface row by row; beyond the central band by the
// factor of its nearest edge node. Row 0 is row 1.
TEST_F(MixedThreeFactor, LeverageBeyondTheBandIsThatOfTheEdge) {
    const Calibration c;
    const auto mixed = c.mixed(40, 10, 3);
    const auto single = c.three_factor(40, 10);
    const MatrixHandle& lv = mixed->local_vol;
    const auto factor = [&](std::size_t r, std::size_t k) { return lv(r, k) / single->local_vol(r, k); };
    for (std::size_t r = 1; r < lv.size1(); ++r) {
        const auto [lo, hi] = mixed->grid_index_range(1.2e-5, mixed->time_grid[r]);
        ASSERT_LT(lo, hi);
        EXPECT_NE(factor(r, lo), 1.0);
        for (std::size_t k = 0; k < lv.size2(); ++k) {
            if (k < lo || k > hi) {
                ASSERT_NEAR(factor(r, k), factor(r, k < lo ? lo : hi), 1e-14) << r << ", " << k;
            }
        }
    }
    for (std::size_t k = 0; k < lv.size2(); ++k) ASSERT_EQ(lv(0, k), lv(1, k));
}

TEST_F(MixedThreeFactor, ValuationReadsTheCalibratedSurfaceOnly) {
    const Calibration c;
    const auto model = c.mixed(40, 10, 3);
    EXPECT_EQ(model->type(), MixedGeneralDupireType);
    ASSERT_EQ(model->states.n, 3u);
    EXPECT_EQ(model->alpha_tenors.vector, c.process->expiries.vector);
    std::vector<double> before(model->local_vol->data, model->local_vol->data + model->local_vol.size1() * model->local_vol.size2());

    const auto clone = std::make_shared<MixedGeneralDupire>(40, 10, model, make_product("C", c.process->spot, 1.0, 0, 0, 0, 0));
    EXPECT_EQ(clone->states.nodes.vector, model->states.nodes.vector);
    EXPECT_EQ(clone->mixing_weight, model->mixing_weight);
    const double first = clone->output("pv", 0, 0.0)(0, 0);
    EXPECT_EQ(clone->output("pv", 0, 0.0)(0, 0), first);
    std::vector<double> after(model->local_vol->data, model->local_vol->data + model->local_vol.size1() * model->local_vol.size2());
    EXPECT_EQ(after, before);
    // "result" is the last state's value cube
    const MatrixHandle slice = clone->output("result", 1, 0.5);
    EXPECT_EQ(slice.size1(), clone->spot_grid.size());
    EXPECT_EQ(slice.size2(), clone->domestic_grid.size());
    EXPECT_EQ(error_of([&] { clone->output("result", 3, 0.5); }), "invalid output data dimension, Model.hpp:1721");
}

TEST_F(MixedThreeFactor, WorksheetArgumentsEndInClearErrors) {
    Calibration c;
    EXPECT_EQ(error_of([&] { c.mixed(20, 10, 0); }), "invalid number of states, 0, Model.hpp:1290");
    // a thousand density cubes of 81 x 25 x 25 nodes, rejected before any calibration
    EXPECT_EQ(error_of([&] { c.mixed(80, 10, 1000); }), "invalid grid size, Model.hpp:1705");
    c.table = markets::table({{0.0}, {1.0}});
    EXPECT_EQ(error_of([&] { c.mixed(20, 10, 3); }), "invalid mixing weight table, Model.hpp:1291");
}

}  // namespace
