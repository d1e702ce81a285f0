#include <Ostrel/Utility.hpp>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>
#include <ql/math/randomnumbers/sobolrsg.hpp>

#include "common/gsl_handler.hpp"

using namespace Ostrel;

namespace {

using SobolTest = GslHandlerTest;

// QuantLib's 32-bit Sobol integers with the same direction numbers, point by point from
// index 1 in Gray-code order: ints[point][dimension].
std::vector<std::vector<std::uint32_t>> reference_points(size_t dims, size_t points) {
    QuantLib::SobolRsg rsg(dims, 0, QuantLib::SobolRsg::JoeKuoD6);
    std::vector<std::vector<std::uint32_t>> ints(points);
    for (auto& p : ints) {
        const auto& s = rsg.nextInt32Sequence();
        p.assign(s.begin(), s.end());
    }
    return ints;
}

double quantile_of(std::uint32_t k) { return gsl_cdf_ugaussian_Pinv(std::ldexp(double(k), -32)); }

// Below 2^32 points a 64-bit Sobol integer is QuantLib's 32-bit one in its upper half, so the
// quantiles agree exactly.
void expect_reference_sequence(size_t dims, size_t points) {
    const auto ints = reference_points(dims, points);
    SobolGenerator gen(points, false, 7);
    for (size_t d = 0; d < dims; ++d) {
        const VectorHandle z = gen.normals(1.0);
        ASSERT_EQ(z.size(), points);
        for (size_t i = 0; i < points; ++i)
            ASSERT_EQ(z[i], quantile_of(ints[i][d])) << "dimension " << d << " point " << i;
    }
}

}  // namespace

TEST_F(SobolTest, FirstTwoDimensionsAreTheKnownPoints) {
    SobolGenerator gen(8, false, 1);
    const std::vector<double> first{1 / 2., 3 / 4., 1 / 4., 3 / 8., 7 / 8., 5 / 8., 1 / 8., 3 / 16.};
    const std::vector<double> second{1 / 2., 1 / 4., 3 / 4., 3 / 8., 7 / 8., 1 / 8., 5 / 8., 5 / 16.};
    for (const auto& points : {first, second}) {
        const VectorHandle z = gen.normals(1.0);
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(z[i], gsl_cdf_ugaussian_Pinv(points[i])) << i;
    }
    SobolGenerator four(4, false, 1);
    const VectorHandle z = four.normals(1.0);
    const std::vector<double> rounded{0.0, 0.6745, -0.6745, -0.3186};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(z[i], rounded[i], 5e-5) << i;
}

