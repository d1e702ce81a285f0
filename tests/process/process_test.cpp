// The market process: padded discount curves, the spot date, the pillar variance curves,
// smiles at any expiry and re-expressed under other conventions, and the faults a worksheet
// can pass.
#include "common/gsl_handler.hpp"
#include "common/helpers.hpp"
#include "common/markets.hpp"

#include <Ostrel/Process.hpp>

#include <gtest/gtest.h>
#include <ql/experimental/fx/blackdeltacalculator.hpp>

#include <cmath>
#include <string>
#include <vector>

using namespace Ostrel;

namespace {

// Runs f and expects a std::runtime_error whose text is exactly text.
template <class F>
void expect_error(F f, const std::string& text) {
    // Only std::runtime_error is caught. An exception of another type leaves the helper, and
    // GoogleTest reports it as a failure of the running test.
    try {
        f();
        // ADD_FAILURE is not fatal and does not return, so a caller that loops over cases still
        // goes on to the next one.
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const std::runtime_error& e) {
        // The comparison covers the whole text, and the expected texts end in the file name and
        // line number of the check that raised them. Moving a check within Process.hpp therefore
        // means updating the strings in these tests.
        EXPECT_EQ(std::string(e.what()), text);
    }
}

// Runs f and expects a std::runtime_error whose text contains fragment.
template <class F>
void expect_error_containing(F f, const std::string& fragment) {
    try {
        f();
        ADD_FAILURE() << "no error, expected one containing " << fragment;
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
    }
}

// The smiled market's quote table cut down to its first rows, with the given convention codes.
MatrixHandle quote_rows(std::initializer_list<double> codes) {
    // Row j is read for each code without a check here, so there must not be more codes than rows
    // in the smiled market's table.
    const MatrixHandle all = markets::smiled_market().quotes;
    MatrixHandle m = make_matrix(codes.size(), 7);
    size_t j = 0;
    for (double code : codes) {
        // Columns 0 to 5 are the expiry, BF10, BF25, ATM, RR25 and RR10. Column 6 is the
        // convention code, the only one replaced.
        for (size_t c = 0; c < 6; ++c) m(j, c) = all(j, c);
        m(j, 6) = code;
        ++j;
    }
    return m;
}


}  // namespace

TEST(DiscountCurve, PadsBothEndsWithStraightLines) {
    // A single row gives one line through zero at time 0 and ln 0.9 at 2 years. It runs on in both
    // directions, so at t = -1 the value is -ln(0.9) / 2, about +0.053.
    const auto one = make_log_discount_curve(markets::table({{2.0, 0.9}}));
    for (double t : {-1.0, 0.5, 2.0, 37.0, 100.0}) EXPECT_NEAR(one->value(t, 0), std::log(0.9) * t / 2, 1e-14) << t;

    const auto two = make_log_discount_curve(markets::table({{1.0, 0.95}, {2.0, 0.90}}));
    // Before time 0 the first segment's slope, ln 0.95 per year, runs on backwards, which gives
    // +0.0513 at t = -1.
    EXPECT_NEAR(two->value(-1.0, 0), -std::log(0.95), 1e-14);
    EXPECT_NEAR(two->value(0.0, 0), 0.0, 1e-15);
    EXPECT_NEAR(two->value(1.5, 0), (std::log(0.95) + std::log(0.90)) / 2, 1e-14);
    // Past the last row the slope of the last segment is kept, not the average since time 0: ln
    // 0.90 - ln 0.95 = -0.0541 per year. Over 98 years that takes -0.105 to about -5.404.
    EXPECT_NEAR(two->value(100.0, 0), std::log(0.90) + 98 * (std::log(0.90) - std::log(0.95)), 1e-12);
    EXPECT_THROW(two->value(100.5, 0), std::runtime_error);
}

