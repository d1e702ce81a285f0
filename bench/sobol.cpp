// Sobol normals for paths x steps: one dimension for all paths per call here, one point with
// all dimensions per call in QuantLib's inverse-cumulative Sobol generator.
#include <Ostrel/Utility.hpp>

#include <benchmark/benchmark.h>
#include <ql/math/randomnumbers/inversecumulativersg.hpp>
#include <ql/math/randomnumbers/sobolrsg.hpp>
#include <ql/math/distributions/normaldistribution.hpp>

using namespace Ostrel;

namespace {

const size_t steps = 50;

void BM_SobolNormals(benchmark::State& state) {
    const size_t paths = size_t(state.range(0));
    for (auto _ : state) {
        SobolGenerator gen(paths, true, 42);
        for (size_t d = 0; d < steps; ++d) benchmark::DoNotOptimize(gen.normals(1.0).data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(paths * steps));
}

void BM_QuantLibSobolNormals(benchmark::State& state) {
    const size_t paths = size_t(state.range(0));
    for (auto _ : state) {
        QuantLib::InverseCumulativeRsg<QuantLib::SobolRsg, QuantLib::InverseCumulativeNormal> gen(
            QuantLib::SobolRsg(steps, 42, QuantLib::SobolRsg::JoeKuoD6));
        for (size_t p = 0; p < paths; ++p) benchmark::DoNotOptimize(gen.nextSequence().value.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(paths * steps));
}

}  // namespace

BENCHMARK(BM_SobolNormals)->Arg(1 << 12)->Arg(1 << 16);
BENCHMARK(BM_QuantLibSobolNormals)->Arg(1 << 12)->Arg(1 << 16);
BENCHMARK_MAIN();
