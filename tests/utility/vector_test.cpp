/*
 * Exercises the vector and matrix handles, the views cut from them and the lazy expressions built
 * on them, mostly by comparing small hand-worked results. Handles share storage, while rows,
 * columns and slices are non-owning views that may be strided, so the cases mix both kinds to
 * catch code that assumes stride 1. The two local helpers carry most cases: one fills a matrix row
 * by row, the other copies a view or handle into a std::vector for comparison. The closing cases
 * solve linear systems and depend on which GSL error handler is installed at that moment.
 */
#include <Ostrel/Utility.hpp>

#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <gsl/gsl_blas.h>
#include <gtest/gtest.h>

#include "common/gsl_handler.hpp"
#include "common/helpers.hpp"

namespace {

using namespace Ostrel;

std::vector<double> values(const VectorView& v) {
    std::vector<double> out;
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(v[i]);
    return out;
}

std::vector<double> values(const VectorHandle& v) { return values(slice(v, 0)); }

// Fills the storage flat in row-major order, which works because tda equals cols here: in a 2 x 3
// matrix the sixth value (k = 5) lands at row 1, column 2. The list length is not checked, so it
// must not exceed rows * cols.
MatrixHandle mat(std::size_t rows, std::size_t cols, std::initializer_list<double> values) {
    MatrixHandle m = make_matrix(rows, cols);
    std::size_t k = 0;
    for (double x : values) m->data[k++] = x;
    return m;
}

TEST(Vector, LayoutIsTheGslOneAndGslWorksOnIt) {
    VectorHandle v = vector_of({1, 2, 3});
    EXPECT_EQ(v->stride, 1u);
    EXPECT_EQ(v->owner, 1);
    EXPECT_EQ(v->block, nullptr);
    EXPECT_EQ(v.data, v->data);
    EXPECT_EQ(gsl_vector_get(v.gsl(), 2), 3.0);

    // Length zero allocates no storage: data is null and owner is 0, so code must consult the size
    // before touching data.
    VectorHandle empty = make_vector(0);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty->data, nullptr);
    EXPECT_EQ(empty->owner, 0);
    EXPECT_EQ(VectorHandle().size(), 0u);
    EXPECT_EQ(MatrixHandle().size1(), 0u);

