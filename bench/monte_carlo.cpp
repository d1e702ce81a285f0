// Monte-Carlo valuation of a European call under a calibrated Dupire model: path-steps per
// second of the parallel pricer for 1, 2, 4 and 8 tasks, of one mixture state of the mixed
// model calibrated to the same market, and of QuantLib's Monte-Carlo European engine over the
// same tabulated local volatility (bilinear in time and strike). The machine's own reference
// is a plain compute-bound loop run in as many tasks: what it keeps per task at 8 tasks is
// what the pricer's tasks can be expected to keep.
#include <benchmark/benchmark.h>

#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>
#include <Ostrel/Product.hpp>
#include <Ostrel/Utility.hpp>

#include <ql/exercise.hpp>
#include <ql/instruments/payoffs.hpp>
#include <ql/instruments/vanillaoption.hpp>
#include <ql/pricingengines/vanilla/mceuropeanengine.hpp>
#include <ql/processes/blackscholesprocess.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/volatility/equityfx/blackconstantvol.hpp>
#include <ql/termstructures/volatility/equityfx/fixedlocalvolsurface.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>

#include <gsl/gsl_errno.h>

#include <cmath>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace Ostrel;

constexpr int paths_per_task = 1 << 16;
constexpr int steps_per_sqrt_year = 100;
constexpr double maturity = 1.0;

MatrixHandle table(std::initializer_list<std::initializer_list<double>> rows) {
    const size_t cols = rows.begin()->size();
    MatrixHandle m = make_matrix(rows.size(), cols);
    size_t i = 0;
    for (const auto& row : rows) {
        size_t j = 0;
        for (double v : row) m.matrix->data[i * cols + j++] = v;
        ++i;
    }
    return m;
}

// A EUR/USD-like market of five tenors with butterflies and risk reversals.
struct Market {
    std::shared_ptr<Process> process;
    std::shared_ptr<Dupire> model;
    std::shared_ptr<Product> call;
    MatrixHandle mixing;

    Market() {
        gsl_set_error_handler([](const char* reason, const char* file, int line, int) {
            throw std::runtime_error(std::string("gsl: ") + file + ":" + std::to_string(line) +
                                     ": " + reason);
        });
        auto domestic = table({{0.25, 0.9880}, {0.5, 0.9762}, {1, 0.9530}, {2, 0.9085}, {5, 0.7890}});
        auto foreign = table({{0.25, 0.9925}, {0.5, 0.9851}, {1, 0.9705}, {2, 0.9420}, {5, 0.8630}});
        auto quotes = table({{0.0833, 0.0030, 0.0012, 0.0750, -0.0040, -0.0075, 1},
                             {0.25, 0.0036, 0.0014, 0.0780, -0.0052, -0.0095, 1},
                             {0.5, 0.0042, 0.0016, 0.0800, -0.0060, -0.0110, 11},
                             {1, 0.0048, 0.0018, 0.0820, -0.0068, -0.0125, 11},
                             {2, 0.0055, 0.0020, 0.0840, -0.0075, -0.0140, 11}});
        process = std::make_shared<Process>(45000, 1.10, domestic, foreign, quotes, 1);
        model = std::make_shared<Dupire>(200, 50, 2.0, process);
        call = make_product("C", process->forward(maturity), maturity, 0, 0, 0, 0);
        mixing = table({{0.0, 0.5}, {1.0, 1.0}, {2.0, 1.0}});
    }
};

Market& market() {
    static Market m;
    return m;
}

