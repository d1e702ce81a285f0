#include <Ostrel/Utility.hpp>

#include <cmath>
#include <stdexcept>
#include <functional>
#include <string>
#include <vector>

#include <gsl/gsl_linalg.h>
#include <gtest/gtest.h>

#include "common/gsl_handler.hpp"
#include "common/helpers.hpp"

using namespace Ostrel;

namespace {

// A non-uniform grid of n nodes on about [-1, 1.5].
VectorHandle uneven_grid(size_t n) {
    VectorHandle x = make_vector(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / double(n - 1);
        x[i] = -1.0 + 2.5 * t + 0.15 * std::sin(3.0 * t);
    }
    return x;
}

// I - dt (a d2 + b d1 + c): the kind of operator an implicit PDE step solves against, with
// coefficients that vary from row to row so that no symmetry hides a wrong index.
VectorHandle step_coefficients(const VectorHandle& grid) {
    const size_t n = grid.size();
    const VectorHandle d1 = fd_derivative_bands(grid, 1);
    const VectorHandle d2 = fd_derivative_bands(grid, 2);
    VectorHandle c = make_vector(3 * n);
    const double dt = 0.01;
    for (size_t e = 0; e < 3 * n; ++e) {
        const size_t row = e % n;
        const double a = 0.5 * (0.2 + 0.1 * std::cos(double(row)));
        const double b = 0.3 - 0.02 * double(row);
        c[e] = -dt * (a * d2[e] + b * d1[e]);
    }
    for (size_t i = 0; i < n; ++i) c[n + i] += 1.0 + dt * 0.05;
    return c;
}

std::vector<double> sample(size_t n) {
    std::vector<double> u(n);
    for (size_t i = 0; i < n; ++i) u[i] = std::exp(0.3 * double(i)) - 0.7 * std::cos(double(i));
    return u;
}

// The ghost value beyond an end, solved from the condition the code stands for, written as a
// residual that is affine in the ghost: inner is the end node's neighbour, end the end node.
double ghost_value(int code, bool upper_end, double h, double end, double inner, double g) {
    auto residual = [&](double ghost) {
        const double second = (inner - 2.0 * end + ghost) / (h * h);
        const double first = upper_end ? (ghost - inner) / (2.0 * h) : (inner - ghost) / (2.0 * h);
        switch (code) {
        case Neumann: return first - g;
        case SecondDerivative: return second - g;
        case ExpLinear: return second - first;
        }
        throw std::logic_error("no ghost for this code");
    };
    const double r0 = residual(0.0);
    return -r0 / (residual(1.0) - r0);
}

struct BoundaryRow {
    double own, neighbour, rhs_shift;  // row reads own u_end + neighbour u_inner + rhs_shift
};

// The boundary row of A after the ghost is eliminated, derived from the condition alone.
BoundaryRow boundary_row(int code, bool upper_end, double h, double l, double d, double u,
                         double g) {
    if (code == Dirichlet) return {1.0, 0.0, 0.0};
    const double outer = upper_end ? u : l;   // weight of the ghost
    const double inner = upper_end ? l : u;   // weight of the neighbour
    const double ge = ghost_value(code, upper_end, h, 1.0, 0.0, 0.0);
    const double gi = ghost_value(code, upper_end, h, 0.0, 1.0, 0.0);
    const double gg = ghost_value(code, upper_end, h, 0.0, 0.0, g);
    return {d + outer * ge, inner + outer * gi, outer * gg};
}

// Dense A and right-hand side of A x = r with both boundary rows, solved by GSL's LU.
std::vector<double> dense_solve(const VectorHandle& grid, const VectorHandle& c, int lo_code,
                                int hi_code, const std::vector<double>& r, double g_lo,
                                double g_hi) {
    const size_t n = grid.size(), N = n - 1;
    gsl_matrix* A = gsl_matrix_calloc(n, n);
    gsl_vector* b = gsl_vector_alloc(n);
    gsl_vector* x = gsl_vector_alloc(n);
    gsl_permutation* p = gsl_permutation_alloc(n);
    for (size_t i = 1; i < N; ++i) {
        gsl_matrix_set(A, i, i - 1, c[i]);
        gsl_matrix_set(A, i, i, c[n + i]);
        gsl_matrix_set(A, i, i + 1, c[2 * n + i]);
        gsl_vector_set(b, i, r[i]);
    }
    const BoundaryRow lo =
        boundary_row(lo_code, false, grid[1] - grid[0], c[0], c[n], c[2 * n], g_lo);
    const BoundaryRow hi =
        boundary_row(hi_code, true, grid[N] - grid[N - 1], c[N], c[n + N], c[2 * n + N], g_hi);
    gsl_matrix_set(A, 0, 0, lo.own);
    gsl_matrix_set(A, 0, 1, lo.neighbour);
    gsl_vector_set(b, 0, lo_code == Dirichlet ? g_lo : r[0] - lo.rhs_shift);
    gsl_matrix_set(A, N, N, hi.own);
    gsl_matrix_set(A, N, N - 1, hi.neighbour);
    gsl_vector_set(b, N, hi_code == Dirichlet ? g_hi : r[N] - hi.rhs_shift);
    int signum = 0;
    gsl_linalg_LU_decomp(A, p, &signum);
    gsl_linalg_LU_solve(A, p, b, x);
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = gsl_vector_get(x, i);
    gsl_permutation_free(p);
    gsl_vector_free(x);
    gsl_vector_free(b);
    gsl_matrix_free(A);
    return out;
}

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

const double g_lo = 0.37, g_hi = -1.25;

using TridiagonalTest = GslHandlerTest;

}  // namespace