TEST(DiscountCurve, AFirstRowAtTimeZeroIsTheCurvesOwnKnot) {
    // (0, 1) is the knot the curve has anyway: the same curve, value for value
    const std::pair<MatrixHandle, MatrixHandle> same[] = {
        {markets::table({{0.0, 1.0}, {1.0, 0.95}, {2.0, 0.90}}), markets::table({{1.0, 0.95}, {2.0, 0.90}})},
        {markets::table({{0.0, 1.0}, {1.0, 0.96}}), markets::table({{1.0, 0.96}})},
    };
    // Values are compared exactly, not within a tolerance, so a leading (0, 1) row may not change
    // even the rounding, in the padded ends included.
    for (const auto& [with_zero, without] : same) {
        const auto a = make_log_discount_curve(with_zero), b = make_log_discount_curve(without);
        for (double t : {-1.0, -0.3, 0.0, 0.5, 1.0, 1.7, 2.0, 37.0, 100.0}) EXPECT_EQ(a->value(t, 0), b->value(t, 0)) << t;
    }
    // Time 0 is accepted in the first row only, with a factor of exactly 1 and at least one later
    // row. The upper bound is open: a row at 100 is refused, although the padded curve can be read
    // there.
    const std::pair<MatrixHandle, std::string> faults[] = {
        {markets::table({{0.0, 0.99}, {1.0, 0.96}}), "discount factor at time 0 must be 1, 9.90000000e-01, Process.hpp:1008"},
        {markets::table({{0.0, 1.0}}), "discount factor table needs rows of time and discount factor, Process.hpp:1006"},
        {markets::table({{-1.0, 1.01}, {1.0, 0.96}}),
         "discount factor times must lie between 0 and 100, -1.00000000e+00, Process.hpp:1007"},
        {markets::table({{1.0, 0.96}, {0.0, 1.0}}),
         "discount factor times must lie between 0 and 100, 0.00000000e+00, Process.hpp:1007"},
        {markets::table({{1.0, 0.96}, {100.0, 0.1}}),
         "discount factor times must lie between 0 and 100, 1.00000000e+02, Process.hpp:1007"},
        {markets::table({{NAN, 0.96}}), "discount factor times must lie between 0 and 100, nan, Process.hpp:1007"},
    };
    for (const auto& [table, text] : faults) expect_error([&] { make_log_discount_curve(table); }, text);
}

TEST(Process, CashSpotComesFromTheTargetSpotDate) {
    // flat rates 5% and 1%: the spot is carried back by exp(-(rd - rf) d) over d spot days
    const struct {
        // The lag is two TARGET business days, counted in calendar days. From a Friday, Monday is
        // the first and Tuesday the second, so 4 days. From the Wednesday before Easter, Thursday
        // is the first and the Tuesday after Easter Monday the second, so 6.
        int date;
        int spot_days;
        const char* what;
    } cases[] = {{45364, 2, "Wednesday"},
                 {45366, 4, "Friday to Tuesday"},
                 {45649, 4, "over Christmas and the 26th"},
                 {45656, 3, "over New Year's day"},
                 {45378, 6, "over Good Friday and Easter Monday"}};
    for (const auto& c : cases) {
        markets::Market m = markets::flat_market(0.1, 0.05, 0.01, 1.25);
        m.date = c.date;
        const auto p = m.process();
        // The quoted 1.25 is a price for the spot date, while the process keeps its value for
        // today. Over 2 days that is 1.25 * exp(-0.04 * 2 / 365), about 1.249726.
        EXPECT_NEAR(p->spot, 1.25 * std::exp(-0.04 * c.spot_days / 365.0), 1e-14) << c.what;
        EXPECT_EQ(p->date, c.date);
    }
}

