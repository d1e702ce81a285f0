/*
 * Checks the least-squares fit and the bracketed root finder on problems with known answers, then
 * the texts of their failures. The problems are posed by small callers in namespace Ostrel that
 * pass their residuals or functions as lambdas, since a failure text can carry the caller's name.
 * Bounded fits work in an unconstrained solver variable, so the mapping of ParameterBounds is
 * tested directly as well as through whole fits. Failures raised by the wrappers are compared as
 * whole strings, GSL's own by prefix and reason, and an exception thrown in a callback must arrive
 * with its message unchanged.
 */
#include <Ostrel/Utility.hpp>

#include "common/gsl_handler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>
#include "common/helpers.hpp"

namespace {

}  // namespace

// Callers written in the add-in's namespace, so that failure texts name them as the
// add-in's own callers are named.
namespace Ostrel {

// The data carry no noise: each residual is the model at p minus the model at (a, b, c), so all
// ten vanish at the true parameters when the bounds admit them. For a = 2.5, c = -0.3 and the
// start (1, 1, 0), the residual at t = 0 is 1 - 2.2 = -1.2.
struct DecayFit {
    // y = a exp(-b t) + c sampled at t = 0, 0.5, ..., 4.5
    static VectorHandle fit(const std::string& method, VectorHandle x0, std::vector<int> kinds, VectorHandle lower,
                            VectorHandle upper, size_t max_iter, double a, double b, double c) {
        return gsl_multifit_fn(
            method, 10,
            [a, b, c](const VectorHandle& p) {
                VectorHandle r = make_vector(10);
                for (size_t i = 0; i < 10; ++i) {
                    const double t = 0.5 * i;
                    r[i] = p[0] * std::exp(-p[1] * t) + p[2] - (a * std::exp(-b * t) + c);
                }
                return r;
            },
            x0, 1e-12, kinds, lower, upper, max_iter);
    }
};

// The fit runs in the constructor, which is why the failure texts expected below name
// Rosenbrock::{ctor} as the caller. Both residuals are zero at (1, 1); at the start (-1.2, 1) they
// are 10 * (1 - 1.44) = -4.4 and 2.2. Empty kinds and bounds leave both parameters free.
struct Rosenbrock {
    VectorHandle result;
    Rosenbrock(const std::string& method, size_t max_iter) {
        result = gsl_multifit_fn(
            method, 2,
            [](const VectorHandle& p) {
                VectorHandle r = make_vector(2);
                r[0] = 10 * (p[1] - p[0] * p[0]);
                r[1] = 1 - p[0];
                return r;
            },
            vector_of({-1.2, 1}), 1e-12, {}, make_vector(0), make_vector(0), max_iter);
    }
};

// A named function rather than a lambda in each test, because its name is part of the expected
// failure texts. The function x * x - 2 is negative at 0 and positive at 2, so [0, 2] is a valid
// bracket.
double sqrt_two(const std::string& method, double lo, double hi, double tol, size_t max_iter) {
    return gsl_uniroot_fn(method, [](double x) { return x * x - 2; }, lo, hi, tol, max_iter);
}

}  // namespace Ostrel

using namespace Ostrel;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using SolversTest = GslHandlerTest;

const VectorHandle none = make_vector(0);

}  // namespace

TEST_F(SolversTest, EveryMethodRecoversKnownParameters) {
    for (const char* method : {"lm", "lmaccel", "dogleg", "ddogleg", "subspace2d"}) {
        const VectorHandle x0 = vector_of({1, 1, 0});
        const VectorHandle p = DecayFit::fit(method, x0, {}, none, none, 200, 2.5, 0.7, -0.3);
        ASSERT_EQ(p.size(), 3u);
        EXPECT_NEAR(p[0], 2.5, 1e-8) << method;
        EXPECT_NEAR(p[1], 0.7, 1e-8) << method;
        EXPECT_NEAR(p[2], -0.3, 1e-8) << method;
        // An unbounded fit may read the start from x0's own storage, so these checks would catch a
        // solver that steps in place and overwrites the caller's vector.
        EXPECT_EQ(x0[0], 1);
        EXPECT_EQ(x0[1], 1);
        EXPECT_EQ(x0[2], 0);
    }
}

