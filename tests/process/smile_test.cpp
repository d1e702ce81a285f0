// Delta conventions, strike solves, probabilities and densities of a smile. Reference strikes
// and deltas come from QuantLib's BlackDeltaCalculator, densities from the lognormal law.
#include "common/gsl_handler.hpp"
#include "common/markets.hpp"

#include <Ostrel/Process.hpp>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_randist.h>
#include <gtest/gtest.h>
#include <ql/experimental/fx/blackdeltacalculator.hpp>

#include <cmath>
#include <functional>

using namespace Ostrel;

namespace {

// Translates this library's delta conventions to QuantLib's. The loops below pass the conventions
// as the integers 0 to 3, and whatever is not one of the three named cases falls to the
// premium-adjusted forward quote.
QuantLib::DeltaVolQuote::DeltaType ql_delta_type(int delta_type) {
    switch (delta_type) {
    case DeltaType::Spot: return QuantLib::DeltaVolQuote::Spot;
    case DeltaType::Forward: return QuantLib::DeltaVolQuote::Fwd;
    case DeltaType::PremiumAdjustedSpot: return QuantLib::DeltaVolQuote::PaSpot;
    default: return QuantLib::DeltaVolQuote::PaFwd;
    }
}

// QuantLib's calculator for forward F and foreign discount factor df (domestic df 1).
QuantLib::BlackDeltaCalculator ql_calculator(double delta, double F, double s, double df, int delta_type) {
    // QuantLib takes a spot and two discount factors and forms the forward itself as spot times
    // foreign over domestic factor. Passing F / df as the spot therefore gives back F: with F =
    // 1.095 and df = 0.97 the spot is about 1.1289, and 1.1289 * 0.97 / 1 is 1.095 again. The sign
    // of delta picks call or put.
    return QuantLib::BlackDeltaCalculator(delta > 0 ? QuantLib::Option::Call : QuantLib::Option::Put,
                                          ql_delta_type(delta_type), F / df, 1.0, df, s);
}

VectorHandle flat_vols(double sigma) {
    VectorHandle v = make_vector(5);
    for (size_t i = 0; i < 5; ++i) v[i] = sigma;
    return v;
}

// The polynomial-in-delta smile is exactly flat when its pillars are.
std::shared_ptr<Smile> flat_smile(double sigma, double T, double F, double df = 1.0, int atm = 1,
                                  int delta_type = DeltaType::Forward) {
    // By default a forward-delta smile with no discounting and atm = 1, which the pillar test
    // below matches to QuantLib's delta-neutral ATM strike.
    return std::make_shared<SmilePID>(flat_vols(sigma), T, F, df, atm, delta_type);
}

std::shared_ptr<Smile> smiled_smile(int smile_type, double T = 0.5) {
    return markets::smiled_market().process(smile_type)->smile_at(T);
}

// Simpson's rule for f(K) dK over K = F e^z, z in [z_lo, z_hi].
double integrate_over_strikes(const std::function<double(double)>& f, double F, double z_lo, double z_hi,
                              int intervals = 4000) {
    // The grid is even in z = ln(K / F), not in K, so low and high strikes are resolved in the
    // same proportion.
    const double h = (z_hi - z_lo) / intervals;
    double sum = 0.0;
    for (int i = 0; i <= intervals; ++i) {
        const double K = F * std::exp(z_lo + i * h);
        // Simpson weights run 1, 4, 2, 4, ..., 4, 1, so intervals must be even. With 4 intervals
        // they are 1, 4, 2, 4, 1; an odd count would put a weight of 2 next to the closing 1 and
        // break the rule.
        const double weight = (i == 0 || i == intervals) ? 1.0 : (i % 2 ? 4.0 : 2.0);
        // The extra factor K is the Jacobian: with K = F e^z, dK = K dz.
        sum += weight * f(K) * K;
    }
    return sum * h / 3;
}

}  // namespace