void DupireMC_AsyncCall(benchmark::State& state) {
    Market& m = market();
    const auto tasks = static_cast<uint64_t>(state.range(0));
    const DupireMC pricer(paths_per_task, steps_per_sqrt_year, m.model, m.call);
    const double steps = static_cast<double>(pricer.time_grid.size() - 1);
    double value = 0;
    for (auto _ : state) benchmark::DoNotOptimize(value = pricer.async_product_pv(tasks));
    state.counters["path_steps_per_s"] = benchmark::Counter(
        steps * paths_per_task * static_cast<double>(tasks), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["path_steps_per_s_per_task"] = benchmark::Counter(
        steps * paths_per_task, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["value"] = value;
}
BENCHMARK(DupireMC_AsyncCall)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// One batch of the mixed model per state, on the calling thread, with the Dupire pricer's
// paths and steps: the same per-state path-step rate is the aim.
void MixedDupireMC_State(benchmark::State& state) {
    Market& m = market();
    static const auto mixed = std::make_shared<MixedDupire>(200, 50, 2.0, m.process, m.mixing, 5);
    const auto k = static_cast<uint64_t>(state.range(0));
    const MixedDupireMC pricer(paths_per_task, steps_per_sqrt_year, mixed, m.call);
    const double steps = static_cast<double>(pricer.time_grid.size() - 1);
    double value = 0;
    for (auto _ : state) benchmark::DoNotOptimize(value = pricer.mixture_product_pv(k));
    state.counters["path_steps_per_s"] =
        benchmark::Counter(steps * paths_per_task, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["value"] = value;
}
BENCHMARK(MixedDupireMC_State)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// The machine's reference: a compute-bound loop of about a path step's arithmetic (a
// multiply-add recursion per element over arrays that stay in the first-level cache, no
// memory traffic, no calls) in as many asynchronous tasks as the pricer uses.
constexpr size_t compute_loop_size = 1024, compute_loop_sweeps = 80000;
constexpr double compute_loop_steps = double(compute_loop_size) * double(compute_loop_sweeps);

double compute_loop() {
    constexpr size_t n = compute_loop_size, sweeps = compute_loop_sweeps;
    std::vector<double> x(n, 0.0), z(n);
    for (size_t i = 0; i < n; ++i) z[i] = 1e-3 * static_cast<double>(i % 17) - 8e-3;
    for (size_t k = 0; k < sweeps; ++k)
        for (size_t i = 0; i < n; ++i) {
            const double s = 0.01 * (1.0 + 0.5 * x[i] * x[i]);
            x[i] = x[i] * 0.999 + (z[i] - 0.5 * s) * s;
        }
    double sum = 0.0;
    for (double v : x) sum += v;
    return sum;
}

void ComputeLoop_Reference(benchmark::State& state) {
    const auto tasks = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<std::future<double>> runs;
        for (size_t i = 0; i < tasks; ++i) runs.push_back(std::async(std::launch::async, compute_loop));
        for (auto& run : runs) benchmark::DoNotOptimize(run.get());
    }
    state.counters["steps_per_s_per_task"] =
        benchmark::Counter(compute_loop_steps, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(ComputeLoop_Reference)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same local volatility as a QuantLib surface: strikes K = F(t) exp(x) per time row.
QuantLib::ext::shared_ptr<QuantLib::GeneralizedBlackScholesProcess> quantlib_process(const Market& m) {
    using namespace QuantLib;
    const Date today(45000);
    Settings::instance().evaluationDate() = today;
    const DayCounter dc = Actual365Fixed();
    const Ostrel::Matrix& lv = *m.model->local_vol.matrix;
    const Ostrel::VectorHandle& t = m.model->time_grid;
    const Ostrel::VectorHandle& x = m.model->spot_grid;

    std::vector<Time> times;
    std::vector<ext::shared_ptr<std::vector<Real>>> strikes;
    std::vector<size_t> rows;
    for (size_t r = 1; r < t.size(); ++r) {  // row 0 repeats row 1 at time 0
        times.push_back(t[r]);
        rows.push_back(r);
        auto k = ext::make_shared<std::vector<Real>>();
        const double F = m.process->forward(t[r]);
        for (size_t j = 0; j < x.size(); ++j) k->push_back(F * std::exp(x[j]));
        strikes.push_back(k);
    }
    auto matrix = ext::make_shared<QuantLib::Matrix>(x.size(), times.size());
    for (size_t c = 0; c < rows.size(); ++c)
        for (size_t j = 0; j < x.size(); ++j) (*matrix)[j][c] = lv.data[rows[c] * lv.tda + j];
    Handle<LocalVolTermStructure> local_vol(
        ext::make_shared<FixedLocalVolSurface>(today, times, strikes, matrix, dc));

    // flat curves with the market's rates to the maturity
    const double rd = -std::log(discount_factor(m.process->domestic_curve, maturity)) / maturity;
    const double rf = -std::log(discount_factor(m.process->foreign_curve, maturity)) / maturity;
    Handle<Quote> spot(ext::make_shared<SimpleQuote>(m.process->spot));
    Handle<YieldTermStructure> domestic(ext::make_shared<FlatForward>(today, rd, dc));
    Handle<YieldTermStructure> foreign(ext::make_shared<FlatForward>(today, rf, dc));
    Handle<BlackVolTermStructure> black(
        ext::make_shared<BlackConstantVol>(today, NullCalendar(), 0.08, dc));
    return ext::make_shared<GeneralizedBlackScholesProcess>(spot, foreign, domestic, black, local_vol);
}

void QuantLib_MCEuropean_LocalVol(benchmark::State& state) {
    using namespace QuantLib;
    Market& m = market();
    const auto process = quantlib_process(m);
    const Date expiry = Date(45000) + 365;
    VanillaOption option(ext::make_shared<PlainVanillaPayoff>(Option::Call, m.call->strike),
                         ext::make_shared<EuropeanExercise>(expiry));
    const Size steps = steps_per_sqrt_year;
    const Size samples = static_cast<Size>(state.range(0));
    double value = 0;
    for (auto _ : state) {
        option.setPricingEngine(MakeMCEuropeanEngine<PseudoRandom>(process)
                                    .withSteps(steps)
                                    .withSamples(samples)
                                    .withSeed(42));
        benchmark::DoNotOptimize(value = option.NPV());
    }
    state.counters["path_steps_per_s"] = benchmark::Counter(
        static_cast<double>(steps * samples), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["value"] = value;
}
BENCHMARK(QuantLib_MCEuropean_LocalVol)->Arg(1 << 13)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