TEST_F(TridiagonalTest, BandsOnUniformGridAreTheCentralFormulas) {
    const double h = 0.25;
    const VectorHandle x = vector_of({0.0, 0.25, 0.5, 0.75, 1.0});
    const VectorHandle d1 = fd_derivative_bands(x, 1);
    const VectorHandle d2 = fd_derivative_bands(x, 2);
    ASSERT_EQ(d1.size(), 15u);
    ASSERT_EQ(d2.size(), 15u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(d1[i], -1.0 / (2 * h)) << i;
        EXPECT_DOUBLE_EQ(d1[5 + i], 0.0) << i;
        EXPECT_DOUBLE_EQ(d1[10 + i], 1.0 / (2 * h)) << i;
        EXPECT_DOUBLE_EQ(d2[i], 1.0 / (h * h)) << i;
        EXPECT_DOUBLE_EQ(d2[5 + i], -2.0 / (h * h)) << i;
        EXPECT_DOUBLE_EQ(d2[10 + i], 1.0 / (h * h)) << i;
    }
}

// Three-point formulas on any grid differentiate quadratics exactly at interior nodes.
TEST_F(TridiagonalTest, BandsDifferentiateQuadraticsExactlyOnUnevenGrid) {
    const size_t n = 9;
    const VectorHandle x = uneven_grid(n);
    const VectorHandle d1 = fd_derivative_bands(x, 1);
    const VectorHandle d2 = fd_derivative_bands(x, 2);
    auto f = [](double y) { return 1.5 * y * y - 0.4 * y + 2.0; };
    for (size_t i = 1; i + 1 < n; ++i) {
        const double first = d1[i] * f(x[i - 1]) + d1[n + i] * f(x[i]) + d1[2 * n + i] * f(x[i + 1]);
        const double second = d2[i] * f(x[i - 1]) + d2[n + i] * f(x[i]) + d2[2 * n + i] * f(x[i + 1]);
        EXPECT_NEAR(first, 3.0 * x[i] - 0.4, 1e-11) << i;
        EXPECT_NEAR(second, 3.0, 1e-10) << i;
    }
}

TEST_F(TridiagonalTest, InvalidOrderAndBoundaryCodesRaiseTheirTexts) {
    const VectorHandle x = uneven_grid(5);
    EXPECT_EQ(message_of([&] { fd_derivative_bands(x, 0); }),
              "order of derivative must be 1 or 2, Utility.hpp:1466");
    EXPECT_EQ(message_of([&] { fd_derivative_bands(x, 3); }),
              "order of derivative must be 1 or 2, Utility.hpp:1466");

    const VectorHandle c = step_coefficients(x);
    for (int bad : {-1, 4}) {
        TridiagonalOperator lo_bad(x, bad, Neumann);  // the constructor accepts any code
        EXPECT_EQ(message_of([&] { lo_bad.set_boundary_conditions(c); }),
                  "invalid lower boundary condition, Utility.hpp:1237");
        TridiagonalOperator hi_bad(x, Neumann, bad);
        EXPECT_EQ(message_of([&] { hi_bad.set_boundary_conditions(c); }),
                  "invalid upper boundary condition, Utility.hpp:1248");
    }
}

