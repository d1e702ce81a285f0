// Local volatility from the smiles: closed forms where the implied surface is flat in strike
// (the flat volatility, or the forward volatility between two expiries), and the errno failure.
#include "common/gsl_handler.hpp"
#include "common/markets.hpp"
#include "common/strong_skew_markets.hpp"

#include <Ostrel/Process.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include "common/helpers.hpp"

using namespace Ostrel;

namespace {

// Evenly spaced nodes with both ends included, so n must be at least 2 because n - 1 divides. With
// (-0.6, 0.6, 61) the step is 0.02. The double factor multiplies i first, which keeps the division
// out of integer arithmetic.
VectorHandle uniform(double lo, double hi, size_t n) {
    VectorHandle v = make_vector(n);
    for (size_t i = 0; i < n; ++i) v[i] = lo + (hi - lo) * i / (n - 1);
    return v;
}

// ATM vols per tenor, no smile: the surface is flat in strike at every time.
markets::Market term_structure(std::initializer_list<double> atm_vols) {
    markets::Market m = markets::flat_market(0.1, 0.04, 0.02);
    size_t j = 0;
    // Each value goes to the next row of column 3, so the list must be in tenor order and no
    // longer than the quotes have rows.
    for (double vol : atm_vols) m.quotes(j++, 3) = vol;
    return m;
}

}  // namespace

TEST(LocalVol, FlatSurfaceGivesTheFlatVolEverywhere) {
    // includes a first time below 2^-12, where the time difference is one-sided
    const VectorHandle times = vector_of({0.0, 1e-4, 0.05, 0.25, 1.0, 2.0, 3.5});
    const VectorHandle xs = uniform(-0.6, 0.6, 61);
    for (int type = 0; type < 6; ++type) {
        const MatrixHandle lv = markets::flat_market(0.13, 0.03, 0.03).process(type)->local_vol(times, xs);
        // The sizes are asserted first so that the loops below cannot index outside the matrix.
        ASSERT_EQ(lv.size1(), times.size());
        ASSERT_EQ(lv.size2(), xs.size());
        for (size_t j = 0; j < times.size(); ++j)
            for (size_t i = 0; i < xs.size(); ++i)
                ASSERT_NEAR(lv(j, i), 0.13, 1e-9) << "smile type " << type << " at " << j << ", " << i;
    }
}