TEST(StrikeByDelta, MatchesQuantLibUnderEveryConvention) {
    // calls stay below the peak of the premium-adjusted delta curve
    const double deltas[] = {0.25, 0.10, 0.40, -0.25, -0.10, -0.45};
    // These are total deviations, volatility times the square root of the expiry, which is what
    // strike_by_delta takes in place of a volatility and a time.
    const double deviations[] = {0.03, 0.12, 0.35};
    for (int delta_type = 0; delta_type < 4; ++delta_type)
        for (double delta : deltas)
            for (double s : deviations) {
                const double F = 1.0950, df = 0.97;
                const double K = Smile::strike_by_delta(delta, F, s, df, delta_type);
                const auto ql = ql_calculator(delta, F, s, df, delta_type);
                SCOPED_TRACE(testing::Message() << "type " << delta_type << " delta " << delta << " s " << s);
                // Two independent checks: QuantLib's delta formula evaluated at our strike must
                // return the input delta, and QuantLib's own strike for that delta must agree with
                // ours.
                EXPECT_NEAR(ql.deltaFromStrike(K), delta, 1e-9);
                EXPECT_NEAR(K, ql.strikeFromDelta(delta), 1e-8 * F);
            }
}

// The expected strike is F exp(s (s / 2 - Pinv(delta))). For delta 0.25 and s = 0.1, Pinv is about
// -0.6745, so K = 1.3 * exp(0.07245), about 1.3977. The factor 0.8 passed in that case does not
// enter the expected value. For the spot delta the argument is 0.25 / 0.9 = 0.2778, which gives
// about 1.386.
TEST(StrikeByDelta, ClosedFormsAndEdges) {
    // forward delta 0.25 call at s = 0.1
    EXPECT_NEAR(Smile::strike_by_delta(0.25, 1.3, 0.1, 0.8, DeltaType::Forward),
                1.3 * std::exp(0.1 * (0.05 - gsl_cdf_ugaussian_Pinv(0.25))), 1e-14);
    // spot delta divides by the discount factor inside the inverse normal
    EXPECT_NEAR(Smile::strike_by_delta(0.25, 1.3, 0.1, 0.9, DeltaType::Spot),
                1.3 * std::exp(0.1 * (0.05 - gsl_cdf_ugaussian_Pinv(0.25 / 0.9))), 1e-14);
}

