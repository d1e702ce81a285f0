/*
 * Checks curves and surfaces interpolated through GSL, the functions that read discount factors
 * and slopes from a curve, and a piecewise constant function. A curve or surface is built from
 * knots, values, a clamp flag and a type code, and is then read at single points or at whole
 * vectors of points, where the vector forms must match the point form. With the clamp on, a point
 * beyond the knots is moved to the nearest end; with it off, it raises an error. error_text turns
 * such errors into strings that the tests compare in full or in part.
 */
#include <Ostrel/Utility.hpp>

#include "common/gsl_handler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>
#include "common/helpers.hpp"

using namespace Ostrel;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Takes the column count from the first row, so there must be at least one row and all rows must
// have the same length. Elements are placed through tda, the distance between the starts of two
// rows, which may exceed the number of columns.
MatrixHandle mat(std::initializer_list<std::initializer_list<double>> rows) {
    MatrixHandle m = make_matrix(rows.size(), rows.begin()->size());
    size_t i = 0;
    for (const auto& r : rows) {
        size_t j = 0;
        for (double x : r)
            m.matrix->data[i * m.matrix->tda + j++] = x;
        ++i;
    }
    return m;
}

// Reads through tda as mat writes, without a range check.
double at(const MatrixHandle& m, size_t i, size_t j) { return m.matrix->data[i * m.matrix->tda + j]; }

using InterpTest = GslHandlerTest;

}  // namespace

