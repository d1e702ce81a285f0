// Element-wise expressions evaluated in place against the loops one would write by hand,
// with QuantLib's Array arithmetic (which builds temporaries) as the peer for x + z k.
#include <Ostrel/Utility.hpp>

#include <cmath>
#include <map>
#include <vector>

#include <benchmark/benchmark.h>
#include <ql/math/array.hpp>

namespace {

using namespace Ostrel;

VectorHandle ramp(std::size_t n, double a, double b) {
    VectorHandle v = make_vector(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = a + b * std::sin(double(i));
    return v;
}

// The expression and its hand-written loop work on the very same storage: timings of equal
// loops otherwise differ by the addresses the allocator happens to hand out.
struct AxpyOperands {
    VectorHandle x, z;
};

AxpyOperands& axpy_operands(std::size_t n) {
    static std::map<std::size_t, AxpyOperands> cache;
    AxpyOperands& o = cache[n];
    if (o.x.size() != n) o = {make_vector(n), ramp(n, 0.0, 1.0)};
    o.x = ramp(n, 1.0, 0.5) * 1.0;  // same storage, fresh values
    return o;
}

// x = x + z k; k changes sign each round so the values stay bounded
void AxpyExpr(benchmark::State& state) {
    const std::size_t n = state.range(0);
    AxpyOperands& o = axpy_operands(n);
    VectorHandle& x = o.x;
    const VectorHandle& z = o.z;
    double k = 1e-3;
    for (auto _ : state) {
        x = x + z * k;
        k = -k;
        benchmark::DoNotOptimize(x.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void AxpyLoop(benchmark::State& state) {
    const std::size_t n = state.range(0);
    AxpyOperands& o = axpy_operands(n);
    VectorHandle& x = o.x;
    const VectorHandle& z = o.z;
    double k = 1e-3;
    for (auto _ : state) {
        double* xd = x.data;
        const double* zd = z.data;
        for (std::size_t i = 0; i < n; ++i) xd[i] = xd[i] + zd[i] * k;
        k = -k;
        benchmark::DoNotOptimize(x.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void AxpyQuantLibArray(benchmark::State& state) {
    const std::size_t n = state.range(0);
    QuantLib::Array x(n), z(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = 1.0 + 0.5 * std::sin(double(i));
        z[i] = std::sin(double(i));
    }
    double k = 1e-3;
    for (auto _ : state) {
        x = x + z * k;
        k = -k;
        benchmark::DoNotOptimize(x.begin());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Coefficient bands of an operator scaled row by row and shifted on the diagonal:
// t = add_to_diagonal(band_repeat(x, u v / k), c) over an m-node grid (3 m elements), u and v
// rows of a matrix as the models pass them.
struct BandFixture {
    std::size_t m;
    VectorHandle x, t;
    MatrixHandle uv;
    explicit BandFixture(std::size_t nodes) : m(nodes), x(ramp(3 * nodes, 1.0, 0.5)), t(make_vector(3 * nodes)),
                                              uv(make_matrix(2, nodes)) {
        for (std::size_t j = 0; j < m; ++j) {
            uv(0, j) = 0.2 + 0.01 * std::cos(double(j));
            uv(1, j) = 0.3 + 0.02 * std::sin(double(j));
        }
    }
};

BandFixture& band_fixture(std::size_t nodes) {
    static std::map<std::size_t, BandFixture> cache;
    return cache.try_emplace(nodes, nodes).first->second;
}

void BandExpr(benchmark::State& state) {
    BandFixture& f = band_fixture(state.range(0));
    const VectorView u = f.uv.row(0);
    const VectorView v = f.uv.row(1);
    const double k = 0.7, c = 1.0;
    for (auto _ : state) {
        copy_expr(add_to_diagonal(band_repeat(f.x, u * v / k), c), f.t);
        benchmark::DoNotOptimize(f.t.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 3 * f.m);
}

void BandLoop(benchmark::State& state) {
    BandFixture& f = band_fixture(state.range(0));
    const VectorView u = f.uv.row(0);
    const VectorView v = f.uv.row(1);
    const double k = 0.7, c = 1.0;
    for (auto _ : state) {
        const std::size_t m = f.m;
        const double* x = f.x.data;
        double* t = f.t.data;
        for (std::size_t j = 0; j < m; ++j) {
            const double s = u[j] * v[j] / k;
            t[j] = x[j] * s;
            t[m + j] = x[m + j] * s + c;
            t[2 * m + j] = x[2 * m + j] * s;
        }
        benchmark::DoNotOptimize(f.t.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 3 * f.m);
}

}  // namespace

BENCHMARK(AxpyExpr)->Arg(200)->Arg(6000);
BENCHMARK(AxpyLoop)->Arg(200)->Arg(6000);
BENCHMARK(AxpyQuantLibArray)->Arg(200)->Arg(6000);
BENCHMARK(BandExpr)->Arg(200)->Arg(6000);
BENCHMARK(BandLoop)->Arg(200)->Arg(6000);

BENCHMARK_MAIN();