TEST(StrikeByDelta, DeltasWithoutAStrikeFail) {
    const std::string range = ", a delta lies strictly between -1 and 1 and is not 0, Process.hpp:912";
    // Rows hold delta, total deviation, foreign discount factor, convention and the full expected
    // message. In the row with delta 1e-300 and s = 40 both inputs are in range, but Pinv is about
    // -37, so the log of K / F is about 40 * (20 + 37) = 2280, far above the 709 or so at which
    // exp overflows a double.
    const struct {
        double delta, s, df;
        int delta_type;
        std::string text;
    } cases[] = {
        {25, 0.1, 0.97, DeltaType::Spot, "no strike for delta 2.50000000e+01" + range},
        {0.0, 0.1, 0.97, DeltaType::PremiumAdjustedSpot, "no strike for delta 0.00000000e+00" + range},
        {0.0, 0.1, 0.97, DeltaType::Forward, "no strike for delta 0.00000000e+00" + range},
        {-1.5, 0.1, 0.97, DeltaType::Forward, "no strike for delta -1.50000000e+00" + range},
        {1.0, 0.1, 1.0, DeltaType::PremiumAdjustedForward, "no strike for delta 1.00000000e+00" + range},
        {-1.0, 0.1, 1.0, DeltaType::PremiumAdjustedForward, "no strike for delta -1.00000000e+00" + range},
        {NAN, 0.1, 1.0, DeltaType::Forward, "no strike for delta nan" + range},
        {0.25, 0.0, 1.0, DeltaType::Forward,
         "no strike for delta 2.50000000e-01, total standard deviation 0.00000000e+00 is not a positive number, "
         "Process.hpp:913"},
        {-0.25, NAN, 1.0, DeltaType::PremiumAdjustedForward,
         "no strike for delta -2.50000000e-01, total standard deviation nan is not a positive number, Process.hpp:913"},
        {0.25, INFINITY, 1.0, DeltaType::Forward,
         "no strike for delta 2.50000000e-01, total standard deviation inf is not a positive number, Process.hpp:913"},
        {1e-300, 40.0, 1.0, DeltaType::Forward,
         "no strike for call delta 1.00000000e-300 at total standard deviation 4.00000000e+01, the strike lies beyond "
         "the range of numbers, Process.hpp:919"},
        // a spot delta of magnitude df or more would need N(d1) >= 1
        {0.25, 0.1, 0.2, DeltaType::Spot,
         "no strike for spot delta 2.50000000e-01, a spot delta stays below the foreign discount factor "
         "2.00000000e-01, Process.hpp:914"},
        {-0.97, 0.1, 0.97, DeltaType::Spot,
         "no strike for spot delta -9.70000000e-01, a spot delta stays below the foreign discount factor "
         "9.70000000e-01, Process.hpp:914"},
    };
    for (const auto& c : cases) {
        try {
            const double K = Smile::strike_by_delta(c.delta, 1.3, c.s, c.df, c.delta_type);
            // ADD_FAILURE records the miss and lets the loop go on to the remaining rows, where
            // FAIL would leave the test.
            ADD_FAILURE() << "strike " << K << ", expected " << c.text;
        } catch (const std::runtime_error& e) {
            // The text is compared whole, including the place at its end, so a change to the
            // wording or to that number in Process.hpp has to be made here too.
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
}

TEST(StrikeByDelta, PremiumAdjustedCallAbovePeakFails) {
    // the premium-adjusted forward call delta at s = 0.4 peaks at max N(d2) K / F, below 0.9
    const double F = 1.1, s = 0.4;
    // Finds the peak by brute force, independently of the solver. With z = ln(K / F) the delta is
    // N(d2) e^z: about 0.421 at z = 0, and at most about 0.529 near z = -0.37. The curve is flat
    // at its top, so a step of 1e-5 misses the peak by far less than the 1e-8 allowed below.
    double peak = 0.0;
    for (double z = -1.0; z <= 0.5; z += 1e-5) {
        const double d2 = -z / s - s / 2;
        peak = std::max(peak, gsl_cdf_ugaussian_P(d2) * std::exp(z));
    }
    try {
        Smile::strike_by_delta(0.9, F, s, 1.0, DeltaType::PremiumAdjustedForward);
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        const std::string head = "no strike for premium-adjusted call delta 9.00000000e-01, the delta curve peaks at ";
        // An assertion that stops the test, because substr below throws when the text is shorter
        // than head.
        ASSERT_TRUE(text.starts_with(head)) << text;
        // stod reads the number right after head and stops at the following blank, so the peak is
        // compared with a tolerance and not digit by digit.
        EXPECT_NEAR(std::stod(text.substr(head.size())), peak, 1e-8);
        EXPECT_TRUE(text.ends_with(" at total standard deviation 4.00000000e-01, Process.hpp:917")) << text;
    }
    // on the spot convention the curve is scaled by the discount factor
    EXPECT_THROW(Smile::strike_by_delta(peak * 0.9 + 1e-6, F, s, 0.9, DeltaType::PremiumAdjustedSpot),
                 std::runtime_error);
    // The scaled peak is about 0.529 * 0.9 = 0.476. A delta 1e-6 above it must throw and one 1e-6
    // below must still solve. Just below the peak two strikes share one delta, one on each side,
    // so the check compares deltas, not strikes.
    const double K = Smile::strike_by_delta(peak * 0.9 - 1e-6, F, s, 0.9, DeltaType::PremiumAdjustedSpot);
    EXPECT_NEAR(ql_calculator(peak * 0.9 - 1e-6, F, s, 0.9, DeltaType::PremiumAdjustedSpot).deltaFromStrike(K),
                peak * 0.9 - 1e-6, 1e-9);
}

TEST(StrikeByDelta, EveryStrikeReproducesItsDelta) {
    // near the ends of each convention's reach: either a strike of that delta or a failure
    // in this system's own words
    const double deltas[] = {-0.999, -0.7, -0.25, -1e-6, 1e-6, 0.25, 0.5, 0.59, 0.75, 0.96, 0.999};
    // The grid straddles the limits. With df = 0.6 a plain spot delta of 0.59 needs N(d1) = 0.983
    // and has a strike, while 0.75 would need 1.25 and must fail.
    for (int delta_type = 0; delta_type < 4; ++delta_type)
        for (double s : {0.01, 0.3, 1.5})
            for (double df : {0.6, 0.97, 1.0})
                for (double delta : deltas) {
                    SCOPED_TRACE(testing::Message() << "type " << delta_type << " delta " << delta << " s " << s
                                                    << " df " << df);
                    try {
                        const double K = Smile::strike_by_delta(delta, 1.25, s, df, delta_type);
                        ASSERT_TRUE(K > 0 && std::isfinite(K)) << K;
                        EXPECT_NEAR(ql_calculator(delta, 1.25, s, df, delta_type).deltaFromStrike(K), delta, 1e-7);
                    } catch (const std::runtime_error& e) {
                        // Matches the places 910 to 919 in Process.hpp, which cover the input,
                        // reach, peak and overflow messages tested above. A bare message from a
                        // root finder does not carry one and fails here.
                        EXPECT_TRUE(std::string(e.what()).find(", Process.hpp:91") != std::string::npos) << e.what();
                    }
                }
}

// GoogleTest wants all tests of a suite to share one fixture class, so a test that needs
// GslHandlerTest cannot join the plain StrikeByDelta suite and gets a suite of its own.
class StrikeByDeltaWithoutHandler : public GslHandlerTest {};

TEST_F(StrikeByDeltaWithoutHandler, FailureNamesWhatWasSolvedAndTheCaller) {
    // Below a forward of 1e-4 the bracket of the peak search is upside down; with GSL's
    // handler off that comes back as a status that the root finder reports.
    gsl_set_error_handler_off();
    try {
        Smile::strike_by_delta(0.25, 5e-5, 0.4, 1.0, DeltaType::PremiumAdjustedForward);
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        // The message reads from the outside in: what was being solved, GSL's text for the status,
        // the GSL routine, then the function that called it.
        EXPECT_EQ(std::string(e.what()),
                  "no peak of the premium-adjusted call delta curve at total standard deviation 4.00000000e-01, "
                  "invalid argument supplied by user, gsl_uniroot_fn, Smile::strike_by_delta, Utility.hpp:334");
    }
}

TEST(Smile, FlatPillarsSitAtQuantLibStrikes) {
    const double sigma = 0.12, T = 0.75, F = 1.0950, df = 0.97, s = sigma * std::sqrt(T);
    for (int delta_type = 0; delta_type < 4; ++delta_type)
        for (int atm = 0; atm < 2; ++atm) {
            SCOPED_TRACE(testing::Message() << "type " << delta_type << " atm " << atm);
            const auto smile = flat_smile(sigma, T, F, df, atm, delta_type);
            // Index 2 is left out because the ATM pillar is placed by the atm convention, not by a
            // delta; it is checked separately below.
            for (size_t i : {0, 1, 3, 4})
                EXPECT_NEAR(std::exp(smile->pillar_log_strikes[i]),
                            ql_calculator(pillar_deltas[i], F, s, df, delta_type).strikeFromDelta(pillar_deltas[i]),
                            1e-9 * F);
            // With s * s / 2 = 0.0054 the delta-neutral strike is F e^0.0054, about 1.1009, for
            // the plain deltas and F e^-0.0054, about 1.0891, for the premium-adjusted ones. The
            // forward convention gives 1.095 for all four.
            const auto atm_type = atm ? QuantLib::DeltaVolQuote::AtmDeltaNeutral : QuantLib::DeltaVolQuote::AtmFwd;
            EXPECT_NEAR(std::exp(smile->pillar_log_strikes[2]),
                        ql_calculator(0.5, F, s, df, delta_type).atmStrike(atm_type), 1e-12 * F);
            // on a flat smile the smile's own strike for a delta is the closed form
            for (double delta : {0.25, -0.25, 0.10, -0.35})
                EXPECT_NEAR(smile->strike_at_delta(delta), Smile::strike_by_delta(delta, F, s, df, delta_type), 1e-9 * F);
            EXPECT_NEAR(smile->atm_vol(), sigma, 1e-15);
            EXPECT_NEAR(smile->vol_at_delta(0.25), sigma, 1e-15);
        }
}

TEST(Smile, PillarVolsReadTheStandardStrikes) {
    const auto flat = flat_smile(0.12, 0.75, 1.0950, 0.97, 0, DeltaType::PremiumAdjustedSpot);
    // This local hides the helper function flat_vols for the rest of the test.
    const VectorHandle flat_vols = flat->pillar_vols();
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(flat_vols[i], 0.12, 1e-15);

    // each vol is the smile's own at the forward-delta strike that this vol gives
    VectorHandle quoted = make_vector(5);
    const double vols[5] = {0.0830, 0.0757, 0.0710, 0.0707, 0.0740};
    for (size_t i = 0; i < 5; ++i) quoted[i] = vols[i];
    const double T = 0.5, F = 1.0950, df = 0.98;
    const auto smile = std::make_shared<SmilePID>(quoted, T, F, df, 1, DeltaType::PremiumAdjustedSpot);
    const VectorHandle read = smile->pillar_vols();
    // Strike and volatility depend on each other here, so the check closes the loop: the
    // volatility read gives a strike, and the smile at that strike must give the volatility back.
    // The calculator uses forward delta and a factor of 1 although the smile was quoted in
    // premium-adjusted spot delta, hence read need not equal quoted.
    for (size_t i = 0; i < 5; ++i) {
        const double s = read[i] * std::sqrt(T);
        const auto ql = ql_calculator(pillar_deltas[i], F, s, 1.0, DeltaType::Forward);
        const double K =
            i == 2 ? ql.atmStrike(QuantLib::DeltaVolQuote::AtmDeltaNeutral) : ql.strikeFromDelta(pillar_deltas[i]);
        EXPECT_NEAR(smile->vol_at_strike(K), read[i], 1e-10) << "pillar " << i;
    }
}

TEST(Smile, NoVolatilityAtAStrikeOfZeroOrBelow) {
    const auto smile = flat_smile(0.12, 0.75, 1.0950);
    // Zero is the boundary itself. Neither value has a finite log-strike: the log of 0 is minus
    // infinity and that of -1.2 is not a number.
    for (double K : {0.0, -1.2})
        try {
            smile->vol_at_strike(K);
            ADD_FAILURE() << "a volatility at " << K;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "no volatility at strike " + num_to_string(K) + ", a strike must be positive, Process.hpp:935");
        }
}

TEST(Smile, NoSmileWhereThePillarsFallOnOneStrike) {
    // at 1e-100 years every pillar strike rounds to the forward
    for (int type = 0; type < 6; ++type)
        try {
            // The total deviation is 0.1 * 1e-50 = 1e-51, while doubles near 1 are about 1e-16
            // apart, so exp of such an offset is exactly 1. The same message is expected from all
            // six families.
            make_smile(type, flat_vols(0.1), 1e-100, 1.1, 1.0, 1, DeltaType::Forward, "0");
            ADD_FAILURE() << "smile type " << type << " built";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "no smile at expiry 1.00000000e-100, the 10-delta put and 25-delta put "
                                             "pillars fall on one strike, Process.hpp:906");
        }
    // a day's smile is still one
    EXPECT_NEAR(make_smile(SmileType::UniSVI, flat_vols(0.1), 1.0 / 365, 1.1, 1.0, 1, DeltaType::Forward, "0")
                    ->vol_at_delta(0.25),
                0.1, 1e-12);
}