// The codes tried lie just outside the accepted ranges: 0 to 3 for curve types, 0 to 2 for value
// kinds and 0 to 1 for surface types.
TEST_F(InterpTest, UnknownCodesRaiseTheirTexts) {
    const VectorHandle x = vector_of({0, 1, 2});
    const VectorHandle y = vector_of({1, 3, 4});
    const MatrixHandle z = mat({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    // This curve is valid, so the errors of the value calls below come from the kind alone.
    const Interp1D curve(x, y, false, 0);
    const struct {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { Interp1D(x, y, false, 4); }, "invalid 1D interpolation type, Utility.hpp:129"},
        {[&] { Interp1D(x, y, true, -1); }, "invalid 1D interpolation type, Utility.hpp:129"},
        {[&] { curve.value(0.5, 3); }, "invalid interpolation value type, Utility.hpp:157"},
        {[&] { curve.value(0.5, -1); }, "invalid interpolation value type, Utility.hpp:157"},
        // the kind is examined after the clamp, and before any GSL range check
        {[&] { curve.value(-5.0, 3); }, "invalid interpolation value type, Utility.hpp:157"},
        {[&] { curve.value(x, 3); }, "invalid interpolation value type, Utility.hpp:157"},
        {[&] { Interp2D(x, x, z, false, 2); }, "invalid 2D interpolation type, Utility.hpp:193"},
        {[&] { Interp2D(x, x, z, true, -1); }, "invalid 2D interpolation type, Utility.hpp:193"},
    };
    // The full text is compared, including the position at its end, so a changed message fails
    // here.
    for (const auto& c : cases)
        EXPECT_EQ(error_text(c.call), c.text);
}

TEST_F(InterpTest, EveryTypeReproducesLinearData) {
    // f(x) = 2x - 1 on uneven knots: every type is exact for a straight line, derivatives included
    const VectorHandle x = vector_of({0, 0.5, 2, 3, 4.5});
    // Five knots are the fewest that GSL accepts for Akima, the most demanding of the four types.
    const VectorHandle y = vector_of({-1, 0, 3, 5, 8});
    for (int type = 0; type < 4; ++type) {
        const Interp1D curve(x, y, false, type);
        // A step of 0.125 is exact in binary, so t reaches 4.5 exactly and never passes it, which
        // would be an error on an unclamped curve.
        for (double t = 0; t <= 4.5; t += 0.125) {
            EXPECT_NEAR(curve.value(t, 0), 2 * t - 1, 1e-13) << "type " << type << " t " << t;
            EXPECT_NEAR(curve.value(t, 1), 2, 1e-12) << "type " << type << " t " << t;
            // Higher derivatives divide by more powers of the knot spacing and magnify rounding,
            // so the tolerance grows from 1e-13 to 1e-11.
            EXPECT_NEAR(curve.value(t, 2), 0, 1e-11) << "type " << type << " t " << t;
        }
    }
}

TEST_F(InterpTest, TypesKeepTheirOwnCharacter) {
    // a step 0, 0, 0, 1, 1, 1 tells the types apart
    const VectorHandle x = vector_of({0, 1, 2, 3, 4, 5});
    const VectorHandle y = vector_of({0, 0, 0, 1, 1, 1});
    // The type codes are 0 for linear, 1 for cubic, 2 for Akima and 3 for Steffen.
    const Interp1D linear(x, y, false, 0), cubic(x, y, false, 1), akima(x, y, false, 2), steffen(x, y, false, 3);
    for (const Interp1D* c : {&linear, &cubic, &akima, &steffen})
        for (size_t i = 0; i < x.size(); ++i)
            EXPECT_DOUBLE_EQ(c->value(x[i], 0), y[i]);
    // The jump from 0 to 1 lies between the knots 2 and 3, so a straight line is at one half in
    // the middle.
    EXPECT_DOUBLE_EQ(linear.value(2.5, 0), 0.5);
    // natural cubic: zero curvature at both ends, overshoot inside the flat runs
    EXPECT_NEAR(cubic.value(0, 2), 0, 1e-14);
    EXPECT_NEAR(cubic.value(5, 2), 0, 1e-14);
    // The point 1.5 lies between knots whose values are both 0; a value clearly below 0 shows the
    // overshoot.
    EXPECT_LT(cubic.value(1.5, 0), -1e-3);
    // Akima stays flat on three equal values in a row
    EXPECT_DOUBLE_EQ(akima.value(1.5, 0), 0);
    // Steffen is monotone: never outside [0, 1], never decreasing
    double previous = 0;
    // Adding 0.05 repeatedly accumulates rounding, but the loop condition keeps t within the
    // knots.
    for (double t = 0; t <= 5; t += 0.05) {
        const double v = steffen.value(t, 0);
        // The slack of 1e-15 admits rounding where the curve is flat.
        EXPECT_GE(v, previous - 1e-15);
        EXPECT_LE(v, 1 + 1e-15);
        previous = v;
    }
}

TEST_F(InterpTest, CubicSplineFollowsSmoothFunction) {
    // 41 knots of sin on [0, pi]: natural end conditions match sin'' = 0 at both ends
    const size_t n = 41;
    // The knots are pi / 40 apart, about 0.079.
    VectorHandle x = make_vector(n), y = make_vector(n);
    for (size_t i = 0; i < n; ++i) {
        x[i] = M_PI * i / (n - 1);
        y[i] = std::sin(x[i]);
    }
    const Interp1D curve(x, y, false, 1);
    for (double t = 0.01; t < M_PI; t += 0.1) {
        // The error of a cubic spline falls with the fourth power of the spacing for values, the
        // third for slopes and the second for curvature, hence the widening tolerances.
        EXPECT_NEAR(curve.value(t, 0), std::sin(t), 1e-6) << t;
        EXPECT_NEAR(curve.value(t, 1), std::cos(t), 1e-4) << t;
        EXPECT_NEAR(curve.value(t, 2), -std::sin(t), 1e-2) << t;
    }
}

TEST_F(InterpTest, ClampExtendsFlatAndUnclampedFails) {
    const VectorHandle x = vector_of({0, 1});
    const VectorHandle y = vector_of({1, 3});
    // The curve is the line from 1 to 3 on [0, 1], with slope 2.
    const Interp1D clamped(x, y, true, 0);
    EXPECT_DOUBLE_EQ(clamped.value(-5, 0), 1);
    EXPECT_DOUBLE_EQ(clamped.value(0.5, 0), 2);
    EXPECT_DOUBLE_EQ(clamped.value(7, 0), 3);
    // The clamp moves the point to x = 1 before the derivative is taken, so the result is the
    // slope of the last segment and not the zero slope of a flat extension.
    EXPECT_DOUBLE_EQ(clamped.value(7, 1), 2);

    const Interp1D free(x, y, false, 0);
    // The prefix shows that the error came from GSL; only a fragment of its own message is
    // required.
    EXPECT_THAT(error_text([&] { free.value(-5, 0); }), AllOf(StartsWith("gsl: "), HasSubstr("interpolation error")));
    EXPECT_THAT(error_text([&] { free.value(1.5, 1); }), HasSubstr("interpolation error"));
}

TEST_F(InterpTest, VectorFormMatchesPointForm) {
    // cubic: the point form per element; linear value: its own pass over the knots, which must
    // give GSL's values, on knots, between them in both directions and clamped beyond them
    const VectorHandle xs = vector_of({-1, 0.3, 1.7, 2, 3.9, 9, 0.01, 4, 0, 2.2, 0.99});
    // Type 1 and type 0 are both tested with all three kinds, so the linear derivatives are
    // compared as well as the linear values.
    for (int type : {1, 0}) {
        const Interp1D curve(vector_of({0, 1, 2, 4}), vector_of({0.1, 1.3, 4, 16.7}), true, type);
        for (int kind = 0; kind < 3; ++kind) {
            const VectorHandle vs = curve.value(xs, kind);
            // The loop below indexes vs by the size of xs, so a wrong length has to stop the test.
            ASSERT_EQ(vs.size(), xs.size());
            for (size_t i = 0; i < xs.size(); ++i) {
                const double point = curve.value(xs[i], kind);
                // The tolerance is relative: where the point form gives 0, as for the second
                // derivative of the linear curve, the vector form must give exactly 0.
                EXPECT_NEAR(vs[i], point, 1e-13 * std::fabs(point)) << type << "," << kind << "," << xs[i];
            }
        }
    }
    const Interp1D unclamped(vector_of({0, 1, 2}), vector_of({1, 3, 4}), false, 0);
    // One point beyond the last knot fails the whole call, although 0.5 is inside.
    EXPECT_THAT(error_text([&] { unclamped.value(vector_of({0.5, 2.5}), 0); }), HasSubstr("interpolation error"));
}

TEST_F(InterpTest, CurveFromTableColumns) {
    // columns of a row-major table are strided views: times in column 0, weights in column 2
    const MatrixHandle table = mat({{0.5, 9, 0.2}, {1.0, 9, 0.4}, {2.0, 9, 0.1}});
    // The type is left out, and the values below show that the default is linear: at 0.75, halfway
    // from 0.2 to 0.4, the curve gives 0.3. The 9s in the unused column would show up if the
    // stride were ignored.
    const auto curve = std::make_shared<Interp1D>(table.column(0), table.column(2), true);
    EXPECT_DOUBLE_EQ(curve->value(0.0, 0), 0.2);
    EXPECT_DOUBLE_EQ(curve->value(0.75, 0), 0.3);
    EXPECT_DOUBLE_EQ(curve->value(1.5, 0), 0.25);
    EXPECT_DOUBLE_EQ(curve->value(5.0, 0), 0.1);
}

TEST_F(InterpTest, BadKnotsReachTheGslHandler) {
    // two knots are too few for a cubic spline; knots must strictly increase
    EXPECT_THAT(error_text([] { Interp1D(vector_of({0, 1}), vector_of({0, 1}), false, 1); }),
                AllOf(StartsWith("gsl: "), HasSubstr("insufficient number of points for interpolation type")));
    // The repeated knot 1 breaks the strict order even though the values keep rising.
    EXPECT_THAT(error_text([] { Interp1D(vector_of({0, 1, 1}), vector_of({0, 1, 2}), false, 0); }),
                HasSubstr("x values must be strictly increasing"));
    const MatrixHandle z = mat({{1, 2}, {3, 4}});
    // A single x knot spans no cell, so the surface is refused.
    EXPECT_THAT(error_text([&] { Interp2D(vector_of({0}), vector_of({0, 1}), z, false, 0); }),
                HasSubstr("insufficient number of points for interpolation type"));
    // Here x is in order and y decreases, so the message has to name y.
    EXPECT_THAT(error_text([&] { Interp2D(vector_of({0, 1}), vector_of({1, 0}), z, false, 0); }),
                HasSubstr("y values must be strictly increasing"));
}

TEST_F(InterpTest, CloneSharesDataWithOwnAccelerators) {
    const VectorHandle x = vector_of({0, 1, 2, 3, 4});
    const auto curve = std::make_shared<Interp1D>(x, vector_of({1, 0, 2, 1, 3}), true, 3);
    // The curve's clone is used through a pointer, while the surface's clone below is an object
    // held by value.
    const auto copy = curve->clone();
    const Interp2D surface(x, vector_of({0, 1, 1.5, 2}),
                           mat({{1, 2, 3, 0}, {2, 1, 0, 1}, {5, 4, 1, 2}, {0, 0, 1, 1}, {2, 3, 1, 4}}), true, 1);
    const Interp2D surface_copy = surface.clone();
    // interleaved sweeps in opposite directions: each object's interval cache is its own
    for (int k = 0; k <= 100; ++k) {
        // The sweeps run from -0.5 to 4.5 and back, past the knots 0 to 4 at both ends, so clamped
        // lookups are included.
        const double up = -0.5 + 0.05 * k, down = 4.5 - 0.05 * k;
        EXPECT_EQ(copy->value(up, 0), curve->value(up, 0));
        // The evaluation order is swapped between the checks, so neither object always goes first.
        // Equality is exact because both use the same data and formula.
        EXPECT_EQ(curve->value(down, 1), copy->value(down, 1));
        EXPECT_EQ(surface_copy.value(up, 0.02 * k), surface.value(up, 0.02 * k));
        EXPECT_EQ(surface.value(down, 2 - 0.02 * k), surface_copy.value(down, 2 - 0.02 * k));
    }
}

TEST_F(InterpTest, BilinearSurface) {
    // z(i, j) at (x_i, y_j) on a 2 x 3 grid; unequal entries catch a transposed layout
    const VectorHandle x = vector_of({1, 2});
    const VectorHandle y = vector_of({10, 20, 40});
    const MatrixHandle z = mat({{1, 2, 7}, {3, 5, 11}});
    const Interp2D s(x, y, z, false, 0);
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 3; ++j)
            EXPECT_EQ(s.value(x[i], y[j]), at(z, i, j)) << i << "," << j;
    // The point is the centre of the first cell, where all four corners weigh the same: 11 / 4 =
    // 2.75.
    EXPECT_DOUBLE_EQ(s.value(1.5, 15), (1 + 2 + 3 + 5) / 4.0);
    EXPECT_DOUBLE_EQ(s.value(1.5, 30), (2 + 7 + 5 + 11) / 4.0);
    // Each call leaves the knots in one direction only, so the message must name the matching
    // axis.
    EXPECT_THAT(error_text([&] { s.value(0.5, 15); }), HasSubstr("interpolation x value out of range"));
    EXPECT_THAT(error_text([&] { s.value(1.5, 41); }), HasSubstr("interpolation y value out of range"));

    const Interp2D clamped(x, y, z, true, 0);
    // The point (-3, 100) moves to the corner (1, 40), whose value is 7.
    EXPECT_EQ(clamped.value(-3, 100), at(z, 0, 2));
    EXPECT_EQ(clamped.value(9, 0), at(z, 1, 0));
    // The axes are clamped separately: y moves to 10 while x is still interpolated halfway between
    // 1 and 3.
    EXPECT_DOUBLE_EQ(clamped.value(1.5, -1), (1 + 3) / 2.0);
}

