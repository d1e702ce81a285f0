#include <Ostrel/Utility.hpp>

#include <cfloat>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/math/tools/roots.hpp>
#include <gtest/gtest.h>
#include "common/helpers.hpp"

using namespace Ostrel;

namespace {

std::vector<double> values_of(const VectorHandle& v) {
    return std::vector<double>(v.data, v.data + v.size());
}

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

const VectorHandle none = make_vector(0);

}  // namespace

TEST(Grids, UniformGridHasExactEnds) {
    EXPECT_EQ(values_of(uniform_grid(0.0, 1.0, 4)), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    const VectorHandle x = uniform_grid(-0.3, 0.7, 3);
    EXPECT_EQ(x[0], -0.3);
    EXPECT_EQ(x[3], 0.7);
}

// The sinh map's spacing is smallest at the centre, about e (F - G) / n.
TEST(Grids, SinhGridConcentratesAtItsCentre) {
    const double a = -2.0, b = 3.0, c = 0.05, d = 0.4;
    const size_t n = 100;
    const VectorHandle x = sinh_grid(a, b, n, c, d, none, none);
    ASSERT_EQ(x.size(), n + 1);
    EXPECT_NEAR(x[0], a, 1e-13);
    EXPECT_NEAR(x[n], b, 1e-13);
    const double e = (b - a) * c;
    const double min_step = e * (std::asinh((b - d) / e) - std::asinh((a - d) / e)) / double(n);
    double smallest = INFINITY, at = 0.0;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_LT(x[i], x[i + 1]);
        if (x[i + 1] - x[i] < smallest) {
            smallest = x[i + 1] - x[i];
            at = x[i];
        }
    }
    EXPECT_NEAR(smallest, min_step, 1e-3 * min_step);
    EXPECT_NEAR(at, d, 2.0 * smallest);

    const VectorHandle flat = sinh_grid(a, b, 5, c, DBL_MAX, none, none);
    EXPECT_EQ(values_of(flat), values_of(uniform_grid(a, b, 5)));
    const VectorHandle snapped = sinh_grid(a, b, 5, c, DBL_MAX, vector_of({0.1}), none);
    EXPECT_EQ(snapped[2], 0.1);  // nearest node of the uniform grid is 0 at index 2
}

TEST(Grids, ConcentratedGridWithOneCentreIsTheSinhGrid) {
    const double a = -1.5, b = 2.0, c = 0.1;
    const size_t n = 60;
    const VectorHandle x = concentrated_grid(a, b, n, c, vector_of({0.25}), none, none);
    const VectorHandle s = sinh_grid(a, b, n, c, 0.25, none, none);
    ASSERT_EQ(x.size(), n + 1);
    EXPECT_EQ(x[0], a);
    EXPECT_EQ(x[n], b);
    for (size_t i = 0; i <= n; ++i) EXPECT_NEAR(x[i], s[i], 1e-7) << i;

    EXPECT_EQ(values_of(concentrated_grid(a, b, 7, c, none, none, none)),
              values_of(uniform_grid(a, b, 7)));
}

// With two centres the spacing has a local minimum near each of them.
TEST(Grids, ConcentratedGridWithTwoCentres) {
    const size_t n = 80;
    const VectorHandle x = concentrated_grid(0.0, 10.0, n, 0.01, vector_of({7.0, 2.0}), none, none);
    EXPECT_EQ(x[n], 10.0);
    std::vector<double> minima;
    for (size_t i = 1; i + 1 < n; ++i) {
        ASSERT_LT(x[i], x[i + 1]);
        const double h = x[i + 1] - x[i];
        if (h < x[i] - x[i - 1] && h <= x[i + 2] - x[i + 1]) minima.push_back(0.5 * (x[i] + x[i + 1]));
    }
    ASSERT_EQ(minima.size(), 2u);
    EXPECT_NEAR(minima[0], 2.0, 0.2);
    EXPECT_NEAR(minima[1], 7.0, 0.2);
}

