// The Dupire PDE side by side with a bare Crank-Nicolson pass over the same grids and with
// QuantLib's finite-difference engine on a tabulated local-volatility surface: time per value
// and error against the closed forms, on a flat and on a smiled market.
#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "../tests/common/markets.hpp"

#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>

#include <ql/exercise.hpp>
#include <ql/experimental/barrieroption/analyticdoublebarrierengine.hpp>
#include <ql/experimental/barrieroption/doublebarrieroption.hpp>
#include <ql/instruments/vanillaoption.hpp>
#include <ql/pricingengines/blackformula.hpp>
#include <ql/pricingengines/vanilla/fdblackscholesvanillaengine.hpp>
#include <ql/processes/blackscholesprocess.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/volatility/equityfx/blackconstantvol.hpp>
#include <ql/termstructures/volatility/equityfx/fixedlocalvolsurface.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Ostrel;
namespace ql = QuantLib;

namespace {

// In years. Under Actual365Fixed it equals 365 days, so the QuantLib options below expire at today
// + 365; the two must change together.
constexpr double maturity = 1.0;
// Reference date of the QuantLib curves and volatilities, and the evaluation date that main sets.
const ql::Date today(15, ql::March, 2024);

struct Grid {
    int n_spot, n_time;
};
// Both directions double from one grid to the next, so the nominal node count grows fourfold:
// 5000, 20000, 80000.
const Grid grids[] = {{100, 50}, {200, 100}, {400, 200}};

std::string label(const Grid& g) { return std::to_string(g.n_spot) + "x" + std::to_string(g.n_time); }

// make_market fills everything but knock_out, which stays 0 until all_markets computes it, since
// the two markets get that value in different ways.
struct Market {
    std::string name;
    std::shared_ptr<Process> process;
    double strike;     // at the money: today's spot
    double reference;  // Black value of the call with the smile's volatility at the strike
    double upper, lower;
    double knock_out;  // reference value of the knock-out with the window [0, T]
};

// The process's log-discount curve seen by QuantLib.
class CurveView : public ql::YieldTermStructure {
public:
    explicit CurveView(std::shared_ptr<Interp1D> curve)
        : ql::YieldTermStructure(today, ql::NullCalendar(), ql::Actual365Fixed()), curve_(std::move(curve)) {}
    // Upper end of the range that QuantLib accepts for this curve: 99 years of 365 days, far
    // beyond the one-year maturity used here.
    ql::Date maxDate() const override { return today + 99 * 365; }

protected:
    // QuantLib passes t in years from today by the curve's day counter, and it goes unchanged to
    // the process's own curve.
    ql::DiscountFactor discountImpl(ql::Time t) const override { return discount_factor(curve_, t); }

private:
    std::shared_ptr<Interp1D> curve_;
};

// Wraps a process as a QuantLib one. The foreign curve goes where QuantLib expects the dividend
// curve, the domestic one where it expects the risk-free curve. vol is a single constant for all
// strikes and dates.
ql::ext::shared_ptr<ql::GeneralizedBlackScholesProcess> ql_process(const Process& p, double vol,
                                                                    ql::Handle<ql::LocalVolTermStructure> local) {
    ql::Handle<ql::Quote> x0(ql::ext::make_shared<ql::SimpleQuote>(p.spot));
    ql::Handle<ql::YieldTermStructure> foreign(ql::ext::make_shared<CurveView>(p.foreign_curve));
    ql::Handle<ql::YieldTermStructure> domestic(ql::ext::make_shared<CurveView>(p.domestic_curve));
    ql::Handle<ql::BlackVolTermStructure> black(
        ql::ext::make_shared<ql::BlackConstantVol>(today, ql::NullCalendar(), vol, ql::Actual365Fixed()));
    // Without a surface, the shorter constructor lets QuantLib derive the local volatility from
    // the constant black one.
    if (local.empty())
        return ql::ext::make_shared<ql::GeneralizedBlackScholesProcess>(x0, foreign, domestic, black);
    return ql::ext::make_shared<ql::GeneralizedBlackScholesProcess>(x0, foreign, domestic, black, local);
}

Market make_market(const std::string& name, const markets::Market& m) {
    Market market{name, m.process(), 0, 0, 0, 0, 0};
    const Process& p = *market.process;
    market.strike = p.spot;
    const double F = p.forward(maturity), df = discount_factor(p.domestic_curve, maturity);
    const double vol = p.smile_at(maturity)->vol_at_strike(market.strike);
    // blackFormula takes the forward and the total standard deviation, not the annual volatility.
    // With maturity 1.0, the factor sqrt(maturity) is 1.
    market.reference = ql::blackFormula(ql::Option::Call, market.strike, F, vol * std::sqrt(maturity), df);
    // Barriers lie 15 % above and below the spot, so a spot of 100 would give 115 and 85.
    market.upper = 1.15 * p.spot;
    market.lower = 0.85 * p.spot;
    return market;
}

std::vector<Market>& all_markets() {
    // Built once, on the first call. That call must come after main has set the evaluation date,
    // because QuantLib values an option at zero once its exercise date lies before that date.
    static std::vector<Market> markets_ = [] {
        std::vector<Market> v = {make_market("flat", markets::flat_market()),
                                 make_market("smiled", markets::smiled_market())};
        // Flat market: the analytic double-barrier value. Smiled market: the Dupire PDE itself
        // on a fine grid.
        {
            Market& flat = v[0];
            const auto process = ql_process(*flat.process, 0.10, {});
            // The arguments are lower barrier, upper barrier, then a rebate of 0. The barriers are
            // live for the whole life of the option, which matches the window [0, T] of the PDE
            // product.
            ql::DoubleBarrierOption option(
                ql::DoubleBarrier::KnockOut, flat.lower, flat.upper, 0.0,
                ql::ext::make_shared<ql::PlainVanillaPayoff>(ql::Option::Call, flat.strike),
                ql::ext::make_shared<ql::EuropeanExercise>(today + 365));
            option.setPricingEngine(ql::ext::make_shared<ql::AnalyticDoubleBarrierEngine>(process));
            flat.knock_out = option.NPV();
        }
        {
            Market& smiled = v[1];
            // 1600x800 is four times the finest benchmarked grid in each direction. The smiled
            // knock-out error is therefore a distance to a finer run of the same method, not to a
            // closed form.
            const auto fine = std::make_shared<Dupire>(1600, 800, maturity, smiled.process);
            smiled.knock_out = std::make_shared<Dupire>(
                1600, 800, fine,
                make_product("KOC", smiled.strike, maturity, smiled.upper, smiled.lower, 0.0, maturity))->pv();
        }
        return v;
    }();
    return markets_;
}

// Calibrations made once, outside the timings.
std::shared_ptr<Dupire> calibrated(const Market& market, const Grid& g) {
    static std::map<std::string, std::shared_ptr<Dupire>> cache;
    // The key joins market name and grid, as in "flat100x50". operator[] inserts a null pointer
    // for a new key, and the test below fills it; if the constructor throws, the slot stays null
    // and the next call tries again.
    auto& slot = cache[market.name + label(g)];
    if (!slot)
        slot = std::make_shared<Dupire>(g.n_spot, g.n_time, maturity, market.process);
    return slot;
}

void calibration(benchmark::State& state, const Market& market, Grid g) {
    // The model is a temporary, so each timed iteration covers its construction and its
    // destruction.
    for (auto _ : state)
        benchmark::DoNotOptimize(std::make_shared<Dupire>(g.n_spot, g.n_time, maturity, market.process));
}

void local_vol(benchmark::State& state, const Market& market, Grid g) {
    // Fetching the model before the loop keeps a first calibration out of the timing; the
    // benchmarks below do the same.
    const auto model = calibrated(market, g);
    for (auto _ : state)
        benchmark::DoNotOptimize(market.process->local_vol(model->time_grid, model->spot_grid));
}

// "pv" of the calibration model: the call at the spot on the calibration grids.
void dupire_call(benchmark::State& state, const Market& market, Grid g) {
    const auto model = calibrated(market, g);
    double value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(value = model->pv());
    // Signed error of the last iteration's value. The reporter picks it up under the name "error",
    // and the summary table takes its absolute value.
    state.counters["error"] = value - market.reference;
    state.counters["nodes"] = double(model->time_grid.size() * model->spot_grid.size());
}

// A valuation model of the same call: lays out its own stage and resamples the surface.
void dupire_call_valuation(benchmark::State& state, const Market& market, Grid g) {
    const auto model = calibrated(market, g);
    // The zeros fill the barrier and window arguments that the knock-out below sets. The clone is
    // built once, outside the loop, so only pv() is timed.
    const auto clone = std::make_shared<Dupire>(g.n_spot, g.n_time, model,
                                                make_product("C", market.strike, maturity, 0, 0, 0, 0));
    double value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(value = clone->pv());
    state.counters["error"] = value - market.reference;
}

void dupire_knock_out(benchmark::State& state, const Market& market, Grid g) {
    const auto model = calibrated(market, g);
    // Strike, barriers and window are those behind market.knock_out, so the error below compares
    // the same product.
    const auto clone = std::make_shared<Dupire>(
        g.n_spot, g.n_time, model,
        make_product("KOC", market.strike, maturity, market.upper, market.lower, 0.0, maturity));
    double value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(value = clone->pv());
    state.counters["error"] = value - market.knock_out;
}

// One tridiagonal multiply and one solve per step over the calibration grids: the floor of
// any Crank-Nicolson roll-back on them.
void bare_crank_nicolson(benchmark::State& state, const Market& market, Grid g) {
    const auto model = calibrated(market, g);
    const VectorHandle x = model->spot_grid, t = model->time_grid;
    const VectorHandle D = fd_derivative_bands(x, 1) - fd_derivative_bands(x, 2);
    // One mean step for the whole run: the last time divided by the number of steps, whatever the
    // spacing of the time grid.
    const double dt = t[t.size() - 1] / double(t.size() - 1);
    // 0.5 * 0.1 * 0.1 = 0.005 scales the bands and 0.03 goes on the diagonal. These are fixed
    // numbers, not the market's, so the run yields a time to compare with and sets no error
    // counter.
    const VectorHandle B = add_to_diagonal(D * (0.5 * 0.1 * 0.1), 0.03);
    TridiagonalOperator explicit_half(x, ExpLinear, ExpLinear), implicit_half(x, ExpLinear, ExpLinear);
    // The pair forms one Crank-Nicolson step, (I + dt/2 B) V_new = (I - dt/2 B) V_old. With dt =
    // 0.02 the two operators are I - 0.01 B and I + 0.01 B.
    explicit_half.set_coefficients(add_to_diagonal(B * (-0.5 * dt), 1.0));
    implicit_half.set_coefficients(add_to_diagonal(B * (0.5 * dt), 1.0));
    const VectorHandle payoff = model->payoff_on_spot_grid();
    VectorHandle V = make_vector(payoff.size());
    for (auto _ : state) {
        // Each iteration restarts from the payoff. The elements are copied because V = payoff
        // would make both handles share one array, and the steps below would then overwrite the
        // payoff.
        std::copy(payoff.data, payoff.data + payoff.size(), V.data);
        for (std::size_t step = 1; step < t.size(); ++step) {
            // Both calls work in place, which the operator allows. The zeros have no effect, since
            // ExpLinear uses no boundary value.
            explicit_half.apply(V, V, 0.0, 0.0);
            implicit_half.solve(V, V, 0.0, 0.0);
        }
        benchmark::DoNotOptimize(V.data[0]);
    }
}

// QuantLib's engine with the calibrated surface tabulated at the calibration nodes (strikes
// F(t) exp(x_j)), on grids of the same size: the same number of time steps and spot nodes.
void quantlib_local_vol(benchmark::State& state, const Market& market, Grid g) {
    const auto model = calibrated(market, g);
    const Process& p = *market.process;
    const VectorHandle t = model->time_grid, x = model->spot_grid;
    std::vector<ql::Time> times;
    std::vector<ql::ext::shared_ptr<std::vector<ql::Real>>> strikes;
    // Starts at 1 to leave out the row at the first time, so time r sits at position r - 1 in
    // times, strikes and the columns of lv.
    for (std::size_t r = 1; r < t.size(); ++r) {
        times.push_back(t[r]);
        auto row = ql::ext::make_shared<std::vector<ql::Real>>();
        // The nodes are logs of strike over forward, so every date needs its own strike row: x = 0
        // is the forward of that date.
        for (std::size_t j = 0; j < x.size(); ++j)
            row->push_back(p.forward(t[r]) * std::exp(x[j]));
        strikes.push_back(row);
    }
    // One row per strike and one column per time, the layout the surface expects, hence the
    // swapped indices in the loop below.
    auto lv = ql::ext::make_shared<ql::Matrix>(x.size(), times.size());
    for (std::size_t r = 1; r < t.size(); ++r)
        for (std::size_t j = 0; j < x.size(); ++j)
            (*lv)[j][r - 1] = model->local_vol(r, j);
    ql::Handle<ql::LocalVolTermStructure> surface(
        ql::ext::make_shared<ql::FixedLocalVolSurface>(today, times, strikes, lv, ql::Actual365Fixed()));
    const auto process = ql_process(p, 0.10, surface);
    // t.size() nodes make t.size() - 1 steps. The 0 means no damping steps, and the final true
    // makes the engine use the local-volatility surface; without it the constant 0.10 would be
    // used.
    const auto engine = ql::ext::make_shared<ql::FdBlackScholesVanillaEngine>(
        process, t.size() - 1, x.size(), 0, ql::FdmSchemeDesc::Douglas(), true);
    ql::VanillaOption option(ql::ext::make_shared<ql::PlainVanillaPayoff>(ql::Option::Call, market.strike),
                             ql::ext::make_shared<ql::EuropeanExercise>(today + 365));
    option.setPricingEngine(engine);
    double value = 0;
    for (auto _ : state) {
        // An instrument keeps its NPV after the first calculation. Without this call, later
        // iterations would time only the reading of the stored number.
        option.recalculate();
        benchmark::DoNotOptimize(value = option.NPV());
    }
    state.counters["error"] = value - market.reference;
}

// Keeps each run's time and error for the summary of ratios.
class Summary : public benchmark::ConsoleReporter {
public:
    Summary() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // The adjusted time is per iteration in the run's own unit, and dividing by the
            // multiplier gives seconds: 250 microseconds / 1e6 = 2.5e-4. A name reported twice
            // keeps its last value.
            seconds[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // Benchmarks that set no error counter get no entry here, so a lookup has to allow for
            // a missing name.
            const auto e = run.counters.find("error");
            if (e != run.counters.end())
                errors[run.benchmark_name()] = e->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds, errors;
};

// Turns a GSL error into an exception carrying its place and reason, so a failed routine does not
// carry on with bad numbers. The numeric error code is dropped.
void gsl_throws(const char* reason, const char* file, int line, int) {
    throw std::runtime_error(std::string("gsl: ") + file + ":" + std::to_string(line) + ": " + reason);
}

}  // namespace

int main(int argc, char** argv) {
    // The handler and the evaluation date come first because all_markets, called below, already
    // builds models and prices options.
    gsl_set_error_handler(&gsl_throws);
    ql::Settings::instance().evaluationDate() = today;
    benchmark::Initialize(&argc, argv);
    // The first call computes the reference values, including the 1600x800 models, before any
    // benchmark runs and whatever filter is given on the command line.
    for (const Market& m : all_markets()) {
        for (const Grid& g : grids) {
            // Names take the form "dupire_call/flat/100x50". The summary loop below rebuilds the
            // same suffix to find its entries, so the two must stay equal.
            const std::string suffix = "/" + m.name + "/" + label(g);
            const auto add = [&](const std::string& what, void (*f)(benchmark::State&, const Market&, Grid)) {
                benchmark::RegisterBenchmark((what + suffix).c_str(), f, m, g)->Unit(benchmark::kMicrosecond);
            };
            add("calibration", calibration);
            add("local_vol", local_vol);
            add("dupire_call", dupire_call);
            add("dupire_call_valuation", dupire_call_valuation);
            add("bare_crank_nicolson", bare_crank_nicolson);
            add("quantlib_local_vol", quantlib_local_vol);
            add("dupire_knock_out", dupire_knock_out);
        }
    }
    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);