TEST_F(InterpTest, SurfaceTypesReproduceTheirData) {
    // g = 1 + 2x - y + 0.5xy is bilinear: the bilinear type is exact everywhere, bicubic at the knots
    const auto g = [](double u, double v) { return 1 + 2 * u - v + 0.5 * u * v; };
    // Four knots in each direction are the fewest GSL accepts for a bicubic surface.
    const VectorHandle x = vector_of({0, 0.5, 1.5, 3});
    const VectorHandle y = vector_of({-1, 0, 2, 2.5, 4});
    MatrixHandle z = make_matrix(x.size(), y.size());
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t j = 0; j < y.size(); ++j)
            z.matrix->data[i * z.matrix->tda + j] = g(x[i], y[j]);
    const Interp2D bilinear(x, y, z, false, 0), bicubic(x, y, z, false, 1);
    // Quarter steps are exact in binary, so both loops reach the last knot without passing it.
    for (double u = 0; u <= 3; u += 0.25)
        for (double v = -1; v <= 4; v += 0.25)
            EXPECT_NEAR(bilinear.value(u, v), g(u, v), 1e-13) << u << "," << v;
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t j = 0; j < y.size(); ++j)
            EXPECT_NEAR(bicubic.value(x[i], y[j]), g(x[i], y[j]), 1e-13);

    // The points are unsorted and differ in number, so swapped axes would show in the size of the
    // grid.
    const VectorHandle xs = vector_of({0.1, 2.9, 1.0});
    const VectorHandle ys = vector_of({3.3, -0.5});
    const MatrixHandle grid = bicubic.value(xs, ys);
    ASSERT_EQ(grid.matrix->size1, 3u);
    ASSERT_EQ(grid.matrix->size2, 2u);
    for (size_t i = 0; i < xs.size(); ++i) {
        // The mixed form with one x and several y must give the matching row of the grid, and both
        // must equal the point form exactly.
        const VectorHandle row = bicubic.value(xs[i], ys);
        for (size_t j = 0; j < ys.size(); ++j) {
            EXPECT_EQ(at(grid, i, j), bicubic.value(xs[i], ys[j]));
            EXPECT_EQ(row[j], at(grid, i, j));
        }
    }
}

