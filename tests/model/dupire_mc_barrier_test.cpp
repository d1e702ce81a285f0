// Monte-Carlo values of knock-outs and no-touches under the Dupire model, with the
// Brownian-bridge survival weights of the barrier window. On the flat market the local
// volatility is constant, the log-Euler step exact and the bridge weights the exact survival
// probabilities between the steps, so the simulation has no bias: full windows are checked
// against QuantLib's analytic double-barrier engines, partial windows against the staged PDE.
// Tolerances come from the spread of independent batches.
#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/markets.hpp"

#include <gtest/gtest.h>
#include <ql/experimental/barrieroption/analyticdoublebarrierbinaryengine.hpp>
#include <ql/experimental/barrieroption/analyticdoublebarrierengine.hpp>
#include <ql/experimental/barrieroption/doublebarrieroption.hpp>
#include <ql/exercise.hpp>
#include <ql/instruments/payoffs.hpp>
#include <ql/processes/blackscholesprocess.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/volatility/equityfx/blackconstantvol.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>

#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Ostrel;

namespace {

constexpr double vol = 0.10, rd = 0.03, rf = 0.01;

// Mean and standard error of independent batches, each on a thread of its own (the batches'
// seeds differ by their threads).
std::pair<double, double> batches(const DupireMC& mc, int n) {
    std::vector<std::future<double>> runs;
    for (int i = 0; i < n; ++i) runs.push_back(std::async(std::launch::async, [&mc] { return mc.product_pv(); }));
    std::vector<double> values;
    for (auto& r : runs) values.push_back(r.get());
    double mean = 0.0, spread = 0.0;
    for (double v : values) mean += v / n;
    for (double v : values) spread += (v - mean) * (v - mean);
    return {mean, std::sqrt(spread / (n - 1) / n)};
}

// Discounted value of a knock-out call or put, or of a no-touch paying 1, alive while the
// spot stays in (L, U) up to T, under QuantLib's Black-Scholes process with flat rates.
double analytic_double_barrier(const std::string& code, double S, double K, double U, double L, double T) {
    QuantLib::SavedSettings saved;
    const QuantLib::Date today(15, QuantLib::March, 2024);
    QuantLib::Settings::instance().evaluationDate() = today;
    const QuantLib::DayCounter dc = QuantLib::Actual365Fixed();
    const QuantLib::Handle<QuantLib::Quote> spot(QuantLib::ext::make_shared<QuantLib::SimpleQuote>(S));
    const QuantLib::Handle<QuantLib::YieldTermStructure> domestic(
        QuantLib::ext::make_shared<QuantLib::FlatForward>(today, rd, dc));
    const QuantLib::Handle<QuantLib::YieldTermStructure> foreign(
        QuantLib::ext::make_shared<QuantLib::FlatForward>(today, rf, dc));
    const QuantLib::Handle<QuantLib::BlackVolTermStructure> volatility(
        QuantLib::ext::make_shared<QuantLib::BlackConstantVol>(today, QuantLib::NullCalendar(), vol, dc));
    const auto process =
        QuantLib::ext::make_shared<QuantLib::BlackScholesMertonProcess>(spot, foreign, domestic, volatility);
    const auto exercise = QuantLib::ext::make_shared<QuantLib::EuropeanExercise>(
        today + QuantLib::Integer(std::lround(T * 365)));
    QuantLib::ext::shared_ptr<QuantLib::StrikedTypePayoff> payoff;
    if (code == "DNT")
        payoff = QuantLib::ext::make_shared<QuantLib::CashOrNothingPayoff>(QuantLib::Option::Call, 0.0, 1.0);
    else
        payoff = QuantLib::ext::make_shared<QuantLib::PlainVanillaPayoff>(
            code == "KOC" ? QuantLib::Option::Call : QuantLib::Option::Put, K);
    QuantLib::DoubleBarrierOption option(QuantLib::DoubleBarrier::KnockOut, L, U, 0.0, payoff, exercise);
    if (code == "DNT")
        option.setPricingEngine(QuantLib::ext::make_shared<QuantLib::AnalyticDoubleBarrierBinaryEngine>(process));
    else
        option.setPricingEngine(QuantLib::ext::make_shared<QuantLib::AnalyticDoubleBarrierEngine>(process));
    return option.NPV();
}

class DupireMCBarrier : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        process_ = markets::flat_market(vol, rd, rf).process();
        model_ = std::make_shared<Dupire>(150, 60, 1.0, process_);
    }
    static void TearDownTestSuite() {
        model_.reset();
        process_.reset();
    }
    static inline std::shared_ptr<Process> process_;
    static inline std::shared_ptr<Dupire> model_;
};

struct Case {
    const char* code;
    double K, U, L, start, end;
};

// 32 batches of 8192 paths: a deviation beyond 4.5 of their standard errors has a chance
// below 1e-4. Against the analytic values the PDE on the grids below is within 1.5e-5.
constexpr int paths = 8192, n_batches = 32, steps = 20;

TEST_F(DupireMCBarrier, FullWindowAgreesWithTheAnalyticValues) {
    const double S = process_->spot, T = 1.0, df = discount_factor(process_->domestic_curve, T);
    // the market's forward and discounting are those of the flat rates
    ASSERT_NEAR(process_->forward(T), S * std::exp((rd - rf) * T), 1e-12);
    ASSERT_NEAR(df, std::exp(-rd * T), 1e-12);
    for (const Case c : {Case{"KOC", 1.25, 1.40, 1.10, 0, T}, Case{"KOP", 1.25, 1.40, 1.10, 0, T},
                         Case{"DNT", 0, 1.38, 1.14, 0, T}}) {
        SCOPED_TRACE(c.code);
        const auto product = make_product(c.code, c.K, T, c.U, c.L, c.start, c.end);
        const double analytic = analytic_double_barrier(c.code, S, c.K, c.U, c.L, T);
        const auto [value, se] = batches(DupireMC(paths, steps, model_, product), n_batches);
        // the Monte-Carlo value is not discounted
        EXPECT_NEAR(value * df, analytic, 4.5 * se * df);
        EXPECT_NEAR(std::make_shared<Dupire>(300, 200, model_, product)->pv(), analytic, 2e-5);
    }
}

TEST_F(DupireMCBarrier, PartialWindowsAgreeWithThePde) {
    const double T = 1.0, df = discount_factor(process_->domestic_curve, T);
    // a window inside the life, one to the maturity, one that closes early, and one of a single
    // step, in which the paths outside the corridor when it opens must weigh nothing (with more
    // steps the bridge weight of the next step would clear them)
    for (const Case c : {Case{"DNT", 0, 1.36, 1.16, 0.25, 0.75}, Case{"KOC", 1.2, 1.38, 1.12, 0.4, T},
                         Case{"KOP", 1.3, 1.38, 1.12, 0.2, 0.6}, Case{"DNT", 0, 1.32, 1.2, 0.5, 0.505}}) {
        SCOPED_TRACE(std::string(c.code) + " from " + std::to_string(c.start));
        const auto product = make_product(c.code, c.K, T, c.U, c.L, c.start, c.end);
        const double pde = std::make_shared<Dupire>(300, 200, model_, product)->pv();
        const auto [value, se] = batches(DupireMC(paths, steps, model_, product), n_batches);
        EXPECT_NEAR(value * df, pde, 4.5 * se * df + 2e-5);
    }
}

}  // namespace
