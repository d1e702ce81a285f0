// The smile families: each reproduces the five pillar variances at the pillar log-strikes it
// was given, and a fit that cannot finish names the constructor that ran it.
#include "common/gsl_handler.hpp"
#include "common/helpers.hpp"
#include "common/markets.hpp"

#include <Ostrel/Process.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Ostrel;

namespace {

using Row = markets::PillarRow;

// pillar vols of a EUR/USD-like and a USD/JPY-like expiry, and a flat one
const Row rows[] = {
    markets::eurusd_6m,
    markets::usdjpy_1y,
    {"flat 3m", {0.09, 0.09, 0.09, 0.09, 0.09}, 0.25, 1.25, 0.99},
};

}  // namespace

TEST(SmileFamilies, ReproduceThePillarVariances) {
    for (const Row& row : rows)
        for (int type = 0; type < 6; ++type)
            for (int delta_type = 0; delta_type < 4; ++delta_type)
                for (int atm = 0; atm < 2; ++atm) {
                    SCOPED_TRACE(testing::Message() << row.name << ", smile type " << type << ", delta type "
                                                    << delta_type << ", atm " << atm);
                    const auto smile = make_smile(type, markets::vols_of(row.vols), row.T, row.F, row.df, atm, delta_type, "0");
                    for (size_t i = 0; i < 5; ++i) {
                        const double w = row.vols[i] * row.vols[i];
                        EXPECT_NEAR(smile->variance(smile->pillar_log_strikes[i]), w, 1e-8 * fit_slack * w) << "pillar " << i;
                    }
                }
}

TEST(SmileFamilies, FlatPillarsGiveAFlatSmile) {
    const Row& flat = rows[2];
    for (int type = 0; type < 6; ++type) {
        const auto smile = make_smile(type, markets::vols_of(flat.vols), flat.T, flat.F, flat.df, 1, DeltaType::Spot, "0");
        for (double z : {-0.5, -0.1, 0.2, 0.6})
            EXPECT_NEAR(smile->variance(std::log(flat.F) + z), 0.0081, 1e-13) << "smile type " << type << " at " << z;
    }
}

TEST(SmileFamilies, UnknownTypeIsRejected) {
    const Row& row = rows[0];
    for (int type : {-1, 6})
        EXPECT_THROW(
            {
                try {
                    make_smile(type, markets::vols_of(row.vols), row.T, row.F, row.df, 1, DeltaType::Spot, "1049");
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "invalid vol smile interpolation, Process.hpp:1049");
                    throw;
                }
            },
            std::runtime_error);
}

TEST(SmileFamilies, FailedFitNamesTheSmileTheExpiryAndTheConstructor) {
    // a zig-zag that no SVI shape follows runs every fit out of iterations
    const double zigzag[5] = {1e-6, 0.1, 5.0, 0.1, 1e-6};
    const struct {
        int type;
        const char* what;
        const char* solver;
    } cases[] = {
        {SmileType::UniSVI, "no Uni-SVI smile through the pillar vols at expiry 5.00000000e-01",
         "dogleg, SmileUniSVI::{ctor}, Utility.hpp:685"},
        {SmileType::BiSVI, "no Bi-SVI smile through the pillar vols at expiry 5.00000000e-01",
         "dogleg, SmileBiSVI::{ctor}, Utility.hpp:685"},
        {SmileType::TriSVI, "no Tri-SVI smile through the pillar vols at expiry 3.00000000e+01",
         "dogleg, SmileTriSVI::{ctor}, Utility.hpp:685"},
        {SmileType::ThreeSVI, "no ThreeSVI smile through the pillar vols at expiry 5.00000000e-01",
         "lmaccel, SmileThreeSVI::{ctor}, Utility.hpp:685"},
        {SmileType::LowVolThreeSVI, "no LowVolThreeSVI smile through the pillar vols at expiry 5.00000000e-01",
         "lmaccel, SmileThreeSVI::{ctor}, Utility.hpp:685"}};
    for (const auto& c : cases) {
        const double T = c.type == SmileType::TriSVI ? 30.0 : 0.5;
        try {
            make_smile(c.type, markets::vols_of(zigzag), T, 1.1, 0.99, 1, DeltaType::Forward, "0");
            ADD_FAILURE() << "smile type " << c.type << " fitted";
        } catch (const std::runtime_error& e) {
            // the fit ran out of iterations, and so did its carry-on from the closest point it tried
            const std::string text = e.what();
            EXPECT_TRUE(text.starts_with(std::string(c.what) + ", the closest found misses a pillar vol by ")) << text;
            EXPECT_TRUE(text.ends_with(std::string(", another smile type may fit these quotes, exceeded max number of "
                                                   "iterations, ") + c.solver))
                << text;
        }
    }
}

TEST(SmileFamilies, StalledFitsAreCarriedOnToThePillars) {
    // A symmetric Bi-SVI smile starts its fit with a slope of 0; pillar vols a few ulps off
    // symmetry start it at 1e-16 instead, where the slope's forward-difference step is too
    // small to see and GSL stops 1e-3 short of the pillars.
    const double symmetric[5] = {0.2528, 0.216, 0.2, 0.216, 0.2528};
    for (int shift = 1; shift < 5; ++shift) {
        VectorHandle vols = make_vector(5);
        for (size_t i = 0; i < 5; ++i) vols[i] = symmetric[i] * (1 + 1e-15 * double((i * 7 + shift * 3) % 5 - 2.0));
        const SmileBiSVI smile(vols, 1.0, 1.175, 1.0, 1, DeltaType::Forward);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_NEAR(smile.vol_at_strike(std::exp(smile.pillar_log_strikes[i])), symmetric[i], 1e-12)
                << "shift " << shift << " pillar " << i;
    }
    // USD/JPY 1M in premium-adjusted spot delta: the first fit runs into its iteration cap;
    // carried on from the closest point it tried, it meets every pillar within a basis point
    const double jpy[5] = {0.128, 0.115, 0.105, 0.1, 0.1};
    const SmileBiSVI capped(markets::vols_of(jpy), 0.083333, 155.3, 0.9965, 1, DeltaType::PremiumAdjustedSpot);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(capped.vol_at_strike(std::exp(capped.pillar_log_strikes[i])), jpy[i], 1e-4) << "pillar " << i;
}