// The grid is the one of the scale that Boost's root search finds for the plain objective (a
// Runge-Kutta integration that writes the nodes on every call), evaluated once more at the
// bracket's midpoint. Scales from below 1 (the walk goes down) to beyond 8 (the walk goes past
// the first few doublings), one to four centres.
TEST(Grids, ConcentratedGridIsTheGridOfTheRootSearch) {
    struct Case {
        double a, b;
        size_t n;
        double c;
        std::vector<double> centres;
    };
    const Case cases[] = {
        {-0.45, 0.42, 200, 0.1, {0.0, 0.01}}, {0.0, 0.989, 99, 0.25, {0.0, 0.989}},
        {-0.1, 0.1, 120, 0.08, {-0.1, 0.0, 0.02, 0.1}}, {0.0, 3.0, 40, 2.0, {1.0}},
        {-1.0, 2.0, 150, 0.0005, {0.5, 1.7, -0.2}}, {0.0, 1.0, 1, 0.3, {0.0, 1.0}}};
    for (const Case& k : cases) {
        const double w2 = ((k.b - k.a) * k.c) * ((k.b - k.a) * k.c);
        const double h = 1.0 / double(k.n);
        std::vector<double> x(k.n + 1, k.a);
        const auto g = [&](double y) {
            double S = 0.0;
            for (double cj : k.centres) S += 1.0 / ((y - cj) * (y - cj) + w2);
            return 1.0 / std::sqrt(S);
        };
        const auto objective = [&](double s) {
            double y = k.a;
            for (size_t i = 1; i <= k.n; ++i) {
                const double K1 = s * g(y), K2 = s * g(y + 0.5 * h * K1);
                const double K3 = s * g(y + 0.5 * h * K2), K4 = s * g(y + h * K3);
                y += h / 6.0 * (K1 + 2.0 * K2 + 2.0 * K3 + K4);
                x[i] = y;
            }
            return y - k.b;
        };
        std::uintmax_t iterations = 100;
        const auto root = boost::math::tools::bracket_and_solve_root(
            objective, 1.0, 2.0, true, boost::math::tools::eps_tolerance<double>(39), iterations);
        objective(0.5 * (root.first + root.second));
        x[k.n] = k.b;

        const VectorHandle grid = concentrated_grid(k.a, k.b, k.n, k.c, vector_of(k.centres), none, none);
        ASSERT_EQ(grid.size(), k.n + 1);
        for (size_t i = 0; i <= k.n; ++i)
            EXPECT_NEAR(grid[i], x[i], 1e-13 * (k.b - k.a)) << "c = " << k.c << ", node " << i;
    }
}

TEST(Grids, SnappingMakesAnchorsNodesAndKeepsRelativeSpacing) {
    const VectorHandle x = uniform_grid(0.0, 10.0, 10);
    // 3.3 is nearest node 3, 7.5 a tie between nodes 7 and 8 that goes up; the cell anchor
    // 5.2 moves up half a cell to 5.7, nearest node 6. Both ends and duplicates are ignored.
    const VectorHandle y =
        snap_grid_to_anchors(x, vector_of({7.5, 3.3, 0.0, 10.0, 3.3}), vector_of({5.2}));
    ASSERT_NE(y.vector, x.vector);
    ASSERT_EQ(y.size(), 11u);
    const std::vector<double> expected{0, 1.1, 2.2, 3.3, 4.1, 4.9, 5.7, 6.6, 7.5, 8.75, 10};
    for (size_t i = 0; i < 11; ++i) EXPECT_NEAR(y[i], expected[i], 1e-14) << i;
    EXPECT_EQ(y[3], 3.3);
    EXPECT_EQ(y[8], 7.5);
    EXPECT_EQ(y[10], 10.0);
    EXPECT_EQ(x[3], 3.0);  // the input is left alone

    // a point that is both kinds of anchor is a cell anchor only
    const VectorHandle z = snap_grid_to_anchors(x, vector_of({5.2}), vector_of({5.2}));
    EXPECT_EQ(z[6], 5.7);
    for (size_t i = 0; i < 11; ++i) EXPECT_NE(z[i], 5.2);

    // a cell anchor in the middle of the last cell lands on the upper end itself
    EXPECT_EQ(values_of(snap_grid_to_anchors(x, none, vector_of({9.5}))), values_of(x));
}

TEST(Grids, SnappingWithoutInsideAnchorsReturnsTheSameGrid) {
    const VectorHandle x = uniform_grid(0.0, 1.0, 4);
    const VectorHandle y = snap_grid_to_anchors(x, vector_of({-1.0, 0.0, 1.0, 2.0}), vector_of({1.0}));
    EXPECT_EQ(y.vector, x.vector);
    EXPECT_EQ(snap_grid_to_anchors(x, none, none).vector, x.vector);
}

TEST(Grids, AnchorsTooClose) {
    const VectorHandle x = uniform_grid(0.0, 10.0, 10);
    const std::string text = "anchor points are too close, Utility.hpp:1432";
    // nearer to x_0 than to x_1; two anchors sharing node 5; nearest node is the last one
    for (const std::vector<double>& anchors : {std::vector<double>{0.4}, {4.9, 5.2}, {9.7}})
        EXPECT_EQ(message_of([&] { snap_grid_to_anchors(x, vector_of(anchors), none); }), text);
    // a cell anchor in the last cell that moves past the upper end
    EXPECT_EQ(message_of([&] { snap_grid_to_anchors(x, none, vector_of({9.6})); }), text);
}