TEST(Process, EqualCurvesGiveAFlatForward) {
    // With equal rates the two discount factors cancel in the carry over the spot lag and in the
    // forward at each time, so the quoted spot comes back unchanged.
    const auto p = markets::flat_market(0.1, 0.02, 0.02, 1.25).process();
    EXPECT_DOUBLE_EQ(p->spot, 1.25);
    for (double t : {0.0, 0.3, 4.0, 60.0}) EXPECT_NEAR(p->forward(t), 1.25, 1e-13) << t;
    EXPECT_THROW(p->forward(100.5), std::runtime_error);
}

TEST(Process, SmileAtAQuotedExpiryGivesTheQuotedPillarVols) {
    // every convention code, and a code whose remainder names none keeping the row before's
    const double codes[] = {1, 11, 0, 10, 101, 111, 100, 110};
    for (int type = 0; type < 6; ++type)
        for (double code : codes) {
            const markets::Market base = markets::smiled_market();
            // The second row's code 12 takes over only the delta type of the first row. Its ATM
            // rule is its own, which is why atm_rule below holds 1 for that row whatever the first
            // code gives.
            const MatrixHandle q = quote_rows({code, 12});
            const auto p = std::make_shared<Process>(base.date, base.spot, base.domestic, base.foreign, q, type);
            // The result is dereferenced without a check, so the codes listed above must each name
            // a delta type. The code 12 is not looked up here for that reason.
            const int delta_type = *delta_type_of_code(static_cast<int>(code));
            const int atm_rule[2] = {atm_delta_neutral_of_code(static_cast<int>(code)), 1};
            for (size_t j = 0; j < 2; ++j) {
                SCOPED_TRACE(testing::Message() << "smile type " << type << ", code " << code << ", row " << j);
                const double T = q(j, 0);
                // The reference smile is built straight from the row's quotes under the row's own
                // convention. The smile read from the process carries forward delta and a
                // delta-neutral ATM instead, so matching vols show that the change of convention
                // kept the quoted smile.
                const auto quoted = make_smile(type, markets::pillar_vols_of_row(q, j), T, p->forward(T),
                                               discount_factor(p->foreign_curve, T), atm_rule[j], delta_type, "0");
                const VectorHandle expected = quoted->pillar_vols();
                const auto smile = p->smile_at(T);
                EXPECT_EQ(smile->delta_type, DeltaType::Forward);
                EXPECT_EQ(smile->atm_delta_neutral, 1);
                EXPECT_NEAR(smile->forward, p->forward(T), 1e-15);
                for (size_t i = 0; i < 5; ++i)
                    EXPECT_NEAR(smile->vol_at_strike(std::exp(smile->pillar_log_strikes[i])), expected[i], 1e-9 * fit_slack);
            }
        }
}

TEST(Process, VarianceIsLinearInTimeFromZeroAndFlatBeyondTheLastExpiry) {
    const markets::Market base = markets::smiled_market();
    const MatrixHandle q = quote_rows({1});
    const auto p = std::make_shared<Process>(base.date, base.spot, base.domestic, base.foreign, q, 0);
    const VectorHandle at_expiry = p->smile_at(q(0, 0))->pillar_vols();
    // With a single expiry T both rules lead to the same vol. Before T the total variance is
    // sigma^2 T scaled by t / T, so at T / 3 the vol is sqrt((sigma^2 T / 3) / (T / 3)) = sigma.
    // After T the vol is held.
    for (double t : {q(0, 0) / 3, 5.0, 98.9}) {
        const VectorHandle vols = p->smile_at(t)->pillar_vols();
        for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(vols[i], at_expiry[i], 1e-10) << "t " << t << " pillar " << i;
    }
    // The vol surface ends a year before the discount curves: at 99.5 the curves still give a
    // forward, but there is no smile.
    expect_error_containing([&] { p->smile_at(99.5); }, "the vol surface ends at 99 years, Process.hpp:1081");
}

