// The Monte-Carlo batches read the local volatility through their own row cache; it must give
// the values of the bilinear, clamped Interp2D over the same surface, inside the knots, on
// them and beyond them.
#include <gtest/gtest.h>

#include <Ostrel/Model.hpp>

#include <cmath>
#include <random>

using namespace Ostrel;

TEST(LocalVolRows, AgreesWithTheBilinearClampedSurface) {
    // a packed, uneven log-moneyness grid as the models use, and an uneven time grid
    VectorHandle centre = make_vector(1);
    centre[0] = 0.0;
    const VectorHandle x = concentrated_grid(-0.4, 0.3, 60, 0.1, centre, make_vector(0), make_vector(0));
    VectorHandle t = make_vector(9);
    for (size_t r = 0; r < t.size(); ++r) t[r] = 0.01 * static_cast<double>(r * r);
    MatrixHandle lv = make_matrix(t.size(), x.size());
    for (size_t r = 0; r < t.size(); ++r)
        for (size_t j = 0; j < x.size(); ++j)
            lv(r, j) = 0.08 + 0.05 * x[j] * x[j] + 0.01 * std::sin(7 * x[j] + t[r]);
    const Interp2D surface(t, x, lv, true, 0);
    LocalVolRows rows(t, x, lv);

    std::mt19937 rng(7);
    std::uniform_real_distribution<double> time(-0.05, 0.75), point(-0.6, 0.5);
    for (int k = 0; k < 200; ++k) {
        const double tm = k % 10 == 0 ? t[static_cast<size_t>(k / 10) % t.size()] : time(rng);
        rows.set_time(tm);
        for (int i = 0; i < 50; ++i) {
            const double xi = i % 7 == 0 ? x[static_cast<size_t>(i) % x.size()] : point(rng);
            const double expected = surface.value(tm, xi);
            ASSERT_NEAR(rows(xi), expected, 1e-14) << "t " << tm << ", x " << xi;
        }
    }
}
