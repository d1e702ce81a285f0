// The three-factor model: calibration (forward density sweep over spot x foreign rate x
// domestic rate) and the backward valuation of a call, beside QuantLib's three-dimensional
// finite-difference engine for stochastic volatility with a Hull-White short rate on grids of
// the same size. Both value a call on a flat market with a stochastic domestic rate (the
// stochastic volatility frozen by a vol of vol near 0, the three-factor local volatility held
// at the flat volatility); the counter "error" is the difference from QuantLib's analytic
// Black-Scholes Hull-White value.
#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>
#include <Ostrel/process/rates.hpp>

#include "../tests/common/markets.hpp"

#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>

#include <ql/exercise.hpp>
#include <ql/instruments/vanillaoption.hpp>
#include <ql/models/equity/hestonmodel.hpp>
#include <ql/models/shortrate/onefactormodels/hullwhite.hpp>
#include <ql/pricingengines/vanilla/analyticbsmhullwhiteengine.hpp>
#include <ql/pricingengines/vanilla/fdhestonhullwhitevanillaengine.hpp>
#include <ql/processes/blackscholesprocess.hpp>
#include <ql/processes/hestonprocess.hpp>
#include <ql/processes/hullwhiteprocess.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/volatility/equityfx/blackconstantvol.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Ostrel;
namespace ql = QuantLib;

namespace {

constexpr double vol = 0.10, rd = 0.03, rf = 0.01, a = 0.1, sigma_d = 0.01, rho_sd = 0.2;

void ignore_gsl_errors(const char*, const char*, int, int) {}

VectorHandle one(double x) {
    VectorHandle v = make_vector(1);
    v[0] = x;
    return v;
}

// Hull-White models on the process's curves with the volatility set to sigma after the
// calibration, so that the analytic value applies.
std::shared_ptr<HullWhite1F> hull_white(const Process& process, bool domestic, double sigma) {
    MatrixHandle vols = make_matrix(2, 2);
    for (std::size_t i = 0; i < 4; ++i) vols.matrix->data[i] = 0.01;
    const auto generator = std::make_shared<SwaptionGenerator>(
        process.date, domestic ? "USD" : "EUR", domestic ? process.domestic_curve : process.foreign_curve,
        std::vector<std::string>{"6M", "1Y"}, std::vector<std::string>{"3M", "1Y"}, vols);
    auto model = std::make_shared<HullWhite1F>(a, one(1.0), generator);
    model->sigmas[0] = sigma;
    return model;
}

std::shared_ptr<GeneralDupire> calibrate(const std::shared_ptr<Process>& process, int n) {
    const VectorHandle t = one(1.0);
    return std::make_shared<GeneralDupire>(n, n / 2, 1.0, process, hull_white(*process, true, sigma_d),
                                           hull_white(*process, false, 0.0), t, one(0.0), t, one(rho_sd), t,
                                           one(0.0));
}

// The flat market in QuantLib's terms: the process's date, its spot at time 0 and flat rates;
// the call is struck at the forward to one year.
struct QuantLibMarket {
    std::shared_ptr<Process> process = markets::flat_market(vol, rd, rf).process();
    ql::Date today{ql::Date(process->date)};
    ql::Handle<ql::Quote> spot{ql::ext::make_shared<ql::SimpleQuote>(process->spot)};
    ql::Handle<ql::YieldTermStructure> domestic{
        ql::ext::make_shared<ql::FlatForward>(today, rd, ql::Actual365Fixed(), ql::Continuous)};
    ql::Handle<ql::YieldTermStructure> foreign{
        ql::ext::make_shared<ql::FlatForward>(today, rf, ql::Actual365Fixed(), ql::Continuous)};
    double forward = process->forward(1.0);