TEST(Process, GetSmilePlacesPillarsAtTheDeltasOfTheConvention) {
    const auto p = markets::smiled_market().process(SmileType::PolyInDelta);
    const double t = 0.75, F = p->forward(t), df = discount_factor(p->foreign_curve, t);
    const auto base = p->smile_at(t);

    // the standard convention gives back the standard smile
    const auto same = p->get_smile(t, 1, DeltaType::Forward);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(same->pillar_log_strikes[i], base->pillar_log_strikes[i], 1e-8);
        EXPECT_NEAR(same->vol_at_strike(std::exp(same->pillar_log_strikes[i])),
                    base->vol_at_strike(std::exp(base->pillar_log_strikes[i])), 1e-10);
    }

    // The order must follow the process's own delta type numbers 0 to 3, since the loop below uses
    // one index for both libraries.
    const QuantLib::DeltaVolQuote::DeltaType ql_types[] = {QuantLib::DeltaVolQuote::Spot, QuantLib::DeltaVolQuote::Fwd,
                                                           QuantLib::DeltaVolQuote::PaSpot,
                                                           QuantLib::DeltaVolQuote::PaFwd};
    for (int delta_type = 0; delta_type < 4; ++delta_type)
        for (int atm = 0; atm < 2; ++atm) {
            SCOPED_TRACE(testing::Message() << "delta type " << delta_type << ", atm " << atm);
            const auto smile = p->get_smile(t, atm, delta_type);
            EXPECT_EQ(smile->delta_type, delta_type);
            EXPECT_NEAR(smile->df, df, 1e-15);
            for (size_t i = 0; i < 5; ++i) {
                const double K = std::exp(smile->pillar_log_strikes[i]);
                // The vol is read from the standard smile at this very strike. A pillar is right
                // only if its strike and the vol at that strike together give the wanted delta.
                const double sigma = base->vol_at_strike(K);
                // the same smile, read at other strikes (found to 26 bits)
                EXPECT_NEAR(smile->vol_at_strike(K), sigma, 1e-8) << "pillar " << i;
                const double d = pillar_deltas[i];
                // QuantLib takes a spot and two discount factors and forms the forward itself. A
                // spot of F / df, a domestic factor of 1 and a foreign factor of df give (F / df)
                // * df / 1 = F, while spot deltas still get their factor df. For example, F = 1.1
                // and df = 0.9 pass a spot of 1.2222.
                const QuantLib::BlackDeltaCalculator ql(d > 0 ? QuantLib::Option::Call : QuantLib::Option::Put,
                                                        ql_types[delta_type], F / df, 1.0, df, sigma * std::sqrt(t));
                // Pillar 2 is the ATM, which is defined by a strike rule and not by a delta. It is
                // F itself under the forward rule. Under the delta-neutral rule it is F *
                // exp(sigma^2 t / 2), or F * exp(-sigma^2 t / 2) when the delta is
                // premium-adjusted.
                if (i == 2)
                    EXPECT_NEAR(K,
                                ql.atmStrike(atm ? QuantLib::DeltaVolQuote::AtmDeltaNeutral
                                                 : QuantLib::DeltaVolQuote::AtmFwd),
                                1e-12 * F);
                else
                    EXPECT_NEAR(ql.deltaFromStrike(K), d, 1e-7) << "pillar " << i;
            }
        }
}

