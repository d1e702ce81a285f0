// The Ornstein-Uhlenbeck stochastic-local-volatility model and its Markov-chain variant on the
// smiled market: calibration (stochastic-vol fit, factor grid, leverage sweep) and the PDE
// value of an at-the-money call, beside the Dupire roll-back on the same spot and time grids.
// The error counters are the values less the market's Black value (QuantLib's formula).
#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "../tests/common/markets.hpp"

#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>

#include <ql/pricingengines/blackformula.hpp>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Ostrel;

namespace {

constexpr int n_time = 100;
// The same maturity is handed to the models as their horizon and to the call as its expiry, so the
// roll-back covers exactly the option's life.
constexpr double maturity = 1.0, s0 = 0.5, kappa = 1.0, sigma = 0.8;

// Turns a GSL error into an exception that carries the source position; GSL's default handler
// would abort the whole run. The numeric error code is dropped.
void gsl_throws(const char* reason, const char* file, int line, int) {
    throw std::runtime_error(std::string("gsl: ") + file + ":" + std::to_string(line) + ": " + reason);
}

// Built on the first call and then shared by the benchmarks. That first call comes after main has
// installed the GSL handler, so an error while fitting the market surfaces as an exception.
const std::shared_ptr<Process>& market() {
    static const std::shared_ptr<Process> process = markets::smiled_market().process();
    return process;
}

// The second column is 1.0 in both rows, so the table is flat, and its first column runs to 2.0,
// beyond the maturity of 1.0.
const MatrixHandle& mixing_weights() {
    static const MatrixHandle table = markets::table({{0.0, 1.0}, {2.0, 1.0}});
    return table;
}

// At the money here means struck at the forward, not at spot. The benchmarks read the strike back
// from the product for their reference value.
std::shared_ptr<Product> atm_call() {
    return make_product("C", market()->forward(maturity), maturity, 0, 0, 0, 0);
}

double market_value(double K) {
    // The volatility is read from the smile at this strike, and blackFormula expects a standard
    // deviation, hence the factor sqrt(maturity).
    const double vol = market()->smile_at(maturity)->vol_at_strike(K);
    return QuantLib::blackFormula(QuantLib::Option::Call, K, market()->forward(maturity), vol * std::sqrt(maturity),
                                  discount_factor(market()->domestic_curve, maturity));
}

// rho -0.3 at every tenor, so the mixed term runs in every step.
std::shared_ptr<OUDupire> ou(int n_spot) {
    return std::make_shared<OUDupire>(n_spot, n_time, maturity, market(), mixing_weights(), s0, kappa, sigma, -0.3);
}

std::shared_ptr<MCOUDupire> chain(int n_spot, int n_states) {
    // The last argument is the number of chain states, where the continuous model takes its
    // correlation; no correlation is passed here.
    return std::make_shared<MCOUDupire>(n_spot, n_time, maturity, market(), mixing_weights(), s0, kappa, sigma,
                                        n_states);
}

void ou_calibration(benchmark::State& state) {
    const int n_spot = int(state.range(0));
    // The constructor does the calibration, so a fresh model is built in each iteration, while the
    // cached market and weights are reused.
    for (auto _ : state) benchmark::DoNotOptimize(ou(n_spot));
}

void chain_calibration(benchmark::State& state) {
    const int n_spot = int(state.range(0)), n_states = int(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(chain(n_spot, n_states));
}

void dupire_call(benchmark::State& state) {
    const int n_spot = int(state.range(0));
    const auto model = std::make_shared<Dupire>(n_spot, n_time, maturity, market());
    const auto product = atm_call();
    double value = 0.0;
    // Calibration stays outside the loop. An iteration times both setting up a pricing copy from
    // the calibrated model and the product, and its roll-back.
    for (auto _ : state) value = std::make_shared<Dupire>(n_spot, n_time, model, product)->pv();
    state.counters["error"] = value - market_value(product->strike);
}

// Full model and the stochastic-vol part alone on the spot x factor grid.
void ou_call(benchmark::State& state) {
    const int n_spot = int(state.range(0));
    // The second argument picks the run: 0 prices the full model with pv, any other value runs
    // pv_sv.
    const bool sv = state.range(1) != 0;
    const auto model = ou(n_spot);
    const auto product = atm_call();
    double value = 0.0;
    std::size_t nodes = 0;
    for (auto _ : state) {
        const auto clone = std::make_shared<OUDupire>(n_spot, n_time, model, product);
        value = sv ? clone->pv_sv() : clone->pv();
        // The grids are the same in each iteration, so the count left by the last one describes
        // them all.
        nodes = clone->spot_grid.size() * clone->vol_grid.size() * clone->time_grid.size();
    }
    if (!sv)
        state.counters["error"] = value - market_value(product->strike);
    // The library multiplies the count by the iterations and divides by the elapsed time, giving
    // nodes processed per second.
    state.counters["node_steps"] = benchmark::Counter(double(nodes), benchmark::Counter::kIsIterationInvariantRate);
}

void chain_call(benchmark::State& state) {
    const int n_spot = int(state.range(0)), n_states = int(state.range(1));
    const auto model = chain(n_spot, n_states);
    const auto product = atm_call();
    double value = 0.0;
    for (auto _ : state) value = std::make_shared<MCOUDupire>(n_spot, n_time, model, product)->pv();
    state.counters["error"] = value - market_value(product->strike);
}

}  // namespace

BENCHMARK(ou_calibration)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
// Pairs are spot size, then number of states.
BENCHMARK(chain_calibration)->Args({200, 5})->Args({200, 9})->Unit(benchmark::kMillisecond);
BENCHMARK(dupire_call)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(ou_call)->Args({100, 0})->Args({200, 0})->Args({200, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(chain_call)->Args({200, 5})->Args({200, 9})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Must precede the run, because the market and the models are built inside the benchmarks.
    gsl_set_error_handler(&gsl_throws);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