    ql::VanillaOption call() const {
        return ql::VanillaOption(ql::ext::make_shared<ql::PlainVanillaPayoff>(ql::Option::Call, forward),
                                 ql::ext::make_shared<ql::EuropeanExercise>(today + 365));
    }
    double analytic() const {
        const auto process = ql::ext::make_shared<ql::BlackScholesMertonProcess>(
            spot, foreign, domestic,
            ql::Handle<ql::BlackVolTermStructure>(
                ql::ext::make_shared<ql::BlackConstantVol>(today, ql::NullCalendar(), vol, ql::Actual365Fixed())));
        ql::VanillaOption option = call();
        option.setPricingEngine(ql::ext::make_shared<ql::AnalyticBSMHullWhiteEngine>(
            rho_sd, process, ql::ext::make_shared<ql::HullWhite>(domestic, a, sigma_d)));
        return option.NPV();
    }
};

void BM_ThreeFactorCalibration(benchmark::State& state) {
    gsl_set_error_handler(&ignore_gsl_errors);
    const auto process = markets::smiled_market().process();
    ql::Settings::instance().evaluationDate() = ql::Date(process->date);
    const int n = int(state.range(0));
    std::shared_ptr<GeneralDupire> model;
    for (auto _ : state) {
        model = calibrate(process, n);
        benchmark::DoNotOptimize(model->local_vol(1, 0));
    }
    state.counters["cells"] = double(model->result.data.size());
    state.counters["steps"] = double(model->time_grid.size() - 1);
}
BENCHMARK(BM_ThreeFactorCalibration)->Arg(40)->Arg(80)->Arg(160)->Unit(benchmark::kMillisecond);

void BM_ThreeFactorCall(benchmark::State& state) {
    gsl_set_error_handler(&ignore_gsl_errors);
    const QuantLibMarket m;
    const auto& process = m.process;
    ql::Settings::instance().evaluationDate() = m.today;
    const int n = int(state.range(0));
    const auto model = calibrate(process, n);
    for (std::size_t r = 0; r < model->local_vol.size1(); ++r)
        for (std::size_t j = 0; j < model->local_vol.size2(); ++j) model->local_vol(r, j) = vol;
    const auto clone =
        std::make_shared<GeneralDupire>(n, n / 2, model, make_product("C", process->forward(1.0), 1.0, 0, 0, 0, 0));
    double value = 0.0;
    for (auto _ : state) benchmark::DoNotOptimize(value = clone->pv());
    state.counters["error"] = value - m.analytic();
    state.counters["cells"] = double(clone->result.data.size());
    state.counters["steps"] = double(clone->time_grid.size() - 1);
}
BENCHMARK(BM_ThreeFactorCall)->Arg(40)->Arg(80)->Arg(160)->Unit(benchmark::kMillisecond);

// Spot, variance and rate nodes as the three-factor model's spot and rate nodes at the same n.
void BM_QuantLibHestonHullWhiteCall(benchmark::State& state) {
    const QuantLibMarket m;
    ql::Settings::instance().evaluationDate() = m.today;
    const int n = int(state.range(0));
    std::size_t rate_steps = std::max<std::size_t>(24, std::size_t(std::lround(0.18 * n)));
    const std::size_t rate_points = rate_steps + rate_steps % 2 + 1;
    const auto heston = ql::ext::make_shared<ql::HestonModel>(
        ql::ext::make_shared<ql::HestonProcess>(m.domestic, m.foreign, m.spot, vol * vol, 1.0, vol * vol, 1e-3, 0.0));
    const auto hw = ql::ext::make_shared<ql::HullWhiteProcess>(m.domestic, a, sigma_d);
    ql::VanillaOption option = m.call();
    option.setPricingEngine(ql::ext::make_shared<ql::FdHestonHullWhiteVanillaEngine>(
        heston, hw, rho_sd, std::size_t(n / 2 + 12), std::size_t(n + 1), rate_points, rate_points, 0, false));
    double value = 0.0;
    for (auto _ : state) {
        option.recalculate();
        benchmark::DoNotOptimize(value = option.NPV());
    }
    state.counters["error"] = value - m.analytic();
    state.counters["cells"] = double((n + 1) * rate_points * rate_points);
}
BENCHMARK(BM_QuantLibHestonHullWhiteCall)->Arg(40)->Arg(80)->Arg(160)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
