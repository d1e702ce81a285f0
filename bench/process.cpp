// Market data: building a process from a five-tenor quote table for each smile family,
// local volatility on a 100 x 201 grid, and strikes for a delta, with QuantLib's
// counterparts beside them.
#include "../tests/common/markets.hpp"

#include <Ostrel/Process.hpp>

#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>
#include <ql/experimental/fx/blackdeltacalculator.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/volatility/equityfx/blackvariancesurface.hpp>
#include <ql/termstructures/volatility/equityfx/localvolsurface.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/math/interpolations/bicubicsplineinterpolation.hpp>

#include <cmath>
#include <stdexcept>
#include <string>

using namespace Ostrel;

namespace {

// Indexed by the smile type number that is also passed to process(type), so the order must follow
// the values of SmileType or the labels go wrong.
const char* const smile_names[] = {"PolyInDelta", "Uni-SVI", "Bi-SVI", "Tri-SVI", "ThreeSVI", "LowVolThreeSVI"};

// Keeps just the reason text. BENCHMARK_MAIN supplies main, so the benchmarks that call Ostrel
// install this handler themselves, before they build a process.
void throwing_gsl_handler(const char* reason, const char*, int, int) { throw std::runtime_error(reason); }

// Both ends are included, so n must be at least 2 for the divisor n - 1 to be nonzero. With -0.5,
// 0.5 and 201 the step is 1/200 = 0.005.
VectorHandle uniform(double lo, double hi, size_t n) {
    VectorHandle v = make_vector(n);
    for (size_t i = 0; i < n; ++i) v[i] = lo + (hi - lo) * i / (n - 1);
    return v;
}

// 100 times to two years, 201 log-moneyness nodes over about five standard deviations
const VectorHandle lv_times = uniform(0.0, 2.0, 100);
// The odd count puts a node on the forward itself: index 100 gives -0.5 + 100/200 = 0.
const VectorHandle lv_xs = uniform(-0.5, 0.5, 201);

void BM_ProcessConstruction(benchmark::State& state) {
    gsl_set_error_handler(&throwing_gsl_handler);
    const markets::Market m = markets::smiled_market();
    const int type = static_cast<int>(state.range(0));
    state.SetLabel(smile_names[type]);
    // The quotes are prepared once outside the loop; the smile fit for the chosen family is part
    // of what is timed.
    for (auto _ : state) benchmark::DoNotOptimize(m.process(type));
}
// DenseRange includes both ends, so 0 to 5 covers the six names.
BENCHMARK(BM_ProcessConstruction)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void BM_LocalVol(benchmark::State& state) {
    gsl_set_error_handler(&throwing_gsl_handler);
    const int type = static_cast<int>(state.range(0));
    state.SetLabel(smile_names[type]);
    // The process is fitted once, leaving the evaluation of the local volatility grid as the timed
    // work.
    const auto process = markets::smiled_market().process(type);
    for (auto _ : state) benchmark::DoNotOptimize(process->local_vol(lv_times, lv_xs));
}
BENCHMARK(BM_LocalVol)->Arg(SmileType::PolyInDelta)->Arg(SmileType::UniSVI)->Unit(benchmark::kMillisecond);

// QuantLib's Dupire surface over implied vols sampled from the same process on a strike grid
// at the five tenors, read on the same 100 x 201 grid.
void BM_LocalVol_QuantLib(benchmark::State& state) {
    using namespace QuantLib;
    gsl_set_error_handler(&throwing_gsl_handler);
    const auto process = markets::smiled_market().process(SmileType::PolyInDelta);
    const Date today(markets::valuation_date);
    // QuantLib's evaluation date is a global setting; it is aligned with the surface's reference
    // date.
    Settings::instance().evaluationDate() = today;
    const DayCounter dc = Actual365Fixed();
    std::vector<Date> dates;
    std::vector<Real> strikes;
    // 81 strikes at log-moneyness -0.8 to 0.8 around the one-year forward, with i = 40 on the
    // forward. The range is wider than the -0.5 to 0.5 being read, which keeps the reads away from
    // the edges.
    for (int i = 0; i < 81; ++i) strikes.push_back(process->forward(1.0) * std::exp(-0.8 + 0.02 * i));
    QuantLib::Matrix vols(strikes.size(), markets::tenors.size());
    for (size_t j = 0; j < markets::tenors.size(); ++j) {
        const double T = markets::tenors[j];
        // Tenors become whole days, so a T of 0.25 would give lround(91.25) = 91 days, and the
        // surface then sees 91/365 as its time.
        dates.push_back(today + static_cast<Integer>(std::lround(T * 365)));
        const auto smile = process->smile_at(T);
        // Strikes run down the rows and dates across the columns, the layout BlackVarianceSurface
        // expects.
        for (size_t i = 0; i < strikes.size(); ++i) vols[i][j] = smile->vol_at_strike(strikes[i]);
    }
    const auto variances = ext::make_shared<BlackVarianceSurface>(today, NullCalendar(), dates, strikes, vols, dc);
    // Local volatility needs second derivatives in strike, which the default bilinear
    // interpolation would leave as kinks at the nodes.
    variances->setInterpolation<Bicubic>();
    const Handle<BlackVolTermStructure> surface(variances);
    const Handle<YieldTermStructure> domestic(ext::make_shared<FlatForward>(today, 0.049, dc));
    const Handle<YieldTermStructure> foreign(ext::make_shared<FlatForward>(today, 0.037, dc));
    const Handle<Quote> spot(ext::make_shared<SimpleQuote>(process->spot));
    // The domestic curve takes the risk-free place and the foreign curve the dividend place.
    const LocalVolSurface local(surface, domestic, foreign, spot);
    for (auto _ : state) {
        double sum = 0.0;
        // Starts at index 1 because row 0 is time zero, leaving 99 x 201 = 19,899 reads per
        // iteration. The final true allows extrapolation beyond the quoted dates and strikes.
        for (size_t j = 1; j < lv_times.size(); ++j) {
            const double t = lv_times[j], F = process->forward(t);
            for (size_t i = 0; i < lv_xs.size(); ++i) sum += local.localVol(t, F * std::exp(lv_xs[i]), true);
        }
        // Summing and publishing the result keeps the reads from being optimised away.
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_LocalVol_QuantLib)->Unit(benchmark::kMillisecond);

// Strikes for a 25-delta put and call under each convention; premium-adjusted ones solve.
void BM_StrikeByDelta(benchmark::State& state) {
    gsl_set_error_handler(&throwing_gsl_handler);
    const int type = static_cast<int>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Smile::strike_by_delta(0.25, 1.095, 0.07, 0.98, type));
        benchmark::DoNotOptimize(Smile::strike_by_delta(-0.25, 1.095, 0.07, 0.98, type));
    }
}
BENCHMARK(BM_StrikeByDelta)->DenseRange(0, 3);

