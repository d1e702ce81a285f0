// The Hull-White calibration to co-terminal swaptions, one expiry at a time in closed form,
// beside QuantLib's Gaussian short-rate model calibrated to the same instruments volatility by
// volatility (Levenberg-Marquardt over its Jamshidian engine); and the factor's drift term
// on a rate grid, as a three-factor roll-back asks for it at every time step.
#include <Ostrel/Process.hpp>
#include <Ostrel/process/rates.hpp>

#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>
#include <ql/math/optimization/endcriteria.hpp>
#include <ql/math/optimization/levenbergmarquardt.hpp>
#include <ql/models/shortrate/calibrationhelpers/swaptionhelper.hpp>
#include <ql/models/shortrate/onefactormodels/gsr.hpp>
#include <ql/pricingengines/swaption/gaussian1djamshidianswaptionengine.hpp>
#include <ql/settings.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Ostrel;

namespace {

// The one date behind the generator, QuantLib's global evaluation date and the Gsr volatility
// steps, so both calibrations measure times from the same day.
const QuantLib::Date reference(15, QuantLib::January, 2025);

// GSL's default handler aborts the process; throwing instead turns a numerical failure into a C++
// exception that carries GSL's reason.
void throwing_gsl_handler(const char* reason, const char*, int, int) { throw std::runtime_error(reason); }

std::shared_ptr<SwaptionGenerator> usd_generator() {
    const double times[] = {0.0, 0.5, 1, 2, 5, 10, 30, 100};
    const double rates[] = {0.0, 0.030, 0.031, 0.033, 0.035, 0.036, 0.037, 0.037};
    VectorHandle t = make_vector(8), y = make_vector(8);
    for (std::size_t i = 0; i < 8; ++i) {
        t[i] = times[i];
        // Minus rate times time is the log of a continuously compounded discount factor: at 2
        // years -0.033 * 2 = -0.066, a factor of about 0.936. Time 0 gives 0, a factor of 1.
        y[i] = -rates[i] * times[i];
    }
    auto curve = std::make_shared<Interp1D>(t, y, false, 0);
    const std::vector<std::string> options{"1Y", "2Y", "3Y", "5Y", "7Y", "10Y"}, swaps{"1Y", "2Y", "5Y", "10Y"};
    MatrixHandle vols = make_matrix(options.size(), swaps.size());
    // Falls linearly along both axes, from 0.0100 for 1Y into 1Y to 0.0100 - 0.0010 - 0.0009 =
    // 0.0081 for 10Y into 10Y.
    for (std::size_t i = 0; i < options.size(); ++i)
        for (std::size_t j = 0; j < swaps.size(); ++j) vols(i, j) = 0.0100 - 0.0002 * i - 0.0003 * j;
    return std::make_shared<SwaptionGenerator>(reference.serialNumber(), "USD", curve, options, swaps, vols);
}

// n yearly expiries from 1 year
VectorHandle expiries(std::size_t n) {
    VectorHandle e = make_vector(n);
    for (std::size_t i = 0; i < n; ++i) e[i] = 1.0 + i;
    return e;
}

void BM_HullWhite1FCalibration(benchmark::State& state) {
    gsl_set_error_handler(&throwing_gsl_handler);
    QuantLib::Settings::instance().evaluationDate() = reference;
    const auto generator = usd_generator();
    const VectorHandle E = expiries(static_cast<std::size_t>(state.range(0)));
    // The constructor does the calibration, so a new model is built in each iteration; the
    // generator and expiries are prepared outside the timing.
    for (auto _ : state) benchmark::DoNotOptimize(HullWhite1F(0.05, E, generator));
}
BENCHMARK(BM_HullWhite1FCalibration)->Arg(1)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_QuantLibGsrCalibration(benchmark::State& state) {
    QuantLib::Settings::instance().evaluationDate() = reference;
    const auto generator = usd_generator();
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const VectorHandle E = expiries(n);
    const QuantLib::Handle<QuantLib::YieldTermStructure> curve(generator->term_structure);
    std::vector<QuantLib::Date> steps;
    // Gsr takes one volatility more than it has step dates, so the last expiry adds no step. Four
    // expiries give steps after 365, 730 and 1095 days and four volatilities; one expiry gives no
    // step and a single constant volatility.
    for (std::size_t i = 0; i + 1 < n; ++i) steps.push_back(reference + static_cast<int>(365 * E[i]));
    for (auto _ : state) {
        // Rebuilt every time because calibration overwrites the volatilities; a reused model would
        // start the next iteration from the solution instead of from 0.01. The mean reversion
        // matches the 0.05 given to HullWhite1F.
        auto model = boost::make_shared<QuantLib::Gsr>(curve, steps, std::vector<QuantLib::Real>(n, 0.01), 0.05);
        auto engine = boost::make_shared<QuantLib::Gaussian1dJamshidianSwaptionEngine>(model);
        std::vector<boost::shared_ptr<QuantLib::BlackCalibrationHelper>> helpers;
        for (std::size_t i = 0; i < n; ++i) {
            // Swap length in quarters from this expiry to the last one. With four expiries the
            // first gets 3 / 0.25 = 12 quarters, or 36 months; the last would get zero, so it is
            // raised to one quarter.
            const int quarters = std::max(1, static_cast<int>(std::ceil((E[n - 1] - E[i]) / 0.25)));
            auto helper = boost::make_shared<QuantLib::SwaptionHelper>(
                generator->make_swaption(E[i], QuantLib::Period(3 * quarters, QuantLib::Months)));
            helper->setPricingEngine(engine);
            helpers.push_back(helper);
        }
        QuantLib::LevenbergMarquardt method;
        // Helper i is fitted by volatility i alone, so the helpers must be in expiry order and
        // match the volatilities in number.
        model->calibrateVolatilitiesIterative(helpers, method, QuantLib::EndCriteria(1000, 20, 1e-10, 1e-10, 1e-10));
        benchmark::DoNotOptimize(model->volatility());
    }
}
BENCHMARK(BM_QuantLibGsrCalibration)->Arg(1)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_AddDriftTerm(benchmark::State& state) {
    gsl_set_error_handler(&throwing_gsl_handler);
    QuantLib::Settings::instance().evaluationDate() = reference;
    const HullWhite1F model(0.05, expiries(10), usd_generator());
    const VectorHandle grid = make_vector(static_cast<std::size_t>(state.range(0)));
    // Evenly spaced from -0.1 to 0.1 with both ends included, which needs at least two nodes since
    // the spacing divides by size minus one.
    for (std::size_t j = 0; j < grid.size(); ++j) grid.data[j] = -0.1 + 0.2 * j / (grid.size() - 1);
    double x = 0.0;
    for (auto _ : state) {
        // Time moves on by 0.01 per call and restarts at 0 once it reaches 10, so the calls sweep
        // the range of the ten calibrated expiries rather than repeat one time.
        x = x < 10.0 ? x + 0.01 : 0.0;
        benchmark::DoNotOptimize(model.add_drift_term(x, grid));
    }
}
BENCHMARK(BM_AddDriftTerm)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