TEST_F(InterpTest, BilinearGridFormMatchesPointForm) {
    // Irregular knots and rough values; the points run in both directions, sit on knots and
    // at both ends, and (clamped) far outside, so that every cell and the accelerators' misses
    // are exercised. The point form is GSL's own evaluation.
    const VectorHandle x = vector_of({0, 0.013, 0.02, 0.4, 0.41, 1, 2.5});
    const VectorHandle y = vector_of({-2, -1.1, -0.3, -0.29, 0, 0.05, 0.7, 1.9});
    // The offset of 1.5 keeps the knot values between 0.5 and 2.5, so the relative tolerance below
    // never shrinks to zero.
    MatrixHandle z = make_matrix(x.size(), y.size());
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t j = 0; j < y.size(); ++j)
            z.matrix->data[i * z.matrix->tda + j] = std::sin(7.0 * double(i) + 3.0 * double(j * j)) + 1.5;
    const VectorHandle xs = vector_of({-1, 0, 0.01, 0.013, 0.3, 2.5, 0.405, 3, 1.7, 0.0001});
    const VectorHandle ys = vector_of({1.9, -2, -5, 0.02, -0.295, 0.7, 4, -1.1, 0.3, -0.31, 0});
    // The points -1 and 3 in xs and -5 and 4 in ys lie outside the knots, so this comparison needs
    // the clamp.
    const Interp2D clamped(x, y, z, true, 0);
    const MatrixHandle grid = clamped.value(xs, ys);
    for (size_t i = 0; i < xs.size(); ++i)
        for (size_t j = 0; j < ys.size(); ++j) {
            const double point = clamped.value(xs[i], ys[j]);
            EXPECT_NEAR(at(grid, i, j), point, 1e-13 * std::fabs(point)) << xs[i] << "," << ys[j];
        }

    // Unclamped, a point outside the knots is still GSL's range error; inside, the same values.
    const Interp2D plain(x, y, z, false, 0);
    // Points of both axes are out of range here, and the error reported is the one for x.
    EXPECT_THAT(error_text([&] { plain.value(xs, ys); }), HasSubstr("interpolation x value out of range"));
    // The end knots 0, 2.5, -2 and 1.9 are included because they still count as inside.
    const VectorHandle inside_x = vector_of({2.5, 0, 0.2}), inside_y = vector_of({0.7, -2, 1.9, 0.01});
    const MatrixHandle inside = plain.value(inside_x, inside_y);
    for (size_t i = 0; i < inside_x.size(); ++i)
        for (size_t j = 0; j < inside_y.size(); ++j) {
            // The clamp leaves points inside the knots where they are, so the clamped surface can
            // serve as the reference for the unclamped one.
            const double point = clamped.value(inside_x[i], inside_y[j]);
            EXPECT_NEAR(at(inside, i, j), point, 1e-13 * std::fabs(point));
        }
}