void BM_StrikeByDelta_QuantLib(benchmark::State& state) {
    using namespace QuantLib;
    // The position in this table is the benchmark argument, 0 to 3, so it has to stay in the order
    // of the conventions timed above for the two results to be comparable.
    const DeltaVolQuote::DeltaType types[] = {DeltaVolQuote::Spot, DeltaVolQuote::Fwd, DeltaVolQuote::PaSpot,
                                              DeltaVolQuote::PaFwd};
    const DeltaVolQuote::DeltaType type = types[state.range(0)];
    // QuantLib takes a spot and two discount factors instead of a forward: 1.095 / 0.98 = 1.1173
    // as spot, times 0.98 / 1.0, gives back the forward 1.095. The 0.07 is a total standard
    // deviation, not an annual volatility.
    const BlackDeltaCalculator call(Option::Call, type, 1.095 / 0.98, 1.0, 0.98, 0.07);
    const BlackDeltaCalculator put(Option::Put, type, 1.095 / 0.98, 1.0, 0.98, 0.07);
    for (auto _ : state) {
        benchmark::DoNotOptimize(call.strikeFromDelta(0.25));
        benchmark::DoNotOptimize(put.strikeFromDelta(-0.25));
    }
}
BENCHMARK(BM_StrikeByDelta_QuantLib)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
