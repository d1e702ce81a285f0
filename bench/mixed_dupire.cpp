// The mixed local-volatility model on the smiled market: calibration, PDE value of an
// at-the-money call with the full model (per number of states, against the single-state
// Dupire roll-back on the same grids), the stochastic-volatility part against its closed form
// as a mixture of QuantLib Black values, and one Monte-Carlo batch per state.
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

constexpr int n_spot = 200, n_time = 100;
constexpr double maturity = 1.0;

void gsl_throws(const char* reason, const char* file, int line, int) {
    throw std::runtime_error(std::string("gsl: ") + file + ":" + std::to_string(line) + ": " + reason);
}

// Built on first use and then shared, so every model and reference value in this program refers to
// the same process object.
const std::shared_ptr<Process>& market() {
    static const std::shared_ptr<Process> process = markets::smiled_market().process();
    return process;
}

const MatrixHandle& mixing_weights() {
    static const MatrixHandle table = markets::table({{0.0, 0.5}, {1.0, 1.0}, {2.0, 1.0}});
    return table;
}

// Grid sizes, maturity, process and weights are fixed here, so calibrations with different
// arguments differ only in the number of states.
std::shared_ptr<MixedDupire> calibrated(int n_states) {
    return std::make_shared<MixedDupire>(n_spot, n_time, maturity, market(), mixing_weights(), n_states);
}

std::shared_ptr<Product> atm_call() {
    // Struck at the forward to maturity, not at the spot.
    return make_product("C", market()->forward(maturity), maturity, 0, 0, 0, 0);
}

// Black value at the smile's volatility for the strike.
double market_value(double K) {
    const double vol = market()->smile_at(maturity)->vol_at_strike(K);
    // blackFormula expects the standard deviation to expiry, hence the square root of the
    // maturity, and takes the discount factor as its last argument, so the result is a present
    // value.
    return QuantLib::blackFormula(QuantLib::Option::Call, K, market()->forward(maturity), vol * std::sqrt(maturity),
                                  discount_factor(market()->domestic_curve, maturity));
}

void calibration(benchmark::State& state) {
    const int n_states = int(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(calibrated(n_states));
}

void mixed_call(benchmark::State& state) {
    const auto model = calibrated(int(state.range(0)));
    const auto product = atm_call();
    double value = 0.0;
    // Calibration stays outside the loop; the timing covers building the pricing model from the
    // calibrated one as well as the roll-back.
    for (auto _ : state) value = std::make_shared<MixedDupire>(n_spot, n_time, model, product)->pv();
    state.counters["error"] = value - market_value(product->strike);
}

void dupire_call(benchmark::State& state) {
    const auto model = std::make_shared<Dupire>(n_spot, n_time, maturity, market());
    const auto product = atm_call();
    double value = 0.0;
    // Same grid sizes, product and reference value as mixed_call, so both times and errors can be
    // compared directly.
    for (auto _ : state) value = std::make_shared<Dupire>(n_spot, n_time, model, product)->pv();
    state.counters["error"] = value - market_value(product->strike);
}

// The closed form of the stochastic-volatility part: per state a Black value at the state's
// total variance over the tenor intervals.
double sv_closed_form(const MixedDupire& m, double K) {
    const auto& e = m.vol_tenors;
    double value = 0.0;
    for (std::size_t j = 0; j < m.states.n; ++j) {
        double variance = 0.0, from = 0.0;
        for (std::size_t k = 0; k < e.size() && from < maturity; ++k) {
            // Each tenor ends an interval, cut at the maturity, and the last tenor's parameters
            // are extended to it. For maturity 1, tenors 0.5 and 2 give 0 to 0.5 and 0.5 to 1;
            // tenors 0.25 and 0.5 give 0 to 0.25 and 0.25 to 1.
            const double to = k + 1 == e.size() ? maturity : std::min(e[k], maturity);
            const double o = m.vol_omega[k], a = m.vol_alpha[k];
            // The state's volatility is o exp(a z - a^2 / 2) at its node z, squared here and
            // multiplied by the interval length. With o = 0.2, a = 0.5 and z = 1 the volatility is
            // about 0.291 and the variance about 0.0847 per year; a = 0 leaves o^2 in every state.
            variance += o * o * std::exp(2 * a * m.states.nodes[j] - a * a) * (to - from);
            from = to;
        }
        // The variance is already summed over time, so its root goes in without a further maturity
        // factor.
        value += m.states.weights[j] * QuantLib::blackFormula(QuantLib::Option::Call, K, market()->forward(maturity),
                                                              std::sqrt(variance),
                                                              discount_factor(market()->domestic_curve, maturity));
    }
    return value;
}

void mixed_call_sv(benchmark::State& state) {
    const auto model = calibrated(int(state.range(0)));
    const auto product = atm_call();
    double value = 0.0;
    for (auto _ : state) value = std::make_shared<MixedDupire>(n_spot, n_time, model, product)->pv_sv();
    // Compared with the closed form on the model's own parameters, not with the market, so the
    // misfit of this part to the smile does not enter the error.
    state.counters["error"] = value - sv_closed_form(*model, product->strike);
}

void quantlib_sv_closed_form(benchmark::State& state) {
    const auto model = calibrated(int(state.range(0)));
    // The strike is read once, so building the product is not timed.
    const double K = atm_call()->strike;
    for (auto _ : state) benchmark::DoNotOptimize(sv_closed_form(*model, K));
}

// One batch per state, summed with the weights; error of the discounted value against Black.
void mixed_monte_carlo(benchmark::State& state) {
    const auto model = calibrated(int(state.range(0)));
    const auto product = atm_call();
    const int paths = int(state.range(1));
    double value = 0.0;
    for (auto _ : state) {
        const MixedDupireMC mc(paths, 50, model, product);
        // Reset so that the counter reflects one full sum over the states rather than a total over
        // iterations.
        value = 0.0;
        for (uint64_t k = 0; k < mc.n_states; ++k) value += mc.weights[k] * mc.mixture_product_pv(k);
    }
    // The Monte-Carlo sum is discounted here because market_value already includes the discount
    // factor.
    state.counters["error"] =
        value * discount_factor(market()->domestic_curve, maturity) - market_value(product->strike);
    // The count is the work of a single iteration; this flag multiplies it by the iterations and
    // divides by the elapsed time, giving a throughput.
    state.counters["path_steps"] = benchmark::Counter(double(paths) * 52 * double(model->states.n),
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(calibration)->Arg(1)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(dupire_call)->Unit(benchmark::kMillisecond);
BENCHMARK(mixed_call)->Arg(1)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(mixed_call_sv)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(quantlib_sv_closed_form)->Arg(5)->Arg(9)->Unit(benchmark::kMicrosecond);
// The first argument is the number of states, the second the number of paths, 16384.
BENCHMARK(mixed_monte_carlo)->Args({5, 1 << 14})->Args({9, 1 << 14})->Unit(benchmark::kMillisecond);

// Written out instead of BENCHMARK_MAIN so that the GSL handler is in place before the first
// benchmark runs; the benchmarks here do not install it themselves.
int main(int argc, char** argv) {
    gsl_set_error_handler(&gsl_throws);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