TEST_F(SolversTest, BoundedFitStaysInsideItsBounds) {
    // a bounded below at 0 (true value inside), b bounded above at 0.5 (true value 0.7 outside),
    // c in (-0.2, 0.2) (true value -0.3 outside)
    const VectorHandle lower = vector_of({0, 0, -0.2});
    // Kind 1 uses the lower bound, kind 2 the upper and kind 3 both. The 0 given as a's upper
    // bound is therefore a filler, as is b's lower bound: a must still reach 2.5.
    const VectorHandle upper = vector_of({0, 0.5, 0.2});
    const VectorHandle inside = DecayFit::fit("lm", vector_of({1, 0.4, 0}), {1, 2, 3}, lower, upper, 200, 2.5, 0.45, 0.1);
    EXPECT_NEAR(inside[0], 2.5, 1e-7);
    EXPECT_NEAR(inside[1], 0.45, 1e-7);
    EXPECT_NEAR(inside[2], 0.1, 1e-7);

    // b and c press against their bounds; a is then the linear least-squares fit at b = 0.5,
    // c = -0.2: sum e (y + 0.2) / sum e^2 with e = exp(-0.5 t)
    const auto iterations = static_cast<size_t>(200 * fit_slack);
    const VectorHandle pressed =
        DecayFit::fit("lm", vector_of({1, 0.4, 0}), {1, 2, 3}, lower, upper, iterations, 2.5, 0.7, -0.3);
    double num = 0, den = 0;
    for (int i = 0; i < 10; ++i) {
        const double t = 0.5 * i, e = std::exp(-0.5 * t);
        num += e * (2.5 * std::exp(-0.7 * t) - 0.3 + 0.2);
        den += e * e;
    }
    EXPECT_NEAR(pressed[0], num / den, 1e-6);
    EXPECT_NEAR(pressed[1], 0.5, 1e-6);
    EXPECT_LE(pressed[1], 0.5);
    EXPECT_NEAR(pressed[2], -0.2, 1e-6);
    // The inequalities differ because the maps do. A one-sided bound is attained when the solver
    // variable is 0, so b may equal 0.5, while a two-sided bound is only approached, so c must
    // stay strictly above -0.2.
    EXPECT_GT(pressed[2], -0.2);
}

TEST_F(SolversTest, BoundsMapsRoundTrip) {
    ParameterBounds bounds({0, 1, 2, 3}, vector_of({0, -1, 0, -0.999}), vector_of({0, 0, 2, 0.999}));
    const VectorHandle x = vector_of({-4.5, 0.25, 1.5, 0.998});
    const Vector& y = bounds.to_unconstrained(x);
    ASSERT_EQ(y.size, 4u);
    EXPECT_EQ(y.data[0], -4.5);
    // One-sided kinds map through the square root of the distance to the bound: 0.25 above -1
    // gives sqrt(1.25), and 1.5 below 2 gives sqrt(0.5). Squaring and adding to, or subtracting
    // from, the bound leads back.
    EXPECT_DOUBLE_EQ(y.data[1], std::sqrt(1.25));
    EXPECT_DOUBLE_EQ(y.data[2], std::sqrt(0.5));
    const VectorHandle back = bounds.to_constrained(y.gsl());
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(back[i], x[i], 1e-12) << i;

    // kind 3 never reaches its bounds, however far the solver variable goes
    const VectorHandle far = vector_of({0, 0, 0, 1e6});
    const VectorHandle edge = bounds.to_constrained(far.gsl());
    EXPECT_LE(edge[3], 0.999);
    // A solver variable of 0 lands exactly on a one-sided bound: -1 + 0 and 2 - 0.
    EXPECT_EQ(edge[1], -1);
    EXPECT_EQ(edge[2], 2);

    // nothing bounded: the solver works on x's own storage, and results are plain copies
    ParameterBounds free({}, none, none);
    // Compares addresses, not values: the returned reference is x's own vector, so x has to
    // outlive its use.
    EXPECT_EQ(&free.to_unconstrained(x), x.vector.get());
    const VectorHandle copy = free.to_constrained(x.gsl());
    EXPECT_NE(copy.vector, x.vector);
    EXPECT_EQ(copy[3], x[3]);
}