// Each boundary row of apply equals the row with the ghost value put back, the ghost being
// solved from the condition itself; Dirichlet rows return the boundary value.
TEST_F(TridiagonalTest, ApplyBoundaryRowsEliminateTheGhostByTheCondition) {
    const size_t n = 7, N = n - 1;
    const VectorHandle x = uneven_grid(n);
    const VectorHandle c = step_coefficients(x);
    const VectorHandle in = vector_of(sample(n));
    const double h_lo = x[1] - x[0], h_hi = x[N] - x[N - 1];
    for (int code = 0; code <= 3; ++code) {
        TridiagonalOperator op(x, code, code);
        op.set_boundary_conditions(c);
        VectorHandle out = make_vector(n);
        op.apply(in, out, g_lo, g_hi);
        double lo = g_lo, hi = g_hi;
        if (code != Dirichlet) {
            lo = c[0] * ghost_value(code, false, h_lo, in[0], in[1], g_lo) + c[n] * in[0] +
                 c[2 * n] * in[1];
            hi = c[N] * in[N - 1] + c[n + N] * in[N] +
                 c[2 * n + N] * ghost_value(code, true, h_hi, in[N], in[N - 1], g_hi);
        }
        EXPECT_NEAR(out[0], lo, 1e-12) << "code " << code;
        EXPECT_NEAR(out[N], hi, 1e-12) << "code " << code;
        for (size_t i = 1; i < N; ++i)
            EXPECT_NEAR(out[i], c[i] * in[i - 1] + c[n + i] * in[i] + c[2 * n + i] * in[i + 1],
                        1e-12);
    }
}

// On a uniform grid the first-derivative bands under Neumann, and the second-derivative bands
// under SecondDerivative, reduce row 0 to the boundary value; ExpLinear ignores it.
TEST_F(TridiagonalTest, EndRowsOnUniformGrid) {
    const VectorHandle x = vector_of({0.0, 0.1, 0.2, 0.3, 0.4, 0.5});
    const VectorHandle in = vector_of(sample(6));
    struct Case {
        size_t order;
        int code;
    };
    for (const Case& k : {Case{1, Neumann}, Case{2, SecondDerivative}}) {
        TridiagonalOperator op(x, k.code, Dirichlet);
        const VectorHandle bands = fd_derivative_bands(x, k.order);  // must outlive its use
        const VectorHandle out = op.apply_to(bands, in, g_lo, g_hi);
        EXPECT_NEAR(out[0], g_lo, 1e-12) << "order " << k.order;
        EXPECT_NEAR(out[5], g_hi, 1e-12) << "order " << k.order;
    }
    const VectorHandle c = step_coefficients(x);
    TridiagonalOperator op(x, ExpLinear, ExpLinear);
    op.set_boundary_conditions(c);
    VectorHandle with = make_vector(6), without = make_vector(6);
    op.apply(in, with, g_lo, g_hi);
    op.apply(in, without, 0.0, 0.0);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(with[i], without[i]) << i;
}

// solve inverts apply for every pair of codes, in place and into other storage, on
// contiguous vectors and on strided columns of a matrix; the two-node grid has no interior.
TEST_F(TridiagonalTest, SolveInvertsApplyForEveryBoundaryPair) {
    for (size_t n : {2u, 3u, 12u}) {
        const VectorHandle x = uneven_grid(n);
        const VectorHandle c = step_coefficients(x);
        std::vector<double> u = sample(n);
        u.front() = g_lo;  // Dirichlet ends must carry their boundary values
        u.back() = g_hi;
        for (int lo = 0; lo <= 3; ++lo)
            for (int hi = 0; hi <= 3; ++hi) {
                TridiagonalOperator op(x, lo, hi);
                op.set_boundary_conditions(c);
                SCOPED_TRACE("n " + std::to_string(n) + " codes " + std::to_string(lo) + "," +
                             std::to_string(hi));

                const VectorHandle in = vector_of(u);
                VectorHandle applied = make_vector(n), back = make_vector(n);
                op.apply(in, applied, g_lo, g_hi);
                op.solve(applied, back, g_lo, g_hi);
                VectorHandle inplace = vector_of(u);
                op.apply(inplace, inplace, g_lo, g_hi);
                for (size_t i = 0; i < n; ++i) EXPECT_EQ(inplace[i], applied[i]) << i;
                op.solve(inplace, inplace, g_lo, g_hi);
                for (size_t i = 0; i < n; ++i) {
                    EXPECT_NEAR(back[i], u[i], 1e-12) << i;
                    EXPECT_EQ(inplace[i], back[i]) << i;
                }

                // columns 1 and 2 of an n x 3 matrix (stride 3), and a row of a 2 x n matrix
                MatrixHandle m = make_matrix(n, 3);
                MatrixHandle r = make_matrix(2, n);
                for (size_t i = 0; i < n; ++i) {
                    m->data[3 * i + 1] = u[i];
                    m->data[3 * i + 0] = m->data[3 * i + 2] = 99.0;
                }
                op.apply(m.column(1), r.row(1), g_lo, g_hi);
                for (size_t i = 0; i < n; ++i) EXPECT_EQ(r->data[n + i], applied[i]) << i;
                op.solve(r.row(1), m.column(2), g_lo, g_hi);
                op.apply(m.column(1), m.column(1), g_lo, g_hi);
                op.solve(m.column(1), m.column(1), g_lo, g_hi);
                for (size_t i = 0; i < n; ++i) {
                    EXPECT_EQ(m->data[3 * i + 2], back[i]) << i;
                    EXPECT_EQ(m->data[3 * i + 1], back[i]) << i;
                    EXPECT_EQ(m->data[3 * i + 0], 99.0) << i;
                }
            }
    }
}

