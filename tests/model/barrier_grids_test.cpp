// The stage grids of barrier products: barriers at the edge of a stage's grid value at every
// ordinary n_spot, a strike and a barrier in one cell name the smallest n_spot that parts
// them, and a barrier beyond the smile's range at the window's end is never hit: its level
// moves neither the grids nor the value. Oracles: a fine grid, and QuantLib's analytic
// single-barrier engine on a flat market.
#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/helpers.hpp"
#include "common/markets.hpp"

#include <gtest/gtest.h>
#include <ql/exercise.hpp>
#include <ql/instruments/barrieroption.hpp>
#include <ql/instruments/payoffs.hpp>
#include <ql/pricingengines/barrier/analyticbarrierengine.hpp>
#include <ql/processes/blackscholesprocess.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/volatility/equityfx/blackconstantvol.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>

#include <cmath>
#include <memory>
#include <string>

using namespace Ostrel;

namespace {

double pv(const std::shared_ptr<Dupire>& calibrated, int n_spot, int n_time, const std::shared_ptr<Product>& p) {
    return std::make_shared<Dupire>(n_spot, n_time, calibrated, p)->pv();
}

TEST(BarrierGrids, BarriersAtTheEdgeOfTheGridValueAtOrdinarySizes) {
    const auto process = markets::smiled_market().process();
    const auto lv = std::make_shared<Dupire>(100, 20, 1.0, process);
    // the upper barrier just inside the top of the grid before the window, in its last cell
    const double s = 0.1, F = process->forward(s);
    const double top = process->smile_at(s)->strike_at_probability(0.99999);
    const double U = F * std::exp(std::log(top / F) - 1e-4), L = 0.9 * process->spot;
    const auto product = make_product("KOC", 1.1, 0.5, U, L, s, 0.4);
    const double fine = pv(lv, 1600, 200, product);
    ASSERT_GT(fine, 1e-3);
    for (int n : {30, 45, 60, 80, 99, 150}) {
        SCOPED_TRACE(n);
        EXPECT_NEAR(pv(lv, n, 20, product), fine, 0.02 * fine);
    }
}

TEST(BarrierGrids, AStrikeAndABarrierInOneCellNameTheSmallestSizeThatPartsThem) {
    const auto process = markets::smiled_market().process();
    const auto lv = std::make_shared<Dupire>(100, 20, 1.0, process);
    const double L = 1.0;
    const auto product = make_product("KOP", L * 1.001, 0.5, 1.3, L, 0.2, 0.4);
    const std::string text = error_text([&] { pv(lv, 30, 20, product); });
    const std::string head = "anchor points are too close, n_spot 30 puts two of the strike and the barriers "
                             "into one cell of the grid, the smallest n_spot that places them apart is ";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const int smallest = std::stoi(text.substr(head.size()));
    EXPECT_EQ(text.substr(head.size() + std::to_string(smallest).size()), ", Utility.hpp:1432");
    EXPECT_EQ(error_text([&] { pv(lv, smallest - 1, 20, product); }).substr(0, 28), "anchor points are too close,");
    EXPECT_GT(pv(lv, smallest, 20, product), 0.0);
    // a strike on the barrier itself is one anchor, and a strike and barrier that no grid can
    // part say so
    EXPECT_GT(pv(lv, 30, 20, make_product("KOP", L, 0.5, 1.3, L, 0.2, 0.4)), -1e-12);
    EXPECT_EQ(error_text([&] { pv(lv, 30, 20, make_product("KOP", L * (1 + 1e-9), 0.5, 1.3, L, 0.2, 0.4)); }),
              "anchor points are too close, no n_spot up to 1920 parts the strike and the barriers into cells "
              "of their own, move them apart, Utility.hpp:1432");
}

constexpr double vol = 0.10, rd = 0.005, rf = 0.04, spot = 155.80;

// Discounted value of a knock-out call or put with one barrier, watched over its whole life,
// under QuantLib's Black-Scholes process with flat rates.
double analytic_barrier(QuantLib::Barrier::Type type, QuantLib::Option::Type kind, double S, double K, double B,
                        double T) {
    QuantLib::SavedSettings saved;
    const QuantLib::Date today(15, QuantLib::March, 2024);
    QuantLib::Settings::instance().evaluationDate() = today;
    const QuantLib::DayCounter dc = QuantLib::Actual365Fixed();
    const auto process = QuantLib::ext::make_shared<QuantLib::BlackScholesMertonProcess>(
        QuantLib::Handle<QuantLib::Quote>(QuantLib::ext::make_shared<QuantLib::SimpleQuote>(S)),
        QuantLib::Handle<QuantLib::YieldTermStructure>(QuantLib::ext::make_shared<QuantLib::FlatForward>(today, rf, dc)),
        QuantLib::Handle<QuantLib::YieldTermStructure>(QuantLib::ext::make_shared<QuantLib::FlatForward>(today, rd, dc)),
        QuantLib::Handle<QuantLib::BlackVolTermStructure>(
            QuantLib::ext::make_shared<QuantLib::BlackConstantVol>(today, QuantLib::NullCalendar(), vol, dc)));
    QuantLib::BarrierOption option(type, B, 0.0, QuantLib::ext::make_shared<QuantLib::PlainVanillaPayoff>(kind, K),
                                   QuantLib::ext::make_shared<QuantLib::EuropeanExercise>(
                                       today + QuantLib::Integer(std::lround(T * 365))));
    option.setPricingEngine(QuantLib::ext::make_shared<QuantLib::AnalyticBarrierEngine>(process));
    return option.NPV();
}

TEST(BarrierGrids, AFarBarrierIsNeverHit) {
    const auto process = markets::flat_market(vol, rd, rf, spot).process();
    const auto lv = std::make_shared<Dupire>(200, 50, 1.0, process);
    // a whole number of days, as QuantLib's exercise date has
    const double T = 0.6, S = process->spot;
    // just beyond the smile's range at the window's end, and far beyond it
    const auto range = process->smile_at(T);
    const double top = range->strike_at_probability(0.99999), bottom = range->strike_at_probability(1e-5);
    const auto value = [&](const char* code, double K, double U, double L) {
        return pv(lv, 400, 100, make_product(code, K, T, U, L, 0, T));
    };

    const double put = value("KOP", 150, 1.001 * top, 140);
    EXPECT_NEAR(put, analytic_barrier(QuantLib::Barrier::DownOut, QuantLib::Option::Put, S, 150, 140, T), 2e-4);
    for (double U : {1000.0, 1e20, 1e300}) EXPECT_EQ(value("KOP", 150, U, 140), put) << U;

    const double call = value("KOC", 160, 170, 0.999 * bottom);
    EXPECT_NEAR(call, analytic_barrier(QuantLib::Barrier::UpOut, QuantLib::Option::Call, S, 160, 170, T), 2e-4);
    for (double L : {1.0, 1e-20, 1e-300}) EXPECT_EQ(value("KOC", 160, 170, L), call) << L;

    // with both barriers far the knock-out is the vanilla, the no-touch the discount factor
    const double df = discount_factor(process->domestic_curve, T);
    EXPECT_NEAR(value("KOC", 155, 1e300, 1e-300), pv(lv, 400, 100, make_product("C", 155, T, 0, 0, 0, 0)), 2e-4);
    EXPECT_NEAR(pv(lv, 400, 100, make_product("DNT", 0, T, 1e300, 1e-300, 0, T)), df, 1e-9);
    // the window's grid spans the smile's range with n_spot intervals (to rounding), however
    // far the barriers
    const auto wide = std::make_shared<Dupire>(400, 100, lv, make_product("KOC", 155, T, 1e20, 1e-20, 0, T));
    wide->setup_stage(WindowStage);
    const std::size_t n = wide->spot_grid.size();
    EXPECT_NEAR(double(n), 401.0, 1.0);
    EXPECT_DOUBLE_EQ(wide->spot_grid[0], std::log(bottom / S));
    EXPECT_DOUBLE_EQ(wide->spot_grid[n - 1], std::log(top / S));
}

}  // namespace
