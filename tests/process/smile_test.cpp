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
    return std::make_shared<SmilePID>(flat_vols(sigma), T, F, df, atm, delta_type);
}

std::shared_ptr<Smile> smiled_smile(int smile_type, double T = 0.5) {
    return markets::smiled_market().process(smile_type)->smile_at(T);
}

// Simpson's rule for f(K) dK over K = F e^z, z in [z_lo, z_hi].
double integrate_over_strikes(const std::function<double(double)>& f, double F, double z_lo, double z_hi,
                              int intervals = 4000) {
    const double h = (z_hi - z_lo) / intervals;
    double sum = 0.0;
    for (int i = 0; i <= intervals; ++i) {
        const double K = F * std::exp(z_lo + i * h);
        const double weight = (i == 0 || i == intervals) ? 1.0 : (i % 2 ? 4.0 : 2.0);
        sum += weight * f(K) * K;
    }
    return sum * h / 3;
}

}  // namespace

TEST(StrikeByDelta, MatchesQuantLibUnderEveryConvention) {
    // calls stay below the peak of the premium-adjusted delta curve
    const double deltas[] = {0.25, 0.10, 0.40, -0.25, -0.10, -0.45};
    const double deviations[] = {0.03, 0.12, 0.35};
    for (int delta_type = 0; delta_type < 4; ++delta_type)
        for (double delta : deltas)
            for (double s : deviations) {
                const double F = 1.0950, df = 0.97;
                const double K = Smile::strike_by_delta(delta, F, s, df, delta_type);
                const auto ql = ql_calculator(delta, F, s, df, delta_type);
                SCOPED_TRACE(testing::Message() << "type " << delta_type << " delta " << delta << " s " << s);
                EXPECT_NEAR(ql.deltaFromStrike(K), delta, 1e-9);
                EXPECT_NEAR(K, ql.strikeFromDelta(delta), 1e-8 * F);
            }
}

TEST(StrikeByDelta, ClosedFormsAndEdges) {
    // forward delta 0.25 call at s = 0.1
    EXPECT_NEAR(Smile::strike_by_delta(0.25, 1.3, 0.1, 0.8, DeltaType::Forward),
                1.3 * std::exp(0.1 * (0.05 - gsl_cdf_ugaussian_Pinv(0.25))), 1e-14);
    // spot delta divides by the discount factor inside the inverse normal
    EXPECT_NEAR(Smile::strike_by_delta(0.25, 1.3, 0.1, 0.9, DeltaType::Spot),
                1.3 * std::exp(0.1 * (0.05 - gsl_cdf_ugaussian_Pinv(0.25 / 0.9))), 1e-14);
    // a delta of 0 is a put: the strike at the far left
    EXPECT_EQ(Smile::strike_by_delta(0.0, 1.3, 0.1, 1.0, DeltaType::Forward), 0.0);
}

TEST(StrikeByDelta, PremiumAdjustedCallAbovePeakFails) {
    // the premium-adjusted forward call delta at s = 0.4 peaks well below 0.9
    EXPECT_THROW(Smile::strike_by_delta(0.9, 1.1, 0.4, 1.0, DeltaType::PremiumAdjustedForward), std::runtime_error);
}

class StrikeByDeltaWithoutHandler : public GslHandlerTest {};

TEST_F(StrikeByDeltaWithoutHandler, FailureNamesTheCaller) {
    // With GSL's handler off the bad bracket comes back as a status that the root finder reports.
    gsl_set_error_handler_off();
    try {
        Smile::strike_by_delta(0.9, 1.1, 0.4, 1.0, DeltaType::PremiumAdjustedForward);
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with(", gsl_uniroot_fn, Smile::strike_by_delta, Utility.hpp:334"))
            << e.what();
    }
}

TEST(Smile, FlatPillarsSitAtQuantLibStrikes) {
    const double sigma = 0.12, T = 0.75, F = 1.0950, df = 0.97, s = sigma * std::sqrt(T);
    for (int delta_type = 0; delta_type < 4; ++delta_type)
        for (int atm = 0; atm < 2; ++atm) {
            SCOPED_TRACE(testing::Message() << "type " << delta_type << " atm " << atm);
            const auto smile = flat_smile(sigma, T, F, df, atm, delta_type);
            for (size_t i : {0, 1, 3, 4})
                EXPECT_NEAR(std::exp(smile->pillar_log_strikes[i]),
                            ql_calculator(pillar_deltas[i], F, s, df, delta_type).strikeFromDelta(pillar_deltas[i]),
                            1e-9 * F);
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
    const VectorHandle flat_vols = flat->pillar_vols();
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(flat_vols[i], 0.12, 1e-15);

    // each vol is the smile's own at the forward-delta strike that this vol gives
    VectorHandle quoted = make_vector(5);
    const double vols[5] = {0.0830, 0.0757, 0.0710, 0.0707, 0.0740};
    for (size_t i = 0; i < 5; ++i) quoted[i] = vols[i];
    const double T = 0.5, F = 1.0950, df = 0.98;
    const auto smile = std::make_shared<SmilePID>(quoted, T, F, df, 1, DeltaType::PremiumAdjustedSpot);
    const VectorHandle read = smile->pillar_vols();
    for (size_t i = 0; i < 5; ++i) {
        const double s = read[i] * std::sqrt(T);
        const auto ql = ql_calculator(pillar_deltas[i], F, s, 1.0, DeltaType::Forward);
        const double K =
            i == 2 ? ql.atmStrike(QuantLib::DeltaVolQuote::AtmDeltaNeutral) : ql.strikeFromDelta(pillar_deltas[i]);
        EXPECT_NEAR(smile->vol_at_strike(K), read[i], 1e-10) << "pillar " << i;
    }
}

TEST(Smile, FlatDensityIsLognormal) {
    const double sigma = 0.15, T = 2.0, F = 1.2, s = sigma * std::sqrt(T);
    const auto smile = flat_smile(sigma, T, F);
    for (double z : {-0.8, -0.2, 0.0, 0.3, 1.0}) {
        const double K = F * std::exp(z);
        const double d2 = std::log(F / K) / s - s / 2;
        EXPECT_NEAR(smile->density(K), gsl_ran_ugaussian_pdf(d2) / (K * s), 1e-9);
    }
    EXPECT_NEAR(integrate_over_strikes([&](double K) { return smile->density(K); }, F, -10 * s, 10 * s), 1.0, 1e-9);
}

TEST(Smile, SmiledDensityIsADistributionWithMeanTheForward) {
    for (int type = 0; type < 6; ++type) {
        SCOPED_TRACE(testing::Message() << "smile type " << type);
        const auto smile = smiled_smile(type);
        const double F = smile->forward, width = 12 * 0.08 * std::sqrt(smile->expiry);
        const auto density = [&](double K) { return smile->density(K); };
        EXPECT_NEAR(integrate_over_strikes(density, F, -width, width), 1.0, 1e-6);
        EXPECT_NEAR(integrate_over_strikes([&](double K) { return K * smile->density(K); }, F, -width, width), F,
                    1e-6 * F);
        // the probability solve inverts the integrated density
        for (double p : {0.05, 0.3, 0.5, 0.9}) {
            const double K = smile->strike_at_probability(p);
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