TEST_F(SobolTest, ZeroScaleGivesZerosAndKeepsTheDimension) {
    SobolGenerator a(16, false, 1), b(16, false, 1);
    a.normals(1.0);
    b.normals(1.0);
    const VectorHandle zeros = a.normals(0.0);
    ASSERT_EQ(zeros.size(), 16u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(zeros[i], 0.0);
    const VectorHandle next = a.normals(-2.5);
    const VectorHandle expected = b.normals(1.0);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(next[i], -2.5 * expected[i]) << i;
}

TEST_F(SobolTest, WritingIntoAVectorGivesTheSameSequence) {
    SobolGenerator a(32, true, 7), b(32, true, 7);
    VectorHandle out = make_vector(32);
    const double* storage = out.data;
    for (double scale : {1.0, 0.0, -0.5, 2.0}) {
        a.normals(scale, out);
        const VectorHandle expected = b.normals(scale);
        EXPECT_EQ(out.data, storage);
        for (size_t i = 0; i < 32; ++i) EXPECT_EQ(out[i], expected[i]) << scale << " " << i;
    }
}

TEST_F(SobolTest, MatchesQuantLibOnLowDimensionsWithManyPoints) {
    expect_reference_sequence(40, 5000);  // 13 direction numbers per dimension
}

TEST_F(SobolTest, MatchesQuantLibOnEveryTableRow) {
    expect_reference_sequence(21200, 64);
}

// The shift is one ranlxd2 number per dimension, drawn from a generator seeded as given,
// added to the unshifted points modulo 1.
TEST_F(SobolTest, RandomisedPointsAreTheSequenceShiftedByOneUniformPerDimension) {
    const size_t points = 1000, dims = 12;
    const unsigned seed = 20260;
    const auto ints = reference_points(dims, points);
    gsl_rng* r = gsl_rng_alloc(gsl_rng_ranlxd2);
    gsl_rng_set(r, seed);
    SobolGenerator gen(points, true, seed), twin(points, true, seed), other(points, true, seed + 1);
    for (size_t d = 0; d < dims; ++d) {
        const double u = gsl_rng_uniform_pos(r);
        const VectorHandle z = gen.normals(1.0);
        const VectorHandle t = twin.normals(1.0);
        const VectorHandle o = other.normals(1.0);
        size_t differ = 0;
        for (size_t i = 0; i < points; ++i) {
            double c = std::ldexp(double(ints[i][d]), -32) + u;
            if (c > 1.0) c -= 1.0;
            ASSERT_EQ(z[i], gsl_cdf_ugaussian_Pinv(c)) << "dimension " << d << " point " << i;
            ASSERT_EQ(t[i], z[i]);
            differ += o[i] != z[i];
        }
        EXPECT_EQ(differ, points) << d;
    }
    gsl_rng_free(r);
}

// A shifted point whose sum is, or rounds to, exactly 1 would have an infinite normal quantile;
// it becomes the largest double below 1. Every other coordinate is the plain sum, less 1 above
// 1, as the generator has always made it.
TEST_F(SobolTest, ShiftedCoordinatesAreNeverZeroOrOne) {
    const double below_one = std::nextafter(1.0, 0.0);
    const std::uint64_t top = ~std::uint64_t(0) << 12;  // the point 1 - 2^-52
    struct Case {
        std::uint64_t y;
        double u, expected;
    };
    const Case cases[] = {
        {std::uint64_t(1) << 62, 0.75, below_one},          // 1/4 + 3/4
        {std::uint64_t(1) << 63, 0.5, below_one},           // 1/2 + 1/2
        {top, 0x1p-52, below_one},                          // 1 - 2^-52 + 2^-52
        {top, 0x1p-52 - 0x1p-55, below_one},                // rounds to 1
        {top, 0x1p-53, below_one},                          // 1 - 2^-53 exactly
        {std::uint64_t(1) << 63, 0.25, 0.75},
        {std::uint64_t(3) << 62, 0.5, 0.25},                // wrapped
        {std::uint64_t(3) << 62, 0.75, 0.5},
        {std::uint64_t(1) << 63, 0.0, 0.5},
        {std::uint64_t(1) << 12, 0.0, 0x1p-52},             // the smallest point of 2^52
        {top, 0.5, 0.5 - 0x1p-52},
    };
    for (const Case& c : cases) {
        const double got = SobolGenerator::coordinate(c.y, c.u);
        EXPECT_EQ(got, c.expected) << std::hexfloat << c.y << " + " << c.u;
        EXPECT_TRUE(std::isfinite(gsl_cdf_ugaussian_Pinv(got)));
    }

    // random points of up to 2^52 and shifts of the 48-bit grid of ranlxd2, against the sum
    std::mt19937_64 rng(5);
    for (int k = 0; k < 200000; ++k) {
        const std::uint64_t y = rng() << 12 >> (12 + rng() % 52) << 12;
        const double u = static_cast<double>(rng() >> 16) * 0x1p-48;
        double sum = std::ldexp(static_cast<double>(y), -64) + u;
        if (sum > 1.0) sum -= 1.0;
        const double got = SobolGenerator::coordinate(y, u);
        ASSERT_EQ(got, sum == 1.0 ? below_one : sum) << std::hexfloat << y << " + " << u;
    }
}

TEST_F(SobolTest, SizesAndExhaustedTable) {
    SobolGenerator none(0, true, 3);
    EXPECT_EQ(none.normals(1.0).size(), 0u);

    SobolGenerator one(1, false, 3);
    for (size_t d = 0; d < 21201; ++d) ASSERT_EQ(one.normals(1.0)[0], 0.0) << d;  // point 1/2
    try {
        one.normals(1.0);
        ADD_FAILURE() << "no error beyond the last table row";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "too many Sobol dimensions, Utility.hpp:1522");
    }
}
