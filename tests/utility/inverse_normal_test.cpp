// The inverse normal against GSL's gsl_cdf_ugaussian_Pinv, bit for bit: exhaustively across
// every boundary of the three regions (central edges, the tail switch, both ends of the unit
// interval and its middle), then on random uniforms drawn to reach every region. The number
// of random uniforms is SARNOVA_INVERSE_NORMAL_UNIFORMS (default 3 million, a fraction of a
// second); a run with 10^8 or more checks the whole claim.
#include <Ostrel/Utility.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gsl/gsl_cdf.h>
#include <gtest/gtest.h>

using namespace Ostrel;

namespace {

std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Checks the scalar and the batch forms on a set of uniforms, in batches of uneven length so
// that vector loops end on every remainder.
class Checker {
public:
    void add(double p) {
        ps_.push_back(p);
        if (ps_.size() == 1000 + static_cast<size_t>(checked % 13)) flush();
    }
    void flush() {
        zs_.resize(ps_.size());
        inverse_normals(ps_.data(), zs_.data(), ps_.size());
        for (size_t i = 0; i < ps_.size(); ++i) {
            const double p = ps_[i], expected = gsl_cdf_ugaussian_Pinv(p);
            ++checked;
            if (bits(inverse_normal(p)) != bits(expected) || bits(zs_[i]) != bits(expected)) {
                if (mismatches++ < 5)
                    ADD_FAILURE() << std::hexfloat << "p " << p << ": GSL " << expected << ", scalar "
                                  << inverse_normal(p) << ", batch " << zs_[i];
            }
        }
        ps_.clear();
    }
    long checked = 0, mismatches = 0;

private:
    std::vector<double> ps_, zs_;
};

// count neighbours of p on each side, p included, within [0, 1]
void around(Checker& check, double p, int count) {
    double lo = p, hi = p;
    check.add(p);
    for (int k = 0; k < count; ++k) {
        if (lo > 0.0) check.add(lo = std::nextafter(lo, 0.0));
        if (hi < 1.0) check.add(hi = std::nextafter(hi, 1.0));
    }
}

}  // namespace

TEST(InverseNormal, BitForBitAcrossEveryRegionBoundary) {
    Checker check;
    const double tail_switch = std::exp(-25.0);  // r = 5
    for (double p : {0.075, 0.925, 0.5 - 0.425, 0.5 + 0.425, tail_switch, 1.0 - tail_switch, 0.5, 0.0, 1.0,
                     std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                     std::nextafter(1.0, 0.0), 0.25, 0.75})
        around(check, p, 20000);
    check.flush();
    EXPECT_EQ(check.mismatches, 0);
    EXPECT_EQ(inverse_normal(0.0), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(inverse_normal(1.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(bits(inverse_normal(0.5)), bits(0.0));
    EXPECT_NEAR(inverse_normal(0.975), 1.959963984540054, 1e-15);
}

TEST(InverseNormal, BitForBitOnRandomUniformsOfEveryRegion) {
    long n = 3000000;
    if (const char* env = std::getenv("SARNOVA_INVERSE_NORMAL_UNIFORMS")) n = std::atol(env);
    std::mt19937_64 rng(20261221);
    const auto mantissa = [&] { return 1.0 + static_cast<double>(rng() >> 12) * 0x1p-52; };
    Checker check;
    for (long k = 0; k < n; ++k) {
        switch (k % 4) {
            case 0:  // uniform on the 2^53 grid of [0, 1): mostly central and intermediate
                check.add(static_cast<double>(rng() >> 11) * 0x1p-53);
                break;
            case 1:  // log-uniform towards 0, down to the subnormals: the lower tails
                check.add(std::ldexp(mantissa(), -1 - static_cast<int>(rng() % 1074)));
                break;
            case 2:  // log-uniform towards 1: the upper tails, to the largest double below 1
                check.add(1.0 - std::ldexp(mantissa(), -2 - static_cast<int>(rng() % 52)));
                break;
            default:  // the 48-bit grid of the Monte-Carlo shifts
                check.add(static_cast<double>(rng() >> 16) * 0x1p-48);
        }
    }
    check.flush();
    EXPECT_EQ(check.checked, n);
    EXPECT_EQ(check.mismatches, 0);
}

// Every vector unit the processor has gives the batch form's bits, on every remainder of a block.
TEST(InverseNormal, EveryVectorUnitGivesTheSameBits) {
    std::mt19937_64 rng(20261231);
    std::vector<double> ps(3 * 256 + 37);
    for (size_t i = 0; i < ps.size(); ++i)
        ps[i] = i % 3 == 0 ? std::ldexp(1.0, -static_cast<int>(rng() % 1000))
                           : static_cast<double>(rng() >> 11) * 0x1p-53;
    std::vector<double> expected(ps.size()), zs(ps.size());
    inverse_normals(ps.data(), expected.data(), ps.size(), VectorUnit::baseline);
    for (VectorUnit unit : {VectorUnit::avx2, VectorUnit::avx512f}) {
        if (static_cast<int>(unit) > static_cast<int>(vector_unit())) continue;
        for (size_t n : {ps.size(), size_t{255}, size_t{1}}) {
            std::fill(zs.begin(), zs.end(), 0.0);
            inverse_normals(ps.data(), zs.data(), n, unit);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(bits(zs[i]), bits(expected[i])) << "unit " << static_cast<int>(unit) << ", p " << ps[i];
        }
    }
}