TEST(Grids, AnchorsFitWhereSnappingSucceeds) {
    const VectorHandle x = sinh_grid(0.0, 10.0, 10, 0.2, 3.0, none, none);
    struct Case {
        std::vector<double> nodes, cells;
    };
    for (const Case& c : {Case{{0.4}, {}}, Case{{4.9, 5.2}, {}}, Case{{9.7}, {}}, Case{{}, {9.6}}, Case{{2.0, 7.0}, {5.1}},
                          Case{{}, {2.9, 3.0}}, Case{{}, {3.0, 8.0}}, Case{{-1.0, 11.0}, {}}}) {
        const bool snaps = message_of([&] { snap_grid_to_anchors(x, vector_of(c.nodes), vector_of(c.cells)); }) ==
                           "(nothing thrown)";
        EXPECT_EQ(anchors_fit(x, vector_of(c.nodes), vector_of(c.cells)), snaps);
    }
    // a cell anchor in the last cell moves up onto the last node; in any other cell it fits,
    // and one on the end is no anchor at all
    EXPECT_TRUE(cell_anchor_in_last_cell(x, x[9] + 0.25 * (x[10] - x[9])));
    for (size_t i = 0; i + 1 < 10; ++i) EXPECT_FALSE(cell_anchor_in_last_cell(x, 0.5 * (x[i] + x[i + 1]))) << i;
    EXPECT_FALSE(cell_anchor_in_last_cell(x, 10.0));
}

TEST(Grids, CellWidthsAreTrapezoidWeights) {
    EXPECT_EQ(values_of(cell_widths(uniform_grid(0.0, 1.0, 4))),
              (std::vector<double>{0.125, 0.25, 0.25, 0.25, 0.125}));
    const VectorHandle x = sinh_grid(-1.0, 2.0, 30, 0.1, 0.3, none, none);
    const VectorHandle w = cell_widths(x);
    double total = 0.0, integral = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        total += w[i];
        integral += w[i] * x[i];  // the trapezoid rule is exact for linear functions
    }
    EXPECT_NEAR(total, x[30] - x[0], 1e-14);
    EXPECT_NEAR(integral, 0.5 * (x[30] * x[30] - x[0] * x[0]), 1e-13);
}

TEST(Grids, InitialDensityIntegratesToOne) {
    const VectorHandle x = sinh_grid(-5.0, 5.0, 200, 0.05, 0.0, none, none);
    const VectorHandle w = cell_widths(x);
    auto mass = [&](const VectorHandle& p) {
        double m = 0.0;
        for (size_t i = 0; i < x.size(); ++i) m += w[i] * p[i];
        return m;
    };
    // on a uniform grid the trapezoid rule integrates a normal density to within its tails
    const VectorHandle u = uniform_grid(-5.0, 5.0, 200);
    const VectorHandle wide = initial_density(u, 0.2, 0.3);
    const VectorHandle uw = cell_widths(u);
    double total = 0.0;
    for (size_t i = 0; i < u.size(); ++i) total += uw[i] * wide[i];
    EXPECT_NEAR(total, 1.0, 1e-12);
    EXPECT_NEAR(wide[104], std::exp(-0.5 * 0.0) / (0.3 * std::sqrt(2.0 * M_PI)), 1e-12);

    // a spike of 1 / cell width at the nearest node, also when the nearest node is an end
    for (double a : {0.013, -5.0, 4.999, 7.0}) {
        const VectorHandle spike = initial_density(x, a, 1e-6);
        size_t nonzero = 0;
        for (size_t i = 0; i < x.size(); ++i) nonzero += spike[i] != 0.0;
        EXPECT_EQ(nonzero, 1u) << a;
        EXPECT_NEAR(mass(spike), 1.0, 1e-12) << a;
    }
}

TEST(Grids, UnitMassAtZeroHasItsMeanAtZero) {
    // 0 inside a cell: the mass is split between its two nodes, unit mass and mean 0
    const VectorHandle x = sinh_grid(-1.3, 0.7, 40, 0.1, 0.0, none, none);
    const VectorHandle w = cell_widths(x);
    const VectorHandle p = unit_mass_at_zero(x);
    double mass = 0.0, mean = 0.0;
    size_t nonzero = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        mass += w[i] * p[i];
        mean += w[i] * p[i] * x[i];
        nonzero += p[i] != 0.0;
    }
    EXPECT_EQ(nonzero, 2u);
    EXPECT_NEAR(mass, 1.0, 1e-14);
    EXPECT_NEAR(mean, 0.0, 1e-16);
    // 0 a node, or outside the grid: the unit mass of initial_density, bit for bit
    for (const VectorHandle& g : {uniform_grid(-1.0, 1.0, 40), uniform_grid(0.1, 1.0, 9), uniform_grid(-1.0, -0.1, 9)}) {
        const VectorHandle q = unit_mass_at_zero(g), r = initial_density(g, 0.0, 0.0);
        for (size_t i = 0; i < g.size(); ++i)
            EXPECT_EQ(q[i], r[i]) << i;
    }
}