TEST_F(InterpTest, CurveReaders) {
    const VectorHandle t = vector_of({0, 1, 5});
    // The curve stores logarithms of discount factors, and discount_factor applies the exponential
    // after interpolating.
    const auto flat = std::make_shared<Interp1D>(t, vector_of({std::log(0.9), std::log(0.9), std::log(0.9)}), false, 0);
    EXPECT_DOUBLE_EQ(discount_factor(flat, 2.5), 0.9);
    // From (1, -0.03) to (5, -0.15) the slope is -0.12 / 4 = -0.03. curve_derivative returns it
    // with the opposite sign, as 0.03.
    const auto sloped = std::make_shared<Interp1D>(t, vector_of({0, -0.03, -0.15}), false, 0);
    EXPECT_NEAR(curve_derivative(sloped, 2.0, std::ldexp(1.0, -13)), 0.03, 1e-12);
    // At 2 the curve is a quarter of the way from -0.03 to -0.15, which is -0.06.
    EXPECT_NEAR(discount_factor(sloped, 2.0), std::exp(-0.06), 1e-15);
}

TEST_F(InterpTest, PiecewiseConstantSteps) {
    // A step includes its right end: t = 1 still gives 0.1 and anything later gives 0.2, also
    // beyond the last knot.
    const PiecewiseConstant steps{vector_of({1, 2}), vector_of({0.1, 0.2})};
    const struct {
        double t, expected;
    } cases[] = {{0.5, 0.1}, {1, 0.1}, {1.5, 0.2}, {2, 0.2}, {3, 0.2}};
    for (const auto& c : cases)
        EXPECT_EQ(steps.value(c.t), c.expected) << c.t;
    const VectorHandle all = steps.value(vector_of({0.5, 1.5, 3}));
    EXPECT_EQ(all[0], 0.1);
    EXPECT_EQ(all[2], 0.2);
    // A single value with two knots holds for every t tried, before, on and after the knots.
    const PiecewiseConstant constant{vector_of({1, 2}), vector_of({0.7})};
    for (const auto& c : cases)
        EXPECT_EQ(constant.value(c.t), 0.7);
}
