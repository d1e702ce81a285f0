/*
 * Checks that lazy vector expressions, built from arithmetic, exp and the band functions, give the
 * values of the same rules written out per index. An expression is evaluated by constructing a
 * VectorHandle, by assigning to a handle or a view, by copy_expr, through iterators or element by
 * element, and these routes have to agree exactly. The band functions see a vector of 3 m elements
 * as three consecutive bands of m, the middle one being the diagonal. The later tests settle
 * storage: when a target is written in place, when it rebinds to new storage, and whose size
 * decides how many elements are written.
 */
#include <Ostrel/Utility.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include "common/helpers.hpp"

namespace {

using namespace Ostrel;

VectorHandle filled(std::size_t n, double value) {
    VectorHandle v = make_vector(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = value;
    return v;
}

// Reads size() consecutive doubles from data and applies no stride. An expression passed here is
// first converted to a VectorHandle, so values(x + y) also exercises evaluation by construction.
std::vector<double> values(const VectorHandle& v) { return std::vector<double>(v.data, v.data + v.size()); }

TEST(Expr, BandNodes) {
    const VectorHandle ones = filled(9, 1.0);
    // Nine elements make m = 3, and element i is multiplied by the second argument at i % 3.
    EXPECT_EQ(values(band_repeat(ones, vector_of({1, 2, 3}))), (std::vector<double>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
    // first and last elements extrapolate: 2 * 1 - 2 and 2 * 4 - 2
    EXPECT_EQ(values(band_shift(ones, vector_of({1, 2, 4}))), (std::vector<double>{0, 1, 2, 1, 2, 4, 2, 4, 6}));
    // Only the middle band, indices 3 to 5 of 9, receives the added constant.
    EXPECT_EQ(values(add_to_diagonal(filled(9, 0.0), 5)), (std::vector<double>{0, 0, 0, 5, 5, 5, 0, 0, 0}));
}

TEST(Expr, ElementKinds) {
    const VectorHandle x = vector_of({1, 2, 3});
    const VectorHandle y = vector_of({4, 5, 6, 7});
    // The result has the length of x, so the fourth element of y has no partner and its 7 enters
    // no sum.
    EXPECT_EQ(values(x + y), (std::vector<double>{5, 7, 9}));
    EXPECT_EQ(values(x - y), (std::vector<double>{-3, -3, -3}));
    EXPECT_EQ(values(x * y), (std::vector<double>{4, 10, 18}));
    EXPECT_EQ(values(x * 2.0), (std::vector<double>{2, 4, 6}));
    EXPECT_EQ(values(0.5 * x), (std::vector<double>{0.5, 1, 1.5}));
    EXPECT_EQ(values(x / 4.0), (std::vector<double>{0.25, 0.5, 0.75}));
    const VectorHandle e = exp(x * 0.5);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(e[i], std::exp(0.5 * x[i]));
    EXPECT_EQ(exp(0.0), 1.0);  // exp of a double still resolves inside namespace Ostrel
}

TEST(Expr, SizeIsTheFirstOperands) {
    const VectorHandle a = vector_of({1, 2});
    const VectorHandle b = vector_of({1, 2, 3, 4, 5});
    // Each operand pair is deliberately unequal in length. In 2.0 * a * b the scalar comes first,
    // and the size is still taken from a, the first vector.
    EXPECT_EQ((a + b).size(), 2u);
    EXPECT_EQ((2.0 * a * b).size(), 2u);
    EXPECT_EQ(exp(a / 2.0).size(), 2u);
    EXPECT_EQ(band_repeat(filled(9, 1.0), b).size(), 9u);
    // Five is not a multiple of three, and the node still reports the size of its vector operand.
    EXPECT_EQ(add_to_diagonal(b, 1.0).size(), 5u);
}

// band_shift and band_repeat against the three-band rule written row by row
TEST(Expr, BandNodesFollowTheRowLayout) {
    // With m = 5, e becomes 2, 3, 6, 11, 18. The missing neighbour below the first row is then 2 *
    // 2 - 3 = 1 and the one above the last row is 2 * 18 - 11 = 25.
    const std::size_t m = 5;
    VectorHandle x = make_vector(3 * m);
    VectorHandle e = make_vector(m);
    for (std::size_t i = 0; i < 3 * m; ++i) x[i] = 1.0 + 0.1 * double(i);
    for (std::size_t j = 0; j < m; ++j) e[j] = double(j * j) + 2.0;
    const VectorHandle shifted = band_shift(x, e);
    const VectorHandle repeated = band_repeat(x, e * 2.0);
    // Band nodes nest inside ordinary arithmetic, which in turn sits inside add_to_diagonal. The
    // 0.25 must reach only the elements with b == 1 in the loop below.
    const VectorHandle diag = add_to_diagonal(band_repeat(x, e) - x * 3.0, 0.25);
    for (std::size_t j = 0; j < m; ++j) {
        const double below = j == 0 ? 2 * e[0] - e[1] : e[j - 1];
        const double above = j + 1 == m ? 2 * e[m - 1] - e[m - 2] : e[j + 1];
        EXPECT_DOUBLE_EQ(shifted[j], x[j] * below) << j;
        EXPECT_DOUBLE_EQ(shifted[m + j], x[m + j] * e[j]) << j;
        EXPECT_DOUBLE_EQ(shifted[2 * m + j], x[2 * m + j] * above) << j;
        for (std::size_t b = 0; b < 3; ++b) {
            const std::size_t i = b * m + j;
            EXPECT_DOUBLE_EQ(repeated[i], x[i] * e[j] * 2.0);
            EXPECT_DOUBLE_EQ(diag[i], x[i] * e[j] - x[i] * 3.0 + (b == 1 ? 0.25 : 0.0));
        }
    }
}

// The fast band evaluation must give exactly the values of the element functions, also
// through the iterators, into strided targets and for sizes that are not 3 m.
template <class Shape>
void expect_paths_agree(Shape shape) {
    // The sizes 6, 9 and 30 split into three equal bands, while 10 and 11 leave remainders of one
    // and two elements.
    for (std::size_t n : {6u, 9u, 10u, 11u, 30u}) {
        VectorHandle x = make_vector(n);
        VectorHandle e = make_vector(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = std::sin(double(i) + 1.0);
            e[i] = std::cos(0.3 * double(i));
        }
        // auto keeps the node unevaluated, so each route below computes the elements again from x
        // and e.
        const auto expr = shape(x, e);
        // The count comes from the expression because a shape may shorten its input: with n = 11
        // the shape that slices to 3 m elements has size 9.
        const std::size_t k = expr.size();
        std::vector<double> by_index(k);
        for (std::size_t i = 0; i < k; ++i) by_index[i] = expr[i];
        // Vector equality compares doubles without a tolerance, so the routes may not differ even
        // in the last bit.
        EXPECT_EQ(values(expr), by_index) << n;
        std::vector<double> by_iterator(k);
        std::copy(expr.begin(), expr.end(), by_iterator.begin());
        EXPECT_EQ(by_iterator, by_index) << n;
        VectorHandle target = make_vector(k);
        copy_expr(expr, target);
        EXPECT_EQ(values(target), by_index) << n;
        MatrixHandle m = make_matrix(k, 2);
        // Consecutive elements of a column lie one matrix row apart, which makes this the strided
        // target.
        m.column(1) = expr;
        for (std::size_t i = 0; i < k; ++i) EXPECT_EQ(m(i, 1), by_index[i]);
    }
}

TEST(Expr, EvaluationPathsAgreeWithElementFunctions) {
    expect_paths_agree([](const VectorHandle& x, const VectorHandle& e) {
        return add_to_diagonal(band_repeat(x, e * 1.5) - x * 0.5, -2.0);
    });
    expect_paths_agree([](const VectorHandle& x, const VectorHandle& e) { return x * 2.0 + band_repeat(x, e); });
    // band_shift needs a size of 3 m: the grid of the second argument is cut to m
    expect_paths_agree([](const VectorHandle& x, const VectorHandle& e) {
        // Integer division drops the remainder, so n = 10 and n = 11 both give m = 3 and a slice
        // of nine elements.
        const std::size_t m = x.size() / 3;
        return add_to_diagonal(band_shift(slice(x, 0, int(3 * m)), e * 1.5) + x * 0.5, -2.0);
    });
}

// Every expression shape the market and model code writes, evaluated by construction, by
// assignment in place and by copy_expr, against the element rules written out per index.
class ExprShapes : public ::testing::Test {
protected:
    static constexpr std::size_t m = 4;
    static constexpr std::size_t n = 3 * m;
    // Each has n elements and serves either as a full set of coefficients or, as a second argument
    // of a band function, as a grid function of which only the first m elements are read.
    VectorHandle x = make_vector(n), y = make_vector(n), z = make_vector(n), w = make_vector(n);
    MatrixHandle grid = make_matrix(m, 3);
    // The views point into grid, which therefore has to be declared before them, since members are
    // initialised in declaration order.
    VectorView u = grid.column(0), v = grid.column(2);  // grid functions, stride 3
    // The scalars all differ, so a node that picked up the wrong one would change the result.
    const double k = 1.25, k2 = -0.5, k3 = 3.0, c = 0.75, d = 0.1;

    void SetUp() override {
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = 0.5 + 0.1 * double(i);
            y[i] = std::sin(double(i));
            z[i] = 1.0 / (1.0 + double(i));
            w[i] = std::cos(0.7 * double(i));
        }
        for (std::size_t j = 0; j < m; ++j) {
            u[j] = 1.0 + double(j * j);
            // The column between u and v is never an operand. Its 99 stands out in the result if a
            // view is read with the wrong stride.
            grid(j, 1) = 99.0;
            v[j] = 2.0 - 0.3 * double(j);
        }
    }

    // Position within the band: for m = 4, coefficient 9 is in the last band at row 1.
    static std::size_t row(std::size_t i) { return i % m; }
    static bool diagonal(std::size_t i) { return i >= m && i < 2 * m; }
    // the grid function g at the node that coefficient i acts on, extrapolated at both ends
    template <class G>
    static double acted(std::size_t i, G g) {
        // The general formula fails at both ends: i = 0 would give 0 + 0 - 1, which wraps because
        // the type is unsigned, and i = 11 would give 2 + 3 - 1 = 4, one past the last node.
        if (i == 0) return 2 * g(0) - g(1);
        if (i + 1 == n) return 2 * g(m - 1) - g(m - 2);
        // The band number i / m moves the node by -1, 0 or +1 from the row. With m = 4, i = 1
        // reads node 0, i = 5 reads node 1 and i = 10 reads node 3.
        return g(i / m + i % m - 1);
    }

    // Evaluates e by each route and compares it with reference, a callable that returns the
    // expected value for one index. The shape text only labels failures.
    template <class E, class R>
    void check(const char* shape, const E& e, R reference) {
        SCOPED_TRACE(shape);
        // A wrong size has to end the check here, because the loop below indexes n elements of
        // each result.
        ASSERT_EQ(e.size(), n);
        const VectorHandle built = e;
        VectorHandle target = make_vector(n);
        // The address is taken before the assignment: a target of matching size must be
        // overwritten in place and not given new storage.
        const double* storage = target.data;
        target = e;
        EXPECT_EQ(target.data, storage);
        VectorHandle copied = make_vector(n);
        copy_expr(e, copied);
        for (std::size_t i = 0; i < n; ++i) {
            const double expected = reference(i);
            // The hand-written rule may round differently, so it gets the few units in the last
            // place that EXPECT_DOUBLE_EQ allows. The routes are compared with each other exactly.
            EXPECT_DOUBLE_EQ(built[i], expected) << i;
            EXPECT_EQ(target[i], built[i]) << i;
            EXPECT_EQ(copied[i], built[i]) << i;
            EXPECT_EQ(e[i], built[i]) << i;
        }
    }
};

TEST_F(ExprShapes, OfTheSystem) {
    // z k has 12 elements, but the bands come from the size of x, so only its first four are used.
    check("band_repeat(x, z k) - w k2", band_repeat(x, z * k) - w * k2,
          [&](std::size_t i) { return x[i] * (z[row(i)] * k) - w[i] * k2; });
    check("exp(x) k", exp(x) * k, [&](std::size_t i) { return std::exp(x[i]) * k; });
    check("x / k", x / k, [&](std::size_t i) { return x[i] / k; });
    check("x - y", x - y, [&](std::size_t i) { return x[i] - y[i]; });
    check("x + y", x + y, [&](std::size_t i) { return x[i] + y[i]; });
    check("x k", x * k, [&](std::size_t i) { return x[i] * k; });
    check("x + z k", x + z * k, [&](std::size_t i) { return x[i] + z[i] * k; });
    check("x + add_to_diagonal(z k, c)", x + add_to_diagonal(z * k, c),
          [&](std::size_t i) { return x[i] + (z[i] * k + (diagonal(i) ? c : 0.0)); });
    // u and v are strided views, so this covers leaves of different strides inside one band node.
    check("x + band_repeat(z, u k (v k2) k3)", x + band_repeat(z, u * k * (v * k2) * k3),
          [&](std::size_t i) { return x[i] + z[i] * (u[row(i)] * k * (v[row(i)] * k2) * k3); });
    check("add_to_diagonal(band_repeat(x, z k) - w k2, c)", add_to_diagonal(band_repeat(x, z * k) - w * k2, c),
          [&](std::size_t i) { return x[i] * (z[row(i)] * k) - w[i] * k2 + (diagonal(i) ? c : 0.0); });
    // The extrapolation applies to the values of the inner expression d * z, which is why acted
    // receives a lambda and not the plain vector.
    check("add_to_diagonal(band_shift(w, d z) + x k, c)", add_to_diagonal(band_shift(w, d * z) + x * k, c),
          [&](std::size_t i) {
              return w[i] * acted(i, [&](std::size_t j) { return d * z[j]; }) + x[i] * k + (diagonal(i) ? c : 0.0);
          });
    check("add_to_diagonal(x k, c)", add_to_diagonal(x * k, c),
          [&](std::size_t i) { return x[i] * k + (diagonal(i) ? c : 0.0); });
    check("add_to_diagonal(x + z k, c)", add_to_diagonal(x + z * k, c),
          [&](std::size_t i) { return x[i] + z[i] * k + (diagonal(i) ? c : 0.0); });
    check("add_to_diagonal(x, c)", add_to_diagonal(x, c), [&](std::size_t i) { return x[i] + (diagonal(i) ? c : 0.0); });
    // z starts 1, 1/2, 1/3, 1/4, so the first coefficient is scaled by 2 - 1/2 = 1.5 and the last
    // by 1/2 - 1/3 = 1/6.
    check("band_shift(x, z)", band_shift(x, z), [&](std::size_t i) { return x[i] * acted(i, [&](std::size_t j) { return z[j]; }); });
    check("band_repeat(x, u v / k)", band_repeat(x, u * v / k),
          [&](std::size_t i) { return x[i] * (u[row(i)] * v[row(i)] / k); });
    // The product is formed before it is extrapolated. At the lower end u v is 2 and then 3.4,
    // giving (4 - 3.4) * 1.25 = 0.75, whereas extrapolating u alone would give 2 - 2 = 0 and lose
    // the term.
    check("band_shift(x, u v k)", band_shift(x, u * v * k),
          [&](std::size_t i) { return x[i] * acted(i, [&](std::size_t j) { return u[j] * v[j] * k; }); });
    check("band_repeat(x, u k)", band_repeat(x, u * k), [&](std::size_t i) { return x[i] * (u[row(i)] * k); });
    check("band_repeat(x, u)", band_repeat(x, u), [&](std::size_t i) { return x[i] * u[row(i)]; });
    check("exp(k x)", exp(k * x), [&](std::size_t i) { return std::exp(k * x[i]); });
    // The k1 in the label is the member k.
    check("band_shift(x, u v k1 / k2)", band_shift(x, u * v * k / k2),
          [&](std::size_t i) { return x[i] * acted(i, [&](std::size_t j) { return u[j] * v[j] * k / k2; }); });
    check("band_shift(x, u v / k)", band_shift(x, u * v / k),
          [&](std::size_t i) { return x[i] * acted(i, [&](std::size_t j) { return u[j] * v[j] / k; }); });
    check("add_to_diagonal(band_repeat(x, u k1 (v k2) / k3), c)", add_to_diagonal(band_repeat(x, u * k * (v * k2) / k3), c),
          [&](std::size_t i) { return x[i] * (u[row(i)] * k * (v[row(i)] * k2) / k3) + (diagonal(i) ? c : 0.0); });
    check("add_to_diagonal(band_repeat(x, u v / k), c)", add_to_diagonal(band_repeat(x, u * v / k), c),
          [&](std::size_t i) { return x[i] * (u[row(i)] * v[row(i)] / k) + (diagonal(i) ? c : 0.0); });
    check("add_to_diagonal(band_repeat(x, u v k), c)", add_to_diagonal(band_repeat(x, u * v * k), c),
          [&](std::size_t i) { return x[i] * (u[row(i)] * v[row(i)] * k) + (diagonal(i) ? c : 0.0); });
    check("band_shift(x, k u)", band_shift(x, k * u),
          [&](std::size_t i) { return x[i] * acted(i, [&](std::size_t j) { return k * u[j]; }); });
}

TEST_F(ExprShapes, ViewTargetsMapsAndDirectElements) {
    // u k into a view
    MatrixHandle table = make_matrix(2, m);
    // row(1) returns a temporary view, and assigning to it writes through to the matrix.
    table.row(1) = u * k;
    for (std::size_t j = 0; j < m; ++j) EXPECT_EQ(table(1, j), u[j] * k);

    // S f(S) with S = F exp(x[i])
    const double F = 1.1;
    // The function receives the evaluated element as a plain double, so using S twice does not
    // compute the exponential twice.
    const VectorHandle payoff = vector_map(exp(x) * F, [](double S) { return S * std::max(S - 1.5, 0.0); });
    for (std::size_t i = 0; i < n; ++i) {
        const double S = std::exp(x[i]) * F;
        EXPECT_DOUBLE_EQ(payoff[i], S * std::max(S - 1.5, 0.0));
    }

    // a new Vector filled through the element function of the node
    const auto coefficients = band_shift(w, d * z) + x * k;
    VectorHandle direct = make_vector(n);
    // Reading a stored node by index must give exactly what converting the whole node gives.
    for (std::size_t i = 0; i < n; ++i) direct[i] = coefficients[i];
    const VectorHandle evaluated = coefficients;
    EXPECT_EQ(values(direct), values(evaluated));
}

TEST(Expr, InPlaceAndAliasing) {
    VectorHandle t = vector_of({1, 2, 3});
    // Copying a handle shares the elements, so a write in place through t is visible through
    // other.
    VectorHandle other = t;
    const double* storage = t.data;
    // The sizes match, so the elements are overwritten where they are and both handles see 2, 4,
    // 6.
    t = t * 2.0;
    EXPECT_EQ(t.data, storage);
    EXPECT_EQ(values(other), (std::vector<double>{2, 4, 6}));

    const VectorHandle z = vector_of({1, 1, 1, 1});
    t = t + z * 0.5;  // the target as a leaf at index i
    EXPECT_EQ(values(other), (std::vector<double>{2.5, 4.5, 6.5}));

    t = z * 3.0;  // longer: t rebinds, the other holder keeps its values
    EXPECT_NE(t.data, storage);
    EXPECT_EQ(values(t), (std::vector<double>{3, 3, 3, 3}));
    EXPECT_EQ(values(other), (std::vector<double>{2.5, 4.5, 6.5}));

    // Growing from zero elements must work like any other change of size.
    VectorHandle empty = make_vector(0);
    empty = z + z;
    EXPECT_EQ(values(empty), (std::vector<double>{2, 2, 2, 2}));
}

TEST(Expr, AssignmentIntoViews) {
    VectorHandle storage = filled(9, 0.0);
    // Three elements with stride 4 cover the indices 0, 4 and 8 of the nine.
    VectorView strided(storage.data, 3, 4);
    // Multiplying by 1.0 makes the right side an expression, so this takes the route for
    // expressions and not the one for handles.
    strided = vector_of({1, 2, 3}) * 1.0;
    EXPECT_EQ(values(storage), (std::vector<double>{1, 0, 0, 0, 2, 0, 0, 0, 3}));

    // the view's own size is not consulted: a 2-element expression writes 2 elements
    VectorView head = slice(storage, 0);
    head = vector_of({7, 8}) * 1.0;
    EXPECT_EQ(values(storage), (std::vector<double>{7, 8, 0, 0, 2, 0, 0, 0, 3}));

    // view to view copies elements and leaves the view where it was
    MatrixHandle m = make_matrix(2, 3);
    gsl_matrix_set_all(m.gsl(), 0.0);
    // A named view shows whether an assignment copies elements or redirects the view; the last
    // check of this test compares its address with the start of the matrix.
    VectorView r = m.row(0);
    r = m.column(0);  // reads (0, 0), writes (0, 0) and (0, 1)
    m.row(1) = vector_of({4, 5, 6});
    // Both sides are views of the same matrix. Row 0 must receive the elements 4, 5, 6 of row 1.
    m.row(0) = m.row(1);
    EXPECT_EQ(std::vector<double>(m->data, m->data + 6), (std::vector<double>{4, 5, 6, 4, 5, 6}));
    EXPECT_EQ(r.data, m->data);
}

TEST(Expr, CompoundAssignment) {
    VectorHandle h = vector_of({1, 2});
    h += vector_of({10, 20, 30, 40, 50});  // only h's own two elements
    EXPECT_EQ(values(h), (std::vector<double>{11, 22}));
    const VectorHandle x = vector_of({1, 1});
    // The two elements go from 11, 22 to 9, 20, then 18, 40, then 4.5, 10, and adding x + x gives
    // 6.5, 12.
    h -= x * 2.0;
    h *= 2.0;
    h /= 4.0;
    h += (x + x);
    EXPECT_EQ(values(h), (std::vector<double>{6.5, 12}));

    VectorHandle storage = vector_of({1, 2, 3, 4, 5, 6});
    // odd covers the indices 1, 3, 5 and even the indices 0, 2, 4 of one storage, so source and
    // target interleave without sharing an element.
    VectorView odd(storage.data + 1, 3, 2);
    VectorView even(storage.data, 3, 2);
    // odd goes from 2, 4, 6 to 3, 7, 11 and then, with ten times even added, to 13, 37, 61. Only
    // afterwards is even negated.
    odd += even;
    odd += even * 10.0;
    even *= -1.0;
    // even has three elements but h has two, so only -1 and -3 are used: 6.5 - 2 and 12 - 6.
    h += even * 2.0;
    EXPECT_EQ(values(storage), (std::vector<double>{-1, 13, -3, 37, -5, 61}));
    EXPECT_EQ(values(h), (std::vector<double>{4.5, 6}));
}

TEST(Expr, VectorMap) {
    // The logarithm makes the mapped inputs 3 and 6, whose squares are 9 and 36.
    const VectorHandle x = vector_of({0.0, std::log(2.0)});
    const VectorHandle mapped = vector_map(exp(x) * 3.0, [](double s) { return s * s; });
    EXPECT_DOUBLE_EQ(mapped[0], 9.0);
    EXPECT_DOUBLE_EQ(mapped[1], 36.0);
    // The pointer type selects the double overload of std::sqrt, which could not be deduced from
    // the bare name.
    double (*square_root)(double) = std::sqrt;
    EXPECT_DOUBLE_EQ(vector_map(x * 0.0 + vector_of({4, 9}), square_root)[1], 3.0);

    int calls = 0;
    const VectorHandle none = vector_map(make_vector(0) * 2.0, [&](double s) { ++calls; return s; });
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(calls, 0);

    // the partly filled Vector is released (checked by the sanitizer build)
    EXPECT_THROW(vector_map(x * 1.0, [](double s) -> double {
                     if (s > 0.5) throw std::runtime_error("boom");
                     return s;
                 }),
                 std::runtime_error);
}

TEST(Expr, NodesAreTriviallyCopyableRecords) {
    VectorHandle x = filled(9, 1.0);
    VectorHandle u = filled(3, 1.0);
    auto shape = add_to_diagonal(band_repeat(x, slice(u, 0) * slice(u, 0) / 2.0), 1.0);
    // A trivially copyable type has a trivial destructor, so a node cannot release or keep alive
    // the vectors it reads. They have to outlive it.
    static_assert(std::is_trivially_copyable_v<decltype(shape)>);
    static_assert(std::is_trivially_copyable_v<decltype(x + x * 2.0 - exp(x))>);
    // decltype does not evaluate its operand, so no vector is made here.
    static_assert(std::is_trivially_copyable_v<decltype(band_shift(x, make_vector(3)))>);
    EXPECT_EQ(shape.size(), 9u);
}

}  // namespace