TEST(LocalVol, TermStructureGivesTheForwardVol) {
    const double vols[] = {0.08, 0.09, 0.10, 0.11, 0.12};
    const auto p = term_structure({0.08, 0.09, 0.10, 0.11, 0.12}).process(SmileType::UniSVI);
    const VectorHandle times = vector_of({0.0, 0.05, 0.17, 0.375, 0.75, 1.5});
    const VectorHandle xs = uniform(-0.4, 0.4, 41);
    const MatrixHandle lv = p->local_vol(times, xs);
    // Starts at 1 because time 0 lies in no interval between expiries; row 0 is compared with row
    // 1 after the loop.
    for (size_t j = 1; j < times.size(); ++j) {
        // times[j] lies between tenors j - 1 and j (the first from time 0)
        const double T0 = j == 1 ? 0.0 : markets::tenors[j - 2], T1 = markets::tenors[j - 1];
        // Total variance is vol squared times time, and its slope between two expiries is the
        // squared forward volatility. For t = 0.75, between 0.5 and 1 year, w0 = 0.10^2 * 0.5 =
        // 0.005 and w1 = 0.11^2 * 1 = 0.0121, so the result is sqrt(0.0071 / 0.5), about 0.119.
        const double w0 = j == 1 ? 0.0 : vols[j - 2] * vols[j - 2] * T0, w1 = vols[j - 1] * vols[j - 1] * T1;
        const double forward_vol = std::sqrt((w1 - w0) / (T1 - T0));
        for (size_t i = 0; i < xs.size(); ++i) ASSERT_NEAR(lv(j, i), forward_vol, 1e-8) << "t " << times[j];
    }
    for (size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(lv(0, i), lv(1, i));
}

TEST(LocalVol, SmiledMarketGivesAFiniteSurface) {
    const VectorHandle times = uniform(0.0, 2.0, 25);
    const VectorHandle xs = uniform(-0.35, 0.35, 71);
    for (int type : {SmileType::PolyInDelta, SmileType::UniSVI, SmileType::ThreeSVI}) {
        const MatrixHandle lv = markets::smiled_market().process(type)->local_vol(times, xs);
        for (size_t j = 0; j < times.size(); ++j)
            for (size_t i = 0; i < xs.size(); ++i) {
                // A smile leaves no closed form to compare with here, so the surface is only held
                // between 2% and 50%.
                ASSERT_TRUE(std::isfinite(lv(j, i)) && lv(j, i) > 0.02 && lv(j, i) < 0.5)
                    << "smile type " << type << " t " << times[j] << " x " << xs[i] << ": " << lv(j, i);
            }
    }
}

// USD/JPY's quoted pillars rise at every expiry, but the smiles' call wing falls with time
// beyond the 10-delta call: there the local variance is held at the node's implied variance
// w / t, and nowhere inside the 10-delta strikes.
TEST(LocalVol, FallingWingOutsideTheQuotesIsHeldAtTheImpliedVariance) {
    const auto p = markets::usdjpy_market().process(SmileType::UniSVI);
    const VectorHandle times = vector_of({0.0, 0.26, 0.51, 0.6, 1.5, 3.0, 5.0});
    const VectorHandle xs = uniform(-2.4, 1.2, 73);
    const MatrixHandle lv = p->local_vol(times, xs);
    std::size_t held = 0;
    for (std::size_t j = 1; j < times.size(); ++j) {
        const double t = times[j];
        const auto smile = p->smile_at(t);
        const double F = p->forward(t);
        for (std::size_t i = 0; i < xs.size(); ++i) {
            ASSERT_TRUE(std::isfinite(lv(j, i)) && lv(j, i) > 0) << "t " << t << " x " << xs[i];
            const double implied = smile->vol_at_strike(F * std::exp(xs[i]));
            if (std::fabs(lv(j, i) - implied) > 1e-13 * implied)
                continue;
            ++held;
            EXPECT_GT(std::log(F) + xs[i], smile->pillar_log_strikes[4]) << "t " << t << " x " << xs[i];
        }
    }
    EXPECT_GT(held, 0u);
}

// Quotes whose total variance falls between two expiries: the text names the pillar, the two
// expiries, the strike and the vol that would remove the arbitrage.
TEST(LocalVol, QuotedCalendarArbitrageIsNamed) {
    // total variance falls between the 6-month and 1-year expiries
    const auto p = term_structure({0.10, 0.10, 0.20, 0.12, 0.12}).process();
    const VectorHandle xs = uniform(-0.3, 0.3, 31);
    const std::string text = error_text([&] { p->local_vol(vector_of({0.0, 0.25, 0.75, 1.5}), xs); });
    const double strike = std::exp(p->smile_at(1.0)->pillar_log_strikes[0]);
    EXPECT_EQ(text, "calendar arbitrage in the quotes @ t = 7.50000000e-01, the 10-delta put total variance falls "
                    "from 2.00000000e-02 at expiry 5.00000000e-01 to 1.44000000e-02 at expiry 1.00000000e+00 "
                    "(strike " + num_to_string(strike) + "), raise the 10-delta put vol at expiry 1.00000000e+00 "
                    "from 1.20000000e-01 to at least 1.41421356e-01 or lower it at expiry 5.00000000e-01, "
                    "Process.hpp:1182");
    EXPECT_NO_THROW(p->local_vol(vector_of({0.0, 0.25, 0.4}), xs));
}

TEST(LocalVol, TooSmallGridsAreRejected) {
    const auto p = markets::flat_market().process();
    const std::string text = "local volatility needs two times and two log-moneyness nodes, Process.hpp:1141";
    for (const auto& [times, xs] : {std::pair{vector_of({0.5}), uniform(-0.1, 0.1, 5)},
                                    std::pair{vector_of({0.0, 0.5}), vector_of({0.0})}}) {
        try {
            p->local_vol(times, xs);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
}