TEST_F(SolversTest, FitFailuresNameMethodAndCaller) {
    // Method names must match exactly, so a change of case, a trailing space and an empty name are
    // all rejected. The source location belongs to the expected text, so moving code within
    // Utility.hpp can change these strings too.
    const struct {
        const char* method;
        size_t max_iter;
        const char* text;
    } cases[] = {
        {"LM", 200, "invalid solver type, LM, Rosenbrock::{ctor}, Utility.hpp:675"},
        {"lm ", 200, "invalid solver type, lm , Rosenbrock::{ctor}, Utility.hpp:675"},
        {"subspace2D", 200, "invalid solver type, subspace2D, Rosenbrock::{ctor}, Utility.hpp:675"},
        {"", 200, "invalid solver type, , Rosenbrock::{ctor}, Utility.hpp:675"},
        // Rosenbrock's valley takes more than two iterations from (-1.2, 1)
        {"dogleg", 1, "exceeded max number of iterations, dogleg, Rosenbrock::{ctor}, Utility.hpp:685"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_text([&] { Rosenbrock(c.method, c.max_iter); }), c.text);
    const Rosenbrock solved("lmaccel", 200);
    EXPECT_NEAR(solved.result[0], 1, 1e-8);
    EXPECT_NEAR(solved.result[1], 1, 1e-8);
}

TEST_F(SolversTest, FitTestsConvergenceAfterItsFirstIteration) {
    // started at the solution: the first iteration finds no step (GSL's driver alone would
    // report that as exceeded iterations), and the convergence test after it passes
    const VectorHandle p = gsl_multifit_fn(
        "lm", 2,
        [](const VectorHandle& q) {
            // Two residuals for one parameter, both zero at the start 3. The limit of 0 passed
            // below shows that the first iteration and its convergence test run whatever max_iter
            // is.
            VectorHandle r = make_vector(2);
            r[0] = q[0] - 3;
            r[1] = q[0] - 3;
            return r;
        },
        vector_of({3}), 1e-10, {}, none, none, 0);
    EXPECT_DOUBLE_EQ(p[0], 3);
}

TEST_F(SolversTest, GslAndCallerFailuresPassThrough) {
    // The returned length n is independent of the residual count given to the fit, which lets a
    // test declare 3 residuals and return 2. Declaring 1 residual for 2 parameters gives GSL's n <
    // p failure instead.
    const auto residuals_of_length = [](size_t n) {
        return [n](const VectorHandle& q) {
            VectorHandle r = make_vector(n);
            for (size_t i = 0; i < n; ++i)
                r[i] = q[0] - 1;
            return r;
        };
    };
    EXPECT_THAT(error_text([&] { gsl_multifit_fn("lm", 1, residuals_of_length(1), vector_of({0, 0}), 1e-10, {}, none, none, 10); }),
                AllOf(StartsWith("gsl: "), HasSubstr("insufficient data points, n < p")));
    EXPECT_THAT(error_text([&] { gsl_multifit_fn("lm", 3, residuals_of_length(2), vector_of({0}), 1e-10, {}, none, none, 10); }),
                HasSubstr("vector lengths are not equal"));
    // a residual that fails at the start, and one that fails deep inside GSL's driver
    for (int fail_at : {1, 12}) {
        // The text must be the callback's own, with no prefix, method or caller added. The count
        // lives inside the lambda, so a copy made afresh for each call would restart it and the
        // failure at call 12 would never come. Kinds {0, 1} send this fit through the bounds
        // mapping, with the upper bounds left empty because neither kind needs them.
        EXPECT_EQ(error_text([fail_at] {
                      gsl_multifit_fn(
                          "dogleg", 2,
                          [calls = 0, fail_at](const VectorHandle& p) mutable {
                              if (++calls == fail_at)
                                  throw std::runtime_error("residual failed");
                              VectorHandle r = make_vector(2);
                              r[0] = 10 * (p[1] - p[0] * p[0]);
                              r[1] = 1 - p[0];
                              return r;
                          },
                          vector_of({-1.2, 1}), 1e-12, {0, 1}, vector_of({0, 0}), none, 200);
                  }),
                  "residual failed")
            << fail_at;
    }
}

TEST_F(SolversTest, RootByEachMethod) {
    for (const char* method : {"brent", "bisection"})
        EXPECT_NEAR(sqrt_two(method, 0, 2, 1e-12, 100), std::sqrt(2.0), 1e-11) << method;
    // a bracket that already passes the interval test gives its midpoint, without iterating
    const double lo = 1.0, hi = 1.0 + 1e-12;
    // The root lies at about lo + 0.3e-12 and the midpoint at lo + 0.5e-12, so exact equality with
    // the midpoint shows that the bracket was not refined. The limit of 0 iterations is no error
    // here because the interval test comes first.
    const double mid = gsl_uniroot_fn("brent", [](double x) { return x - 1.0 - 0.3e-12; }, lo, hi, 1e-10, 0);
    EXPECT_EQ(mid, 0.5 * (lo + hi));
}

TEST_F(SolversTest, RootFailures) {
    // With a limit of 0, the bracket [0, 2] is still too wide to pass the interval test. Five
    // bisections shrink it to 2 / 32 = 0.0625, far wider than 1e-14, so that call fails as well.
    // An exception from the objective keeps its bare message.
    const struct {
        std::function<void()> call;
        std::string text;
    } exact[] = {
        {[] { sqrt_two("Brent", 0, 2, 1e-12, 100); }, "invalid solver type, gsl_uniroot_fn, sqrt_two, Utility.hpp:316"},
        {[] { sqrt_two("brent ", 0, 2, 1e-12, 100); }, "invalid solver type, gsl_uniroot_fn, sqrt_two, Utility.hpp:316"},
        {[] { sqrt_two("newton", 0, 2, 1e-12, 100); }, "invalid solver type, gsl_uniroot_fn, sqrt_two, Utility.hpp:316"},
        {[] { sqrt_two("brent", 0, 2, 1e-12, 0); },
         "the iteration has not converged yet, gsl_uniroot_fn, sqrt_two, Utility.hpp:334"},
        {[] { sqrt_two("bisection", 0, 2, 1e-14, 5); },
         "the iteration has not converged yet, gsl_uniroot_fn, sqrt_two, Utility.hpp:334"},
        {[] { gsl_uniroot_fn("brent", [](double) -> double { throw std::runtime_error("objective failed"); }, 0, 1, 1e-10, 100); },
         "objective failed"},
    };
    for (const auto& c : exact)
        EXPECT_EQ(error_text(c.call), c.text);

    // These brackets are refused by GSL itself: x * x - 2 is 2 and 7 at the ends of [2, 3], with
    // no change of sign; 2 to 0 is reversed; and the last function is NaN at the upper end, 2.
    const struct {
        std::function<void()> call;
        const char* reason;
    } from_gsl[] = {
        {[] { sqrt_two("brent", 2, 3, 1e-12, 100); }, "endpoints do not straddle y=0"},
        {[] { sqrt_two("brent", 2, 0, 1e-12, 100); }, "invalid interval (lower > upper)"},
        {[] {
             gsl_uniroot_fn("brent", [](double x) { return x < 0.5 ? -1.0 : std::numeric_limits<double>::quiet_NaN(); },
                            0, 2, 1e-12, 100);
         },
         "function value is not finite"},
    };
    for (const auto& c : from_gsl)
        EXPECT_THAT(error_text(c.call), AllOf(StartsWith("gsl: "), HasSubstr(c.reason)));
}