TEST(Process, FaultsAWorksheetCanPass) {
    const markets::Market m = markets::smiled_market();
    const auto build = [&](double spot, const MatrixHandle& dom, const MatrixHandle& quotes, int type = 0) {
        // The inner lambda copies what it uses because it runs inside expect_error after build has
        // returned, when the parameters spot and type no longer exist.
        return [=] { Process(m.date, spot, dom, m.foreign, quotes, type); };
    };
    expect_error(build(m.spot, m.domestic, m.quotes, 6), "invalid vol smile interpolation, Process.hpp:1049");
    expect_error(build(m.spot, m.domestic, make_matrix(0, 7)), "empty vol quote table, Process.hpp:1031");
    expect_error(build(m.spot, m.domestic, markets::table({{0.5, 0.007, 0.002, 0.07, -0.005, -0.009}})),
                 "vol quote table needs 7 columns, Process.hpp:1033");
    // Code 12 is accepted in a later row, where it keeps the delta type of the row before. In the
    // first row there is nothing to keep, so it is an error.
    expect_error(build(m.spot, m.domestic, quote_rows({12, 1})),
                 "invalid delta convention code, 1.20000000e+01, Process.hpp:1041");
    expect_error(build(m.spot, m.domestic, quote_rows({1, NAN})),
                 "invalid delta convention code, nan, Process.hpp:1041");
    // Both bounds are exclusive: an expiry of exactly 0 or exactly 99 is refused.
    for (double T : {0.0, -0.5, 99.0})
        expect_error(build(m.spot, m.domestic, markets::table({{T, 0.007, 0.002, 0.07, -0.005, -0.009, 1}})),
                     "vol quote expiry must lie between 0 and 99, " + num_to_string(T) + ", Process.hpp:1036");
    expect_error(build(0.0, m.domestic, m.quotes), "spot must be positive, 0.00000000e+00, Process.hpp:1021");
    expect_error(build(m.spot, markets::table({{1.0, 0.97}, {2.0, -0.1}}), m.quotes),
                 "discount factors must be positive, -1.00000000e-01, Process.hpp:1009");
    expect_error(build(m.spot, make_matrix(0, 2), m.quotes),
                 "discount factor table needs rows of time and discount factor, Process.hpp:1006");
    expect_error(build(m.spot, markets::table({{1.0}, {2.0}}), m.quotes),
                 "discount factor table needs rows of time and discount factor, Process.hpp:1006");
    // Both times lie within the allowed range, so the repeated time is caught only where the
    // curve's knots must increase. Only that part of the text is checked.
    expect_error_containing(build(m.spot, markets::table({{1.0, 0.97}, {1.0, 0.95}}), m.quotes),
                            "x values must be strictly increasing");
    EXPECT_ANY_THROW(Process(0, m.spot, m.domestic, m.foreign, m.quotes, 0));  // before QuantLib's first date
}

TEST(Process, SpotsWhereSmilesStayFinite) {
    const markets::Market m = markets::smiled_market();
    for (double spot : {1e101, 1e155, 1e-101, 1e-300})
        expect_error([&] { Process(m.date, spot, m.domestic, m.foreign, m.quotes, 0); },
                     "spot must lie between 1e-100 and 1e100, " + num_to_string(spot) + ", Process.hpp:1022");
    // at both bounds the smiles are those of any other spot, scaled
    const auto unit = std::make_shared<Process>(m.date, 1.0, m.domestic, m.foreign, m.quotes, SmileType::UniSVI);
    // The bounds themselves are accepted. Vols and the ratio of strike to forward do not depend on
    // the spot's scale, so a process with a spot of 1 serves as the reference.
    for (double spot : {1e100, 1e-100}) {
        const auto p = std::make_shared<Process>(m.date, spot, m.domestic, m.foreign, m.quotes, SmileType::UniSVI);
        for (double t : {0.5, 2.0, 30.0}) {
            const auto smile = p->smile_at(t);
            EXPECT_NEAR(smile->atm_vol(), unit->smile_at(t)->atm_vol(), 1e-9) << spot << ", t " << t;
            EXPECT_NEAR(smile->strike_at_delta(-0.1) / p->forward(t), unit->smile_at(t)->strike_at_delta(-0.1) / unit->forward(t),
                        1e-9)
                << spot << ", t " << t;
        }
    }
}