    std::printf("\nRatios measured in this run (ql/KO: QuantLib's vanilla call beside the knock-out, which it has no\n"
                "engine for on this surface); |error| against Black (calls) and the knock-out reference:\n");
    std::printf("%-7s %-8s %11s %11s %14s %11s %9s %9s %11s %13s %13s %11s %11s %11s\n", "market", "grid", "call/bare",
                "ql/call", "valuation/bare", "ql/valuat.", "KO/bare", "ql/KO", "|err| call", "|err| valuat.", "|err| ql",
                "|err| KO", "calib. ms", "lv ms");
    for (const Market& m : all_markets())
        for (const Grid& g : grids) {
            const std::string s = "/" + m.name + "/" + label(g);
            // A benchmark left out by a filter gives NAN, which carries through the ratios and
            // prints as nan instead of stopping the table.
            const auto time = [&](const std::string& what) {
                const auto it = summary.seconds.find(what + s);
                return it == summary.seconds.end() ? NAN : it->second;
            };
            const auto error = [&](const std::string& what) {
                const auto it = summary.errors.find(what + s);
                return it == summary.errors.end() ? NAN : std::abs(it->second);
            };
            // The arguments follow the 14 headings above in order: two labels, six time ratios,
            // four errors and two times turned from seconds into milliseconds. A call of 300
            // microseconds against a bare pass of 150 prints 2.00.
            std::printf("%-7s %-8s %11.2f %11.1f %14.2f %11.1f %9.2f %9.1f %11.2e %13.2e %13.2e %11.2e %11.1f %11.1f\n",
                        m.name.c_str(), label(g).c_str(), time("dupire_call") / time("bare_crank_nicolson"),
                        time("quantlib_local_vol") / time("dupire_call"),
                        time("dupire_call_valuation") / time("bare_crank_nicolson"),
                        time("quantlib_local_vol") / time("dupire_call_valuation"),
                        time("dupire_knock_out") / time("bare_crank_nicolson"),
                        time("quantlib_local_vol") / time("dupire_knock_out"), error("dupire_call"),
                        error("dupire_call_valuation"), error("quantlib_local_vol"), error("dupire_knock_out"),
                        time("calibration") * 1e3, time("local_vol") * 1e3);
        }
    benchmark::Shutdown();
}