TEST(Smile, FailedSolvesSayWhatWasSolved) {
    // a smile whose volatility outgrows every strike: no strike puts delta 0.25 on it, nor is
    // any strike its own delta-neutral strike
    struct Steep final : Smile {
        Steep() : Smile(flat_vols(0.1), 1.0, 1.0, 1.0, 1, DeltaType::Forward) {}
        // At expiry 1 and forward 1 the delta 0.25 strike for variance w has log w / 2 + 0.674
        // sqrt(w), and the delta-neutral one has log w / 2. Here w / 2 = 0.005 + 2|k| exceeds k
        // everywhere, so neither equation has a root. At k = 1 the closed form already asks for a
        // log-strike of about 3.36.
        double variance(double k) const override { return 0.01 + 4 * std::fabs(k); }
    };
    const auto smile = std::make_shared<Steep>();
    const std::string boost = "Error in function boost::math::tools::bracket_and_solve_root<double>: Unable to "
                              "bracket root, last nearest value was ";
    // the search for the strike runs up until the closed form overflows
    try {
        smile->strike_at_delta(0.25);
        FAIL() << "a strike";
    } catch (const std::runtime_error& e) {
        // The deviation in the middle of the message depends on the trial strike at which the
        // search overflowed, so just the text around it is pinned.
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("no strike for call delta 2.50000000e-01 at total standard deviation ")) << text;
        EXPECT_TRUE(text.ends_with(", the strike lies beyond the range of numbers, Process.hpp:919")) << text;
    }
    try {
        smile->pillar_vols();
        FAIL() << "pillar vols";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("no standard ATM strike at expiry 1.00000000e+00, " + boost)) << text;
        EXPECT_TRUE(text.ends_with(", Process.hpp:940")) << text;
    }
    // a smile without a volatility anywhere: Boost walks down from a start that is no number
    struct Undefined final : Smile {
        Undefined() : Smile(flat_vols(0.1), 0.5, 1.0, 1.0, 1, DeltaType::Forward) {}
        // Comparisons with NaN are false, so no change of sign can be found, and the last value in
        // the message is known to be nan. That allows an exact comparison below.
        double variance(double) const override { return NAN; }
    };
    try {
        std::make_shared<Undefined>()->strike_at_probability(0.25);
        FAIL() << "a strike";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "no strike at probability 2.50000000e-01 at expiry 5.00000000e-01, " + boost +
                                             "nan, Process.hpp:945");
    }
}