// ln DF runs on as a straight line past the table's last time, out to 100 years.
TEST(Process, CurvesMustGivePositiveFiniteFactorsAndForwardsToTheirEnd) {
    const markets::Market m = markets::smiled_market();
    // The last segment falls by (ln 0.96 - ln 0.5) / 0.001, about 652 per year in ln DF. Carried
    // on to 100 years the logarithm is near -64600, and its exponential underflows to 0. A rise
    // from 0.96 to 2 over the same step overflows to infinity instead.
    const MatrixHandle steep = markets::table({{1.0, 0.96}, {1.001, 0.5}});
    // Equal factors at 1 and 2 years make the curve level from there on, so each table stays
    // positive and finite to 100 years. The forward multiplies the spot by foreign over domestic,
    // 1e10 / 1e-300 = 1e310, which is beyond the range of a double.
    const MatrixHandle tiny = markets::table({{1.0, 1e-300}, {2.0, 1e-300}});
    const MatrixHandle huge = markets::table({{1.0, 1e10}, {2.0, 1e10}});
    const struct {
        MatrixHandle domestic, foreign;
        std::string text;
    } cases[] = {
        {steep, m.foreign,
         "domestic discount factors extrapolated to 100 years are not positive and finite, 0.00000000e+00, Process.hpp:1024"},
        {m.domestic, steep,
         "foreign discount factors extrapolated to 100 years are not positive and finite, 0.00000000e+00, Process.hpp:1024"},
        {m.domestic, markets::table({{1.0, 0.96}, {1.001, 2.0}}),
         "foreign discount factors extrapolated to 100 years are not positive and finite, inf, Process.hpp:1024"},
        // each factor a number, their ratio not
        {tiny, huge, "forward from the discount factor tables is not positive and finite, 1.00000000e+00, inf, Process.hpp:1027"},
    };
    for (const auto& c : cases)
        expect_error([&] { Process(m.date, m.spot, c.domestic, c.foreign, m.quotes, 0); }, c.text);
    // the same tiny domestic factors with a foreign curve that keeps the forward a number
    // (forward deltas: no spot delta reaches 0.1 with such foreign factors)
    const auto p = std::make_shared<Process>(m.date, m.spot, tiny, markets::table({{1.0, 1e-299}, {2.0, 1e-299}}),
                                             markets::table({{0.5, 0.0075, 0.0022, 0.0710, -0.0050, -0.0090, 11}}), 0);
    // Both curves are level after the first year, so the ratio stays at 1e-299 / 1e-300 = 10.
    EXPECT_NEAR(p->forward(50.0) / p->spot, 10.0, 1e-9);
}

TEST(Process, QuotesMustBeFiniteAndGivePositivePillarVols) {
    const markets::Market m = markets::smiled_market();
    // The first row is sound and the fault sits in the second, so the expiry of 0.5 in each text
    // shows that the right row is named.
    const auto row = [](double bf10, double bf25, double atm, double rr25, double rr10) {
        return markets::table({{0.25, 0.0065, 0.0020, 0.0680, -0.0045, -0.0080, 1}, {0.5, bf10, bf25, atm, rr25, rr10, 1}});
    };
    // A call pillar is ATM + BF + RR / 2 and a put pillar ATM + BF - RR / 2. The 25-delta call of
    // the second case is 0.06 + 0.002 - 0.065 = -0.003. An infinite RR10 would spoil pillar vols
    // too, but the text names the quote, because finiteness is judged before the sign.
    const struct {
        MatrixHandle quotes;
        std::string text;
    } cases[] = {
        // the 10-delta put at 6% + 0.5% - 16%/2
        {row(0.005, 0.002, 0.06, 0.01, 0.16),
         "pillar volatility must be positive, 5.00000000e-01, 10-delta put, -1.50000000e-02, Process.hpp:1039"},
        {row(0.005, 0.002, 0.06, -0.13, 0.01),
         "pillar volatility must be positive, 5.00000000e-01, 25-delta call, -3.00000000e-03, Process.hpp:1039"},
        {row(0.005, 0.002, 0.0, 0.0, 0.0), "pillar volatility must be positive, 5.00000000e-01, ATM, 0.00000000e+00, Process.hpp:1039"},
        {row(NAN, 0.002, 0.06, 0.01, 0.01), "vol quote must be finite, 5.00000000e-01, BF10, nan, Process.hpp:1038"},
        {row(0.005, 0.002, INFINITY, 0.01, 0.01), "vol quote must be finite, 5.00000000e-01, ATM, inf, Process.hpp:1038"},
        {row(0.005, 0.002, 0.06, 0.01, -INFINITY), "vol quote must be finite, 5.00000000e-01, RR10, -inf, Process.hpp:1038"},
    };
    for (const auto& c : cases)
        for (int type = 0; type < 6; ++type)
            expect_error([&] { Process(m.date, m.spot, m.domestic, m.foreign, c.quotes, type); }, c.text);
}

