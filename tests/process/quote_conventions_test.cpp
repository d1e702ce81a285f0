// A quote table may change its delta convention from row to row (spot delta at the short end,
// premium-adjusted forward delta further out): each row's smile is built in that row's own
// convention, so a process built from the whole table has at each expiry the smile of a process
// built from that row alone, and that is the smile quoted in the convention the row's code names.
#include "common/gsl_handler.hpp"
#include "common/markets.hpp"

#include <Ostrel/Process.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Ostrel;

namespace {

// The worksheet codes as a trader reads them: remainder 1 spot, 11 forward, 0 premium-adjusted
// spot, 10 premium-adjusted forward; below 100 the ATM pillar is delta-neutral, from 100 on it
// sits at the forward.
struct Convention {
    double code;
    int delta_type;
    int atm_delta_neutral;
};

// One convention per row of the smiled market's five tenors, each differing from the first row's.
const Convention row_conventions[] = {
    {1, DeltaType::Spot, 1},
    {10, DeltaType::PremiumAdjustedForward, 1},
    {0, DeltaType::PremiumAdjustedSpot, 1},
    {11, DeltaType::Forward, 1},
    {110, DeltaType::PremiumAdjustedForward, 0},
};

MatrixHandle quote_row(const MatrixHandle& quotes, size_t j, double code) {
    MatrixHandle m = make_matrix(1, 7);
    for (size_t c = 0; c < 6; ++c) m(0, c) = quotes(j, c);
    m(0, 6) = code;
    return m;
}

// The smile's volatilities at its own five pillar strikes.
VectorHandle vols_at_pillars(const Smile& smile) {
    VectorHandle v = make_vector(5);
    for (size_t i = 0; i < 5; ++i) v[i] = smile.vol_at_strike(std::exp(smile.pillar_log_strikes[i]));
    return v;
}

}  // namespace

TEST(QuoteConventions, EachRowKeepsItsOwnConvention) {
    const markets::Market m = markets::smiled_market();
    const size_t n = m.quotes.size1();
    ASSERT_EQ(n, std::size(row_conventions));
    MatrixHandle mixed = make_matrix(n, 7);
    for (size_t j = 0; j < n; ++j) {
        for (size_t c = 0; c < 6; ++c) mixed(j, c) = m.quotes(j, c);
        mixed(j, 6) = row_conventions[j].code;
    }

    for (int type = 0; type < 6; ++type) {
        const auto whole = std::make_shared<Process>(m.date, m.spot, m.domestic, m.foreign, mixed, type);
        for (size_t j = 0; j < n; ++j) {
            const Convention& c = row_conventions[j];
            SCOPED_TRACE(testing::Message() << "smile type " << type << ", row " << j << ", code " << c.code);
            const double T = mixed(j, 0);
            const auto alone =
                std::make_shared<Process>(m.date, m.spot, m.domestic, m.foreign, quote_row(mixed, j, c.code), type);

            // the quoted pillars, placed under the row's convention, read at the standard strikes
            // (the refit at the standard strikes holds them to about 1e-10)
            const VectorHandle expected = make_smile(type, markets::pillar_vols_of_row(mixed, j), T, alone->forward(T),
                                                     discount_factor(alone->foreign_curve, T), c.atm_delta_neutral,
                                                     c.delta_type, "0")
                                              ->pillar_vols();

            const VectorHandle from_whole = vols_at_pillars(*whole->smile_at(T));
            const VectorHandle from_alone = vols_at_pillars(*alone->smile_at(T));
            for (size_t i = 0; i < 5; ++i) {
                EXPECT_NEAR(from_whole[i], from_alone[i], 1e-12) << "pillar " << i;
                EXPECT_NEAR(from_alone[i], expected[i], 1e-9) << "pillar " << i;
            }
        }
    }
}
