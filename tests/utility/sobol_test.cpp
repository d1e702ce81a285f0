#include <Ostrel/Utility.hpp>

#include <cmath>
#include <cstdint>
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
