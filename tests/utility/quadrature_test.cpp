#include <Ostrel/Utility.hpp>

#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "common/gsl_handler.hpp"

using namespace Ostrel;

namespace {

using QuadratureTest = GslHandlerTest;

// For k = 0 this is the plain sum of the weights, since std::pow(0.0, 0) is 1 and a node at zero
// still counts.
double moment(const GaussHermite& s, int k) {
    double m = 0.0;
    for (size_t i = 0; i < s.n; ++i) m += s.weights[i] * std::pow(s.nodes[i], k);
    return m;
}

}  // namespace

TEST_F(QuadratureTest, SmallStateSets) {
    struct Case {
        size_t n;
        bool gauss_hermite;
        std::vector<double> nodes, weights;
    };
    const double r2 = std::sqrt(2.0), r3 = std::sqrt(3.0);
    // Both three-state sets have variance 1: 2 * 1/6 * 3 for Gauss-Hermite and 2 * 1/4 * 2 for the
    // binomial. Only the former also gives the fourth moment 3, as 2 * 1/6 * 9.
    const std::vector<Case> cases{
        {1, true, {0.0}, {1.0}},
        {1, false, {0.0}, {1.0}},
        {2, true, {-1.0, 1.0}, {0.5, 0.5}},
        {2, false, {-1.0, 1.0}, {0.5, 0.5}},
        {3, true, {-r3, 0.0, r3}, {1 / 6., 2 / 3., 1 / 6.}},
        {3, false, {-r2, 0.0, r2}, {0.25, 0.5, 0.25}},
    };
    for (const Case& c : cases) {
        GaussHermite s(7, false);  // replaced whole
        normal_states(c.n, s, c.gauss_hermite);
        // The sizes are asserted first, because the loop below indexes both vectors up to c.n.
        ASSERT_EQ(s.n, c.n);
        ASSERT_EQ(s.nodes.size(), c.n);
        ASSERT_EQ(s.weights.size(), c.n);
        for (size_t i = 0; i < c.n; ++i) {
            EXPECT_NEAR(s.nodes[i], c.nodes[i], 1e-14) << c.n << " " << c.gauss_hermite << " " << i;
            EXPECT_NEAR(s.weights[i], c.weights[i], 1e-15) << c.n << " " << c.gauss_hermite << " " << i;
        }
    }
}

// A normalised n-point rule integrates polynomials up to degree 2n - 1 against the normal
// density exactly: E Z^2 = 1, E Z^4 = 3. The binomial states match the first two moments.
TEST_F(QuadratureTest, MomentsOfTheStandardNormal) {
    for (size_t n : {2u, 5u, 12u, 31u}) {
        GaussHermite gh;
        normal_states(n, gh, true);
        EXPECT_NEAR(moment(gh, 0), 1.0, 1e-14) << n;
        EXPECT_NEAR(moment(gh, 1), 0.0, 1e-14) << n;
        EXPECT_NEAR(moment(gh, 2), 1.0, 1e-13) << n;
        // Two nodes at -1 and 1 give a fourth moment of 1, not 3, as that rule is exact only up to
        // degree 3.
        if (n >= 3) {
            EXPECT_NEAR(moment(gh, 4), 3.0, 1e-12) << n;
        }
        EXPECT_NEAR(moment(gh, 3), 0.0, 1e-13) << n;

        GaussHermite bin;
        normal_states(n, bin, false);
        EXPECT_NEAR(moment(bin, 0), 1.0, 1e-14) << n;
        EXPECT_NEAR(moment(bin, 1), 0.0, 1e-14) << n;
        EXPECT_NEAR(moment(bin, 2), 1.0, 1e-13) << n;
    }
    // without normalisation the weights add up to sqrt(pi)
    const GaussHermite raw(6, false);
    EXPECT_NEAR(moment(raw, 0), std::sqrt(M_PI), 1e-14);
}

TEST_F(QuadratureTest, NoStatesIsReportedByGsl) {
    GaussHermite s;
    EXPECT_THROW(normal_states(0, s, true), std::runtime_error);
}
