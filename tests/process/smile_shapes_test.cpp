// Between and beyond the pillars, where every family's fit is free, each smile follows its own
// variance formula: written out here from the fitted parameters, with the hinges and widths
// taken from the pillar log-strikes as each family defines them.
#include "model/oracles.hpp"
#include "common/gsl_handler.hpp"
#include "common/markets.hpp"

#include <Ostrel/Process.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace Ostrel;

namespace {

using oracles::normal_cdf;
double H(double x, double f) { return std::sqrt(x * x + f * f); }

// The family's variance at log-strike k from its fitted parameters and pillar log-strikes.
double variance_by_formula(int type, const Smile& smile, double k) {
    const double* K = smile.pillar_log_strikes.data;
    const double a = k - K[1], b = k - K[2], c = k - K[3];
    switch (type) {
    case SmileType::PolyInDelta: {
        const auto& s = dynamic_cast<const SmilePID&>(smile);
        const double lnF = std::log(smile.forward), r = std::sqrt(smile.expiry);
        const double vol_atm = s.atm_pillar_vol;
        const double centre = normal_cdf((K[2] - lnF) / (vol_atm * r));
        const auto poly = [](const VectorHandle& c, double x) {
            double sum = 0.0;
            for (size_t j = 0; j < 5; ++j) sum += c[j] * std::pow(x, static_cast<double>(j));
            return sum;
        };
        const double sigma_a = std::exp(poly(s.atm_coeffs, normal_cdf((k - lnF) / (vol_atm * r)) - centre));
        const double sigma_b = std::exp(poly(s.pillar_coeffs, normal_cdf((k - lnF) / (sigma_a * r)) - centre));
        return sigma_b * sigma_b;
    }
    case SmileType::UniSVI: {
        const double* p = dynamic_cast<const SmileUniSVI&>(smile).params.data;
        return p[0] + p[1] * (k - p[2]) + p[3] * (H(k - p[2], p[4]) - p[4]);
    }
    case SmileType::BiSVI: {
        const double* p = dynamic_cast<const SmileBiSVI&>(smile).params.data;
        const double s1 = 0.25 * (K[3] - K[1]), s2 = 0.75 * (K[3] - K[1]);
        return p[0] + p[1] * (k - p[2]) + p[3] * (H(k - p[2], s1) - s1) + p[4] * (H(k - p[2], s2) - s2);
    }
    case SmileType::TriSVI: {
        const double* p = dynamic_cast<const SmileTriSVI&>(smile).params.data;
        const double f1 = 0.4 * (K[2] - K[0]), f2 = 0.4 * (K[3] - K[1]), f3 = 0.4 * (K[4] - K[2]);
        return p[0] + p[1] * b + p[2] * (H(a, f1) - f1) + p[3] * (H(b, f2) - f2) + p[4] * (H(c, f3) - f3);
    }
    default: {
        // ThreeSVI, and LowVolThreeSVI with the middle hinge half as wide
        const double* p = dynamic_cast<const SmileThreeSVI&>(smile).params.data;
        const double f1 = 0.6 * (K[3] - K[1]), f3 = f1;
        const double f2 = type == SmileType::LowVolThreeSVI ? f1 / 2 : f1;
        return p[0] * (a - H(a, f1)) / 2 + p[1] * (b - H(b, f2)) / 2 + p[2] + p[3] * (b + H(b, f2)) / 2 +
               p[4] * (c + H(c, f3)) / 2;
    }
    }
}

using markets::PillarRow;
const PillarRow quotes[] = {markets::eurusd_6m, markets::usdjpy_1y};

// Off-pillar log-strikes: halfway between neighbouring pillars, and from 4.5 ATM deviations
// below to 4.5 above the ATM pillar.
std::vector<double> off_pillar_log_strikes(const Smile& smile, double atm_vol) {
    const double* K = smile.pillar_log_strikes.data;
    std::vector<double> ks;
    for (size_t i = 0; i + 1 < 5; ++i) ks.push_back((K[i] + K[i + 1]) / 2);
    const double s = atm_vol * std::sqrt(smile.expiry);
    for (double z : {-4.5, -3.0, -2.0, -1.2, -0.4, 0.6, 1.5, 2.5, 3.5, 4.5}) ks.push_back(K[2] + z * s);
    return ks;
}


}  // namespace

TEST(SmileShapes, OffPillarVariancesFollowEachFamilysFormula) {
    for (const PillarRow& q : quotes)
        for (int delta_type = 0; delta_type < 4; ++delta_type)
            for (int atm = 0; atm < 2; ++atm)
                for (int type = 0; type < 6; ++type) {
                    SCOPED_TRACE(testing::Message() << q.name << ", smile type " << type << ", delta type "
                                                    << delta_type << ", atm " << atm);
                    const auto smile = make_smile(type, markets::vols_of(q.vols), q.T, q.F, q.df, atm, delta_type, "0");
                    for (double k : off_pillar_log_strikes(*smile, q.vols[2]))
                        EXPECT_NEAR(smile->variance(k), variance_by_formula(type, *smile, k), 1e-13)
                            << "at log-moneyness " << k - std::log(q.F);
                }
}

// The two ThreeSVI families meet at the pillars and part between and beyond them, by several
// basis points of volatility on these quotes.
TEST(SmileShapes, LowVolThreeSVIDiffersFromThreeSVIOffThePillars) {
    for (const PillarRow& q : quotes) {
        SCOPED_TRACE(q.name);
        const auto wide = make_smile(SmileType::ThreeSVI, markets::vols_of(q.vols), q.T, q.F, q.df, 1, DeltaType::Spot, "0");
        const auto narrow =
            make_smile(SmileType::LowVolThreeSVI, markets::vols_of(q.vols), q.T, q.F, q.df, 1, DeltaType::Spot, "0");
        double largest = 0.0;
        for (double k : off_pillar_log_strikes(*wide, q.vols[2]))
            largest = std::max(largest, std::abs(std::sqrt(wide->variance(k)) - std::sqrt(narrow->variance(k))));
        EXPECT_GT(largest, 1e-4);  // a basis point of volatility
    }
}