TEST(Smile, FlatDensityIsLognormal) {
    const double sigma = 0.15, T = 2.0, F = 1.2, s = sigma * std::sqrt(T);
    const auto smile = flat_smile(sigma, T, F);
    for (double z : {-0.8, -0.2, 0.0, 0.3, 1.0}) {
        const double K = F * std::exp(z);
        // The density of a lognormal strike is the normal density at d2 divided by K s. At K = F,
        // s is about 0.2121 and d2 about -0.106, giving 0.3967 / (1.2 * 0.2121), about 1.558.
        const double d2 = std::log(F / K) / s - s / 2;
        EXPECT_NEAR(smile->density(K), gsl_ran_ugaussian_pdf(d2) / (K * s), 1e-9);
    }
    // Ten deviations on each side leave a tail mass far below the tolerance, so the integral must
    // come out as 1.
    EXPECT_NEAR(integrate_over_strikes([&](double K) { return smile->density(K); }, F, -10 * s, 10 * s), 1.0, 1e-9);
}

TEST(Smile, SmiledDensityIsADistributionWithMeanTheForward) {
    for (int type = 0; type < 6; ++type) {
        SCOPED_TRACE(testing::Message() << "smile type " << type);
        const auto smile = smiled_smile(type);
        // Twelve deviations at a volatility of 8%. At half a year that is about 0.679, or strikes
        // from roughly 0.51 F to 1.97 F; the mass beyond must stay within the tolerances below.
        const double F = smile->forward, width = 12 * 0.08 * std::sqrt(smile->expiry);
        const auto density = [&](double K) { return smile->density(K); };
        EXPECT_NEAR(integrate_over_strikes(density, F, -width, width), 1.0, 1e-6);
        // The undiscounted mean of the terminal price is the forward. This catches a density that
        // has unit mass but is shifted or skewed wrongly.
        EXPECT_NEAR(integrate_over_strikes([&](double K) { return K * smile->density(K); }, F, -width, width), F,
                    1e-6 * F);
        // the probability solve inverts the integrated density
        for (double p : {0.05, 0.3, 0.5, 0.9}) {
            const double K = smile->strike_at_probability(p);
            // Integrating from the lower end up to ln(K / F) gives the probability of finishing
            // below K, which must be the p that K was solved for.
            EXPECT_NEAR(integrate_over_strikes(density, F, -width, std::log(K / F)), p, 1e-6) << "p " << p;
        }
    }
}