TEST(Process, SmileTypeIsCheckedWhereverASmileIsBuilt) {
    const auto p = markets::flat_market().process();
    // The field can be changed after construction, when the constructor's own check has already
    // passed. Both ways to a smile must therefore test it again; the valid types are 0 to 5.
    p->smile_type = 6;
    expect_error([&] { p->smile_at(0.5); }, "invalid vol smile interpolation, Process.hpp:1084");
    expect_error([&] { p->get_smile(0.5, 1, DeltaType::Spot); }, "invalid vol smile interpolation, Process.hpp:1084");
}

class GetSmileWithoutHandler : public GslHandlerTest {};

TEST_F(GetSmileWithoutHandler, FailedAtmSolveNamesTheExpiryAndTheCaller) {
    // at 60% over 9 years the delta-neutral strike lies beyond twice the forward
    const auto p = markets::flat_market(0.6).process(SmileType::UniSVI);
    // The delta-neutral strike is F * exp(0.6^2 * 9 / 2) = F * exp(1.62), about 5 times the
    // forward. The search covers only half to twice the forward, so it finds no sign change.
    const std::string what = "no delta-neutral ATM strike between half and twice the forward at expiry 9.00000000e+00, ";
    expect_error(
        [&] { p->get_smile(9.0, 1, DeltaType::Forward); },
        what + "gsl: brent.c:74: endpoints do not straddle y=0: invalid argument supplied by user, Process.hpp:1120");
    // GSL's handler is global, so the call that needs it comes first. With it off, the root finder
    // only returns a status, and the wrapper's text names the GSL function and the caller instead
    // of GSL's source line.
    gsl_set_error_handler_off();
    expect_error([&] { p->get_smile(9.0, 1, DeltaType::Forward); },
                 what + "invalid argument supplied by user, gsl_uniroot_fn, Process::get_smile, Utility.hpp:334");
}

TEST(Process, SmilesNeedAnExpiryAfterToday) {
    const auto p = markets::smiled_market().process(SmileType::UniSVI);
    // NaN is listed because each ordered comparison with it is false: a plain test for t <= 0
    // would let it through.
    for (double t : {0.0, -0.5, double(NAN)}) {
        const std::string text =
            "no smile at time " + num_to_string(t) + ", a smile needs an expiry after today, Process.hpp:1080";
        expect_error([&] { p->smile_at(t); }, text);
        expect_error([&] { p->get_smile(t, 1, DeltaType::Spot); }, text);
    }
    // the forward is defined today: the spot
    EXPECT_EQ(p->forward(0.0), p->spot);
}

TEST(Process, SpotDeltaPillarsBeyondTheForeignDiscountFactorHaveNoStrike) {
    // foreign rates of 3%: at 50 years the foreign discount factor is e^-1.5, below 0.25
    const markets::Market m = markets::flat_market(0.2, 0.40, 0.03);
    const auto p = m.process(SmileType::UniSVI);
    // A put's spot delta is at most the foreign discount factor in size, here about 0.223. The
    // 10-delta pillars can still be reached, so the error names a 25-delta one.
    expect_error([&] { p->get_smile(50.0, 0, DeltaType::Spot); },
                 "no 25-delta put strike under spot delta at expiry 5.00000000e+01, a spot delta stays below the "
                 "foreign discount factor " +
                     num_to_string(discount_factor(p->foreign_curve, 50.0)) + ", Process.hpp:1118");
    // the forward convention reaches them
    EXPECT_NEAR(p->get_smile(50.0, 0, DeltaType::Forward)->vol_at_delta(0.25), 0.2, 1e-8);
}

