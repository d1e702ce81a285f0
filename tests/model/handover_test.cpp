#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/markets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Ostrel;

namespace {

struct Probe : IModel {
    using IModel::IModel;
    ModelType type() const override { return StaticReplicationType; }
};

// Rates differ (3% against 1%), so forward and spot coordinates differ by a visible shift.
class Handover : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        process_ = markets::flat_market().process();
        calibration_ = std::make_shared<Probe>(100, 50, 1.0, process_);
    }
    static void TearDownTestSuite() {
        calibration_.reset();
        process_.reset();
    }
    static std::shared_ptr<Probe> clone(const std::string& code, double strike, double upper = 0,
                                        double lower = 0, double start = 0, double end = 0) {
        return std::make_shared<Probe>(
            100, 50, calibration_, make_product(code, strike, 1.0, upper, lower, start, end));
    }
    static VectorHandle on_grid(const VectorHandle& x, double (*f)(double)) {
        VectorHandle v = make_vector(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            v[i] = f(x[i]);
        return v;
    }

    static std::shared_ptr<Process> process_;
    static std::shared_ptr<Probe> calibration_;
};
std::shared_ptr<Process> Handover::process_;
std::shared_ptr<Probe> Handover::calibration_;

double bump(double x) { return std::exp(-20 * x * x); }

TEST_F(Handover, PayoffInForwardAndSpotCoordinates) {
    const double FT = process_->forward(1.0);
    const auto m = clone("C", FT);
    m->setup_stage(ValuationStage);
    const VectorHandle p = m->payoff_on_spot_grid();
    ASSERT_EQ(p.size(), m->spot_grid.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double x = m->spot_grid[i];
        EXPECT_NEAR(p[i], x <= 0 ? 0.0 : FT * (std::exp(x) - 1), 1e-14);
    }
    // In the window stage the reference level is today's spot.
    const double S0 = process_->spot;
    const auto ko = clone("KOC", S0, 1.5, 1.0, 0.25, 0.75);
    ko->setup_stage(WindowStage);
    const VectorHandle q = ko->payoff_on_spot_grid();
    for (std::size_t i = 0; i < q.size(); ++i)
        EXPECT_NEAR(q[i], std::max(S0 * std::exp(ko->spot_grid[i]) - S0, 0.0), 1e-14);

    const GridArray2D tiled = ko->payoff_grid_2d(3);
    const GridArray3D cube = ko->payoff_grid_3d(2, 3);
    ASSERT_EQ(tiled.size1, q.size());
    ASSERT_EQ(cube.size1 * cube.size2 * cube.size3, q.size() * 6);
    for (std::size_t j = 0; j < 6; ++j)
        for (std::size_t i = 0; i < q.size(); ++i) {
            if (j < 3) {
                EXPECT_EQ(tiled.data[i + j * q.size()], q[i]);
            }
            EXPECT_EQ(cube.data[i + j * q.size()], q[i]);
        }
}

TEST_F(Handover, MovesValuesBetweenCoordinatesAndExtendsThemFlat) {
    const double S0 = process_->spot;
    const auto m = clone("KOC", S0, 1.4, 1.1, 0.25, 0.75);

    // After the window: a smooth profile f(xf) in forward coordinates; inside the window the
    // same levels at spot coordinates xs, xf = xs + ln(S0 / F(0.75)).
    m->setup_stage(AfterWindowStage);
    const VectorHandle after = on_grid(m->spot_grid, bump);
    m->setup_stage(WindowStage);
    const VectorHandle window = m->forward_to_spot_1d(after);
    const double to_forward = std::log(S0 / process_->forward(0.75));
    ASSERT_EQ(window.size(), m->spot_grid.size());
    for (std::size_t i = 0; i < window.size(); ++i)
        EXPECT_NEAR(window[i], bump(m->spot_grid[i] + to_forward), 2e-4);

    // Before the window: from spot coordinates xs = xf + ln(F(0.25) / S0); nodes beyond the
    // corridor take its end values.
    const VectorHandle inside = on_grid(m->spot_grid, bump);
    const double lo = m->spot_grid[0], hi = m->spot_grid[m->spot_grid.size() - 1];
    m->setup_stage(BeforeWindowStage);
    const VectorHandle before = m->spot_to_forward_1d(inside);
    const double to_spot = std::log(process_->forward(0.25) / S0);
    for (std::size_t i = 0; i < before.size(); ++i) {
        const double xs = m->spot_grid[i] + to_spot;
        EXPECT_NEAR(before[i], bump(std::min(std::max(xs, lo), hi)), 2e-4) << "x = " << xs;
    }

    // The 2D and 3D forms apply the same rule to every spot profile.
    GridArray2D A{make_vector(inside.size() * 2), inside.size(), 2};
    GridArray3D C{make_vector(inside.size() * 4), inside.size(), 2, 2};
    for (std::size_t j = 0; j < 4; ++j)
        for (std::size_t i = 0; i < inside.size(); ++i) {
            if (j < 2) A.data[i + j * inside.size()] = (j + 1) * inside[i];
            C.data[i + j * inside.size()] = (j + 1) * inside[i];
        }
    const GridArray2D B = m->spot_to_forward_2d(A);
    const GridArray3D D = m->spot_to_forward_3d(C);
    ASSERT_EQ(B.size1, before.size());
    ASSERT_EQ(D.size3, 2u);
    for (std::size_t j = 0; j < 4; ++j)
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (j < 2) {
                EXPECT_NEAR(B.data[i + j * before.size()], (j + 1) * before[i], 1e-14);
            }
            EXPECT_NEAR(D.data[i + j * before.size()], (j + 1) * before[i], 1e-14);
        }
}