    MatrixHandle m = mat(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(m->tda, 3u);
    EXPECT_EQ(gsl_matrix_get(m.gsl(), 1, 0), 4.0);
    EXPECT_EQ(m(1, 2), 6.0);
    // GSL reads a strided view directly: the second column of m
    double norm = gsl_blas_dnrm2(m.column(1).gsl());
    EXPECT_DOUBLE_EQ(norm * norm, 2.0 * 2.0 + 5.0 * 5.0);
}

TEST(Vector, SignedIndexRule) {
    struct Case {
        int index;
        std::size_t size;
        std::size_t expected;
    };
    // Negative indices wrap modulo the size, even past the front: -6 against 5 gives 4, as -1
    // does. Indices at or beyond the size clamp to the size instead of wrapping, which gives a
    // valid slice end but not a readable element. Size 0 maps to 0.
    for (const Case& c : std::vector<Case>{{0, 5, 0}, {4, 5, 4}, {-1, 5, 4}, {-5, 5, 0}, {-6, 5, 4},
                                          {-11, 5, 4}, {5, 5, 5}, {7, 5, 5}, {INT_MAX, 5, 5}, {0, 0, 0},
                                          {-1, 0, 0}}) {
        EXPECT_EQ(signed_index(c.index, c.size), c.expected) << c.index << " against " << c.size;
    }
    VectorHandle v = vector_of({10, 20, 30});
    EXPECT_EQ(v(0), 10);
    EXPECT_EQ(v(-1), 30);
    v(-3) = 11;
    EXPECT_EQ(v[0], 11);
}

TEST(Vector, SliceBounds) {
    VectorHandle v = vector_of({0, 1, 2, 3, 4});
    struct Case {
        int from;
        int to;
        std::vector<double> expected;
        std::size_t start;
    };
    // Both bounds follow the signed index rule and the upper one is exclusive, so (0, -1) becomes
    // [0, 4) and drops the last element. When the end comes before the start, as in (4, 2), the
    // result is empty but still starts at 4.
    for (const Case& c : std::vector<Case>{{0, INT_MAX, {0, 1, 2, 3, 4}, 0},
                                          {1, INT_MAX, {1, 2, 3, 4}, 1},
                                          {0, -1, {0, 1, 2, 3}, 0},
                                          {-1, INT_MAX, {4}, 4},
                                          {-2, INT_MAX, {3, 4}, 3},
                                          {2, 2, {}, 2},
                                          {3, 100, {3, 4}, 3},
                                          {7, INT_MAX, {}, 5},
                                          {4, 2, {}, 4}}) {
        VectorView s = slice(v, c.from, c.to);
        EXPECT_EQ(values(s), c.expected) << c.from << ", " << c.to;
        EXPECT_EQ(s.data, v.data + c.start);
        EXPECT_EQ(s.owner, 0);
    }
    // a slice of a strided view keeps the stride
    MatrixHandle m = mat(3, 2, {1, 2, 3, 4, 5, 6});
    // Column -1 is the last one, {2, 4, 6}; dropping its first element moves the start by one
    // whole stride of 2 doubles.
    VectorView tail = slice(m.column(-1), 1);
    EXPECT_EQ(tail.stride, 2u);
    EXPECT_EQ(values(tail), (std::vector<double>{4, 6}));
}

TEST(Vector, RowsAndColumns) {
    MatrixHandle m = mat(3, 2, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(values(m.row(0)), (std::vector<double>{1, 2}));
    EXPECT_EQ(values(row(m, -1)), (std::vector<double>{5, 6}));
    EXPECT_EQ(values(column(m, 1)), (std::vector<double>{2, 4, 6}));
    // The row is a temporary view, yet the write lands in the matrix itself, at flat position 1 *
    // 2 + 1 = 3.
    m.row(1)[1] = 40;
    EXPECT_EQ(m(1, 1), 40);
}

TEST(Vector, HandlesShareStorageExpressionsWriteInPlaceOrRebind) {
    VectorHandle a = vector_of({1, 2, 3});
    VectorHandle b = make_vector(0);
    // Assigning a handle rebinds b to a's vector rather than copying elements, so the sizes need
    // not match.
    b = a;
    b[0] = 7;
    EXPECT_EQ(a[0], 7);

    const double* storage = a.data;
    b = b * 2.0;  // same size: in place, a sees it
    EXPECT_EQ(values(a), (std::vector<double>{14, 4, 6}));
    EXPECT_EQ(b.data, storage);

    // The sliced vector is a temporary that lives until the end of this statement, long enough for
    // the expression to be evaluated into b.
    b = slice(vector_of({1, 2, 3, 4}), 0) * 1.0;  // other size: b rebinds, a keeps its values
    EXPECT_NE(b.data, storage);
    EXPECT_EQ(values(b), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(values(a), (std::vector<double>{14, 4, 6}));

    VectorHandle moved = std::move(a);
    EXPECT_EQ(moved.data, storage);
    EXPECT_EQ(a.vector, nullptr);
    a = moved * 1.0;  // a moved-from handle takes new storage
    EXPECT_NE(a.data, storage);
    EXPECT_EQ(values(a), values(moved));
}

TEST(Vector, CopiesFromViewsAreDeepAndContiguous) {
    MatrixHandle m = mat(3, 2, {1, 2, 3, 4, 5, 6});
    // Building a handle from a view gathers the strided elements into new storage, so the later
    // write to m(0, 1) does not reach c.
    VectorHandle c = m.column(1);
    EXPECT_EQ(c->stride, 1u);
    EXPECT_EQ(values(c), (std::vector<double>{2, 4, 6}));
    m(0, 1) = 99;
    EXPECT_EQ(c[0], 2);

    MatrixHandle col = column_matrix(m.column(0));
    EXPECT_EQ(col.size1(), 3u);
    EXPECT_EQ(col.size2(), 1u);
    EXPECT_EQ(std::vector<double>(col->data, col->data + 3), (std::vector<double>{1, 3, 5}));
    EXPECT_EQ(column_matrix(make_vector(0)).size1(), 0u);
}

TEST(Vector, MatrixSizeThatWrapsIsRefused) {
    // The element count would be 2^80, which wraps to 0 in a 64-bit size_t and would otherwise
    // pass for an empty matrix.
    EXPECT_THROW(make_matrix(std::size_t(1) << 40, std::size_t(1) << 40), std::bad_alloc);
}

TEST(Vector, ConcatAndDiff) {
    MatrixHandle m = mat(3, 2, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(values(concat(vector_of({9}), m.column(1))), (std::vector<double>{9, 2, 4, 6}));
    EXPECT_EQ(values(concat(make_vector(0), m.column(0))), (std::vector<double>{1, 3, 5}));
    EXPECT_EQ(values(concat(vector_of({1, 2}), make_vector(0))), (std::vector<double>{1, 2}));

    EXPECT_EQ(values(diff(vector_of({0, 1, 3}), 1)), (std::vector<double>{1, 2}));
    EXPECT_EQ(diff(vector_of({5}), 1).size(), 0u);
    EXPECT_EQ(diff(make_vector(0), 1).size(), 0u);
    // With lag 2 each result is v[i + 2] - v[i], here 3 - 0 and 7 - 1, so the output is two
    // shorter than the input.
    EXPECT_EQ(values(diff(vector_of({0, 1, 3, 7}), 2)), (std::vector<double>{3, 6}));
    EXPECT_EQ(values(diff(m.column(1), 1)), (std::vector<double>{2, 2}));
}

TEST(Vector, GridIndex) {
    const VectorHandle grid = vector_of({1, 2, 3});
    struct Case {
        double x;
        std::size_t expected;
    };
    // The expected index is the number of nodes strictly below x, capped at the last index: 2 has
    // one node below it and gives 1, while 9 has three and is capped to 2. An exact hit therefore
    // yields that node's own index.
    for (const Case& c : std::vector<Case>{{0.5, 0}, {1, 0}, {1.5, 1}, {2, 1}, {2.5, 2}, {3, 2}, {9, 2}}) {
        EXPECT_EQ(grid_index(c.x, grid), c.expected) << c.x;
    }
    EXPECT_EQ(grid_index(1.0, make_vector(0)), 0u);
    EXPECT_EQ(grid_index(7.0, vector_of({4})), 0u);
}

// The operands vary in factor count, order and stride so that differently shaped expressions must
// agree with the plain elementwise sum. Exact comparison works where the inputs are small integers
// and halves; cases with exp need a tolerance.
TEST(Vector, SumsAndDots) {
    MatrixHandle m = mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const VectorHandle a = vector_of({1, 2, 3});
    const VectorHandle x = vector_of({2, 0.5, -1});
    const VectorHandle y = vector_of({1, 4, 2});
    const VectorView u = m.column(0);  // 1 4 7, stride 3
    const VectorView w = m.row(2);     // 7 8 9
    EXPECT_EQ(dot(a, x), 2 + 1 - 3);
    EXPECT_EQ(dot(a, u), 1 + 8 + 21);
    EXPECT_EQ(dot(u, a), 1 + 8 + 21);
    EXPECT_EQ(dot(a, x * y), 2 + 4 - 6);
    EXPECT_EQ(dot(a, x * y * w), 14 + 32 - 54);
    EXPECT_EQ(dot(a, u * w), 7 + 64 + 189);
    EXPECT_DOUBLE_EQ(dot(a, exp(x * 0.5)), std::exp(1.0) + 2 * std::exp(0.25) + 3 * std::exp(-0.5));
    EXPECT_EQ(sum(x * y), 2 + 2 - 2);
    EXPECT_EQ(sum(x * y * a), 2 + 4 - 6);
    EXPECT_EQ(sum(x * y * a * w), 14 + 32 - 54);
    EXPECT_EQ(sum(x * u * w), 14 + 16 - 63);
    EXPECT_EQ(sum(x * (u + w)), 16 + 6 - 16);
    EXPECT_DOUBLE_EQ(sum(x * exp(y * 0.5)), 2 * std::exp(0.5) + 0.5 * std::exp(2.0) - std::exp(1.0));
    EXPECT_EQ(sum(x * w), 14 + 4 - 9);
    EXPECT_EQ(sum(w * y), 7 + 32 + 18);
    EXPECT_EQ(sum(make_vector(0) * 1.0), 0.0);
    // trapezoid sums as the models write them: step widths against two shifted slices
    const VectorHandle g = vector_of({0, 1, 3});
    const VectorHandle f = vector_of({0, 1, 9});
    // The widths are {1, 2} and the shifted slices add up to {1 + 0, 9 + 1} = {1, 10}, so the
    // result is 0.5 * 21 = 10.5.
    EXPECT_EQ(0.5 * dot(diff(g, 1), slice(f, 1) + slice(f, 0, -1)), 0.5 * (1 * 1 + 2 * 10));
}

TEST(Vector, Trapezoid2D) {
    // ones integrate to the area; a bilinear function is integrated exactly
    const VectorHandle w = vector_of({0.5, 1.0, 0.25});
    const VectorHandle v = vector_of({2.0, 0.5});
    MatrixHandle ones = make_matrix(4, 3);
    gsl_matrix_set_all(ones.gsl(), 1.0);
    // The first width vector steps along rows and the second along columns, each one shorter than
    // its dimension; the area is (0.5 + 1 + 0.25) * (2 + 0.5).
    EXPECT_DOUBLE_EQ(trapezoid_2d({w, v}, ones), 1.75 * 2.5);

    // These nodes are the running sums of the widths in w, and ys those of v, so f is sampled on
    // the grid the widths describe.
    const std::vector<double> xs = {0, 0.5, 1.5, 1.75};
    const std::vector<double> ys = {0, 2, 2.5};
    MatrixHandle f = make_matrix(4, 3);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 3; ++j) f(i, j) = 1 + 2 * xs[i] + 3 * ys[j] + xs[i] * ys[j];
    const double X = 1.75, Y = 2.5;
    // The closed form integrates 1 + 2x + 3y + xy over [0, X] x [0, Y] term by term.
    EXPECT_NEAR(trapezoid_2d({w, v}, f), X * Y + X * X * Y + 1.5 * X * Y * Y + X * X * Y * Y / 4, 1e-12);

    // widths beyond the matrix are not read
    EXPECT_DOUBLE_EQ(trapezoid_2d({vector_of({0.5, 1.0, 0.25, 7, 7}), vector_of({2.0, 0.5, 7})}, ones), 1.75 * 2.5);
    EXPECT_EQ(trapezoid_2d({make_vector(0), make_vector(0)}, make_matrix(0, 0)), 0.0);
}

TEST(Vector, LuSolveRoundTripLeavesTheMatrixAlone) {
    MatrixHandle a = mat(3, 3, {4, 1, 2, 1, 5, 3, 2, 3, 6});
    const std::vector<double> before(a->data, a->data + 9);
    VectorHandle expected = vector_of({1, -2, 0.5});
    VectorHandle b = make_vector(3);
    // Forms b = A * expected, which is {3, -7.5, -1}; the zero factor on b means its earlier
    // contents do not matter.
    gsl_blas_dgemv(CblasNoTrans, 1.0, a.gsl(), expected.gsl(), 0.0, b.gsl());

    VectorHandle x = a.lu_solve(b);
    ASSERT_EQ(x.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(x[i], expected[i], 1e-14);
    // GSL's LU factorisation overwrites its input, so exact equality here shows that the solve did
    // not factor the caller's storage.
    EXPECT_EQ(std::vector<double>(a->data, a->data + 9), before);
}

TEST(Vector, LuSolveFailuresReachTheGslHandler) {
    // the sanitizer build checks that nothing leaks on the throwing paths
    MatrixHandle singular = mat(2, 2, {1, 2, 2, 4});
    try {
        singular.lu_solve(vector_of({1, 1}));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // Searching backwards from position 0 can only match at the start, so a result of 0 means
        // the text begins with the prefix.
        EXPECT_EQ(std::string(e.what()).rfind("gsl: ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("matrix is singular"), std::string::npos) << e.what();
    }
    // Besides singularity, a non-square matrix, a right-hand side of the wrong length and an empty
    // system must each raise an error.
    EXPECT_THROW(mat(2, 3, {1, 2, 3, 4, 5, 6}).lu_solve(vector_of({1, 1})), std::runtime_error);
    EXPECT_THROW(mat(2, 2, {1, 0, 0, 1}).lu_solve(vector_of({1, 1, 1})), std::runtime_error);
    EXPECT_THROW(make_matrix(0, 0).lu_solve(make_vector(0)), std::runtime_error);
}

TEST(Vector, LuSolveWithAReturningHandlerGivesNaN) {
    // With the handler off, GSL reports errors by return code and execution continues, so the
    // failure has to show in the result: a full-length vector of NaN.
    gsl_error_handler_t* previous = gsl_set_error_handler_off();
    VectorHandle x = mat(2, 2, {1, 2, 2, 4}).lu_solve(vector_of({1, 1}));
    // The handler is global to the process, so it goes back before the assertions, since a failing
    // ASSERT_EQ returns from the test at once.
    gsl_set_error_handler(previous);
    ASSERT_EQ(x.size(), 2u);
    EXPECT_TRUE(std::isnan(x[0]) && std::isnan(x[1]));
}

}  // namespace
