// One implicit-explicit pair per iteration (apply, then solve, in place), against QuantLib's
// tridiagonal operator on the same coefficients; and the strided form on matrix columns.
#include <Ostrel/Utility.hpp>

#include <cmath>

#include <benchmark/benchmark.h>
#include <ql/methods/finitedifferences/tridiagonaloperator.hpp>

using namespace Ostrel;

namespace {

// n - 1 is passed as the size while the callers index nodes 0 to n - 1, so the grid must come back
// with n nodes.
VectorHandle grid_of(size_t n) { return sinh_grid(-3.0, 3.0, n - 1, 0.1, 0.0, make_vector(0), make_vector(0)); }

// Builds the bands of I - 0.005 L with L = 0.02 (d2 - d1). The three bands lie end to end: lower
// in 0 to n - 1, diagonal in n to 2n - 1, upper in 2n to 3n - 1.
VectorHandle coefficients_of(const VectorHandle& x) {
    const size_t n = x.size();
    const VectorHandle d1 = fd_derivative_bands(x, 1), d2 = fd_derivative_bands(x, 2);
    VectorHandle c = make_vector(3 * n);
    for (size_t e = 0; e < 3 * n; ++e) c[e] = -0.005 * (0.02 * d2[e] - 0.02 * d1[e]);
    // The identity touches the diagonal band alone, hence the offset n.
    for (size_t i = 0; i < n; ++i) c[n + i] += 1.0;
    return c;
}

void BM_ApplySolve(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const VectorHandle x = grid_of(n), c = coefficients_of(x);
    TridiagonalOperator op(x, SecondDerivative, SecondDerivative);
    op.set_boundary_conditions(c);
    VectorHandle v = make_vector(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::exp(x[i]);
    for (auto _ : state) {
        // Input and output are the same vector, so each call starts from what the previous one
        // left.
        op.apply(v, v, 0.0, 0.0);
        op.solve(v, v, 0.0, 0.0);
        benchmark::DoNotOptimize(v.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n));
}

void BM_ApplySolveColumns(benchmark::State& state) {
    const size_t n = size_t(state.range(0)), cols = 50;
    const VectorHandle x = grid_of(n), c = coefficients_of(x);
    TridiagonalOperator op(x, Neumann, Neumann);
    op.set_boundary_conditions(c);
    // Storage is by rows, so neighbouring elements of a column lie a full row apart; this is what
    // makes the operator work with a stride.
    MatrixHandle m = make_matrix(n, cols);
    for (size_t i = 0; i < n * cols; ++i) m->data[i] = 1.0 + 1e-3 * double(i % 17);
    for (auto _ : state) {
        for (int j = 0; j < int(cols); ++j) {
            op.apply(m.column(j), m.column(j), 0.0, 0.0);
            op.solve(m.column(j), m.column(j), 0.0, 0.0);
        }
        benchmark::DoNotOptimize(m->data);
    }
    // Counts nodes over all 50 columns, which makes the rate comparable with the single-vector
    // case.
    state.SetItemsProcessed(state.iterations() * int64_t(n * cols));
}

void BM_QuantLibApplySolve(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const VectorHandle x = grid_of(n), c = coefficients_of(x);
    QuantLib::TridiagonalOperator L(n);
    // The node outside the grid is replaced by linear extrapolation, 2 v[0] - v[1], which makes
    // the second difference zero. Its weight c[0] therefore adds 2 c[0] to the diagonal and takes
    // c[0] from the upper entry; the last row mirrors this.
    L.setFirstRow(c[n] + 2.0 * c[0], c[2 * n] - c[0]);
    for (size_t i = 1; i + 1 < n; ++i) L.setMidRow(i, c[i], c[n + i], c[2 * n + i]);
    L.setLastRow(c[n - 1] - c[3 * n - 1], c[2 * n - 1] + 2.0 * c[3 * n - 1]);
    QuantLib::Array v(n), w(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::exp(x[i]);
    for (auto _ : state) {
        w = L.applyTo(v);
        // Solves L v = w for the w just computed, so v returns to its starting values up to
        // rounding and cannot drift over many iterations.
        L.solveFor(w, v);
        benchmark::DoNotOptimize(v.begin());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n));
}

}  // namespace

BENCHMARK(BM_ApplySolve)->Arg(200)->Arg(1000);
BENCHMARK(BM_QuantLibApplySolve)->Arg(200)->Arg(1000);
BENCHMARK(BM_ApplySolveColumns)->Arg(200);
BENCHMARK_MAIN();