TEST(Smile, ProbabilityStrikesOfAFlatSmile) {
    const double sigma = 0.10, T = 1.0, F = 1.1, s = sigma * std::sqrt(T);
    const auto smile = flat_smile(sigma, T, F);
    for (double p : {1e-5, 0.2, 0.5, 0.8, 0.99999})
        EXPECT_NEAR(smile->strike_at_probability(p), F * std::exp(-s * s / 2 + s * gsl_cdf_ugaussian_Pinv(p)), 1e-9 * F)
            << "p " << p;
}

TEST(Smile, DensityOfAPairQuotedInSmallUnitsIsTheSlopeOfItsDigital) {
    // the pillar vols of a skewed 6M smile on a forward of 4e-5 (a pair quoted in small units):
    // the density's strike step follows the forward, so it reads the smile as at any scale
    const double T = 0.5, F = 4e-5;
    const double vols[5] = {0.118, 0.104, 0.095, 0.099, 0.112};
    for (int type = 0; type < 6; ++type) {
        SCOPED_TRACE(testing::Message() << "smile type " << type);
        const auto smile = make_smile(type, markets::vols_of(vols), T, F, 0.99, 1, DeltaType::Forward, "0");
        // the undiscounted digital call from the smile's own Black price and slope:
        // N(d2) - K n(d2) sqrt(T) dsigma/dK, the slope by a difference of 1e-6 in log-strike
        const auto digital = [&](double K) {
            const double s = smile->vol_at_strike(K) * std::sqrt(T);
            const double d2 = std::log(F / K) / s - s / 2;
            const double slope = (smile->vol_at_strike(K * std::exp(1e-6)) - smile->vol_at_strike(K * std::exp(-1e-6))) /
                                 (K * 2e-6);
            return gsl_cdf_ugaussian_P(d2) - K * gsl_ran_ugaussian_pdf(d2) * std::sqrt(T) * slope;
        };
        const double s = 0.1 * std::sqrt(T);
        for (double z : {-2.0, -0.5, 0.0, 1.0})
            EXPECT_NEAR(integrate_over_strikes([&](double K) { return smile->density(K); }, F, z * s, (z + 1) * s),
                        digital(F * std::exp(z * s)) - digital(F * std::exp((z + 1) * s)), 1e-6)
                << "from z " << z;
    }
}