TEST_F(Handover, ForwardAndSpotRoundTrip) {
    // Forward to spot and back at the same time, over the same grid, gives the profile back
    // up to interpolation error.
    const auto m = clone("KOP", process_->spot, 1.4, 1.1, 0.25, 0.75);
    m->setup_stage(WindowStage);
    const VectorHandle grid = m->spot_grid;
    const VectorHandle V = on_grid(grid, bump);
    m->previous_spot_grid = grid;
    const VectorHandle there = m->forward_to_spot_1d(V);
    const VectorHandle back = m->spot_to_forward_1d(there);
    // Away from the ends, where the flat extension takes over.
    for (std::size_t i = 5; i + 5 < grid.size(); ++i)
        EXPECT_NEAR(back[i], V[i], 1e-4);
}

TEST_F(Handover, ResamplesLocalVolatility) {
    const VectorHandle T0 = calibration_->time_grid, X0 = calibration_->spot_grid;
    // A surface linear in time and in forward log-moneyness: bilinear resampling is exact, and
    // in spot coordinates xf = xs + ln(S0 / F(t)) is linear in t for flat rates.
    const auto surface = [](double t, double x) { return 0.1 + 0.05 * x + 0.02 * t; };
    MatrixHandle LV0 = make_matrix(T0.size(), X0.size());
    for (std::size_t r = 0; r < T0.size(); ++r)
        for (std::size_t j = 0; j < X0.size(); ++j)
            LV0(r, j) = surface(T0[r], X0[j]);

    const MatrixHandle same = calibration_->resample_local_vol(T0, X0, LV0);
    ASSERT_EQ(same.size1(), T0.size());
    ASSERT_EQ(same.size2(), X0.size());
    EXPECT_NE(same.matrix, LV0.matrix);
    for (std::size_t r = 0; r < T0.size(); ++r)
        for (std::size_t j = 0; j < X0.size(); ++j)
            EXPECT_EQ(same(r, j), LV0(r, j));

    const auto m = clone("KOC", process_->spot, 1.4, 1.1, 0.25, 0.75);
    m->setup_stage(AfterWindowStage);
    const MatrixHandle forward = m->resample_local_vol(T0, X0, LV0);
    for (std::size_t r = 0; r < m->time_grid.size(); ++r)
        for (std::size_t j = 0; j < m->spot_grid.size(); ++j)
            ASSERT_NEAR(forward(r, j), surface(m->time_grid[r], m->spot_grid[j]), 1e-12);

    m->setup_stage(WindowStage);
    const MatrixHandle spot = m->resample_local_vol(T0, X0, LV0);
    ASSERT_EQ(spot.size1(), m->time_grid.size());
    ASSERT_EQ(spot.size2(), m->spot_grid.size());
    const double S0 = process_->spot;
    for (std::size_t r = 0; r < m->time_grid.size(); ++r) {
        const double t = m->time_grid[r];
        for (std::size_t j = 0; j < m->spot_grid.size(); ++j)
            ASSERT_NEAR(spot(r, j), surface(t, m->spot_grid[j] + std::log(S0 / process_->forward(t))), 1e-10);
    }
}

}  // namespace