TEST_F(TridiagonalTest, SolveMatchesDenseLuSolve) {
    const size_t n = 15;
    const VectorHandle x = uneven_grid(n);
    const VectorHandle c = step_coefficients(x);
    const std::vector<double> r = sample(n);
    for (int lo = 0; lo <= 3; ++lo)
        for (int hi = 0; hi <= 3; ++hi) {
            TridiagonalOperator op(x, lo, hi);
            op.set_boundary_conditions(c);
            VectorHandle sol = make_vector(n);
            op.solve(vector_of(r), sol, g_lo, g_hi);
            const std::vector<double> expected = dense_solve(x, c, lo, hi, r, g_lo, g_hi);
            for (size_t i = 0; i < n; ++i)
                EXPECT_NEAR(sol[i], expected[i], 1e-12 * (1.0 + std::fabs(expected[i])))
                    << "codes " << lo << "," << hi << " node " << i;
        }
}

// Interior rows are read through the bound Vector at every call; boundary rows are copies
// that change only when the coefficients are bound again.
TEST_F(TridiagonalTest, InteriorEditsActAtOnceBoundaryEditsAtRebinding) {
    const size_t n = 5;
    const VectorHandle x = uneven_grid(n);
    VectorHandle c = step_coefficients(x);
    const VectorHandle in = vector_of(sample(n));
    TridiagonalOperator op(x, Neumann, Neumann);
    op.set_boundary_conditions(c);
    VectorHandle before = make_vector(n), after = make_vector(n);
    op.apply(in, before, g_lo, g_hi);

    c[n + 2] += 1.0;  // diagonal of interior row 2
    c[n + 0] += 1.0;  // diagonal of boundary row 0
    op.apply(in, after, g_lo, g_hi);
    EXPECT_NEAR(after[2] - before[2], in[2], 1e-12);
    EXPECT_EQ(after[0], before[0]);

    op.set_boundary_conditions(c);
    op.apply(in, after, g_lo, g_hi);
    EXPECT_NEAR(after[0] - before[0], in[0], 1e-12);
}

// set_coefficients evaluates into the operator's own Vector in place, so holders of that
// Vector see the step's coefficients, and a handle passed in is copied, not shared.
TEST_F(TridiagonalTest, SetCoefficientsEvaluatesInPlace) {
    const size_t n = 8;
    const VectorHandle x = uneven_grid(n);
    const VectorHandle d2 = fd_derivative_bands(x, 2);
    TridiagonalOperator op(x, Dirichlet, SecondDerivative);
    const VectorHandle own = op.coefficients;
    op.set_coefficients(add_to_diagonal(d2 * -0.01, 1.0));
    ASSERT_EQ(op.coefficients.vector, own.vector);
    for (size_t e = 0; e < 3 * n; ++e)
        EXPECT_DOUBLE_EQ(own[e], -0.01 * d2[e] + (e >= n && e < 2 * n ? 1.0 : 0.0)) << e;

    std::vector<double> u = sample(n);
    u.front() = g_lo;
    VectorHandle v = vector_of(u);
    op.apply(v, v, g_lo, g_hi);
    op.solve(v, v, g_lo, g_hi);
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(v[i], u[i], 1e-12) << i;

    VectorHandle c = step_coefficients(x);
    op.set_coefficients(c);
    EXPECT_EQ(op.coefficients.vector, own.vector);
    c[n + 3] = 42.0;
    EXPECT_NE(own[n + 3], 42.0);
}