TEST(Process, EverySmileGivesBackItsQuotesOrTheProcessIsRefused) {
    const markets::Market m = markets::smiled_market();
    const auto build = [&](std::initializer_list<double> row, int type) {
        return std::make_shared<Process>(m.date, m.spot, m.domestic, m.foreign, markets::table({row}), type);
    };
    // zero risk reversals: the Bi-SVI fit at the standard pillars stalled 1e-3 and 1.2 vol
    // points short; a 300% ThreeSVI smile 1.6 vol points short at the ATM
    const struct {
        std::initializer_list<double> row;
        int type;
    } carried_on[] = {{{1, 0.0528, 0.016, 0.2, 0, 0, 11}, SmileType::BiSVI},
                      {{5, 0.1056, 0.032, 0.4, 0, 0, 11}, SmileType::BiSVI},
                      {{1, 0.3, 0.1, 3, -0.2, -0.4, 11}, SmileType::ThreeSVI}};
    for (const auto& c : carried_on) {
        const auto p = build(c.row, c.type);
        // Code 11 is forward delta with a delta-neutral ATM, the convention of the process's own
        // smiles, so the quoted vols can be compared without conversion.
        const MatrixHandle q = markets::table({c.row});
        const VectorHandle quoted = markets::pillar_vols_of_row(q, 0);
        // At 300% over 1 year the delta-neutral strike is F * exp(4.5), about 90 times the
        // forward, and only smile_at is read. At 40% over 5 years it is F * exp(0.4), about 1.49
        // times, which get_smile can find.
        const double T = q(0, 0);
        // (at 300% the delta-neutral strike lies beyond the ATM search of get_smile)
        const auto read = c.type == SmileType::ThreeSVI ? std::vector{p->smile_at(T)}
                                                        : std::vector{p->smile_at(T), p->get_smile(T, 1, DeltaType::Forward)};
        for (const auto& smile : read)
            for (size_t i = 0; i < 5; ++i)
                EXPECT_NEAR(i == 2 ? smile->atm_vol() : smile->vol_at_delta(pillar_deltas[i]), quoted[i], 1e-9)
                    << "smile type " << c.type << " T " << T << " pillar " << i;
    }
    // 10-delta vols of 28% around an 8% ATM: the polynomial's delta turns back, and the
    // smile re-expressed at the expiry puts the 10-delta put at another strike, with another
    // volatility
    try {
        // The butterfly alone lifts both 10-delta vols to 0.08 + 0.2 = 0.28, the typed value in
        // the text below.
        build({1, 0.2, 0.05, 0.08, 0, 0, 11}, SmileType::PolyInDelta);
        // FAIL returns from the test at once, so if the process is built, the flat quotes further
        // down are not tried.
        FAIL() << "built";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("PolyInDelta smile at expiry 1.00000000e+00 reads the 10-delta put vol back "
                                     "under forward delta with a delta-neutral ATM, typed 2.80000000e-01, read back "))
            << text;
        // The vol read back stands between the two checked ends and is left open, since it depends
        // on the details of the fit.
        EXPECT_TRUE(text.ends_with(", Process.hpp:1070")) << text;
    }
    // a flat quote is met by every smile under every convention
    for (int type = 0; type < 6; ++type)
        for (double code : {1, 11, 0, 10, 101, 111, 100, 110})
            EXPECT_NO_THROW(build({2, 0, 0, 0.1, 0, 0, code}, type)) << "smile type " << type << " code " << code;
}
