// The parallel tasks of a Monte-Carlo valuation are independent batches: each draws its own
// Sobol shifts, and their mean is taken over all of them. Over independent runs, the spread of
// the n-task value is then 1/sqrt(n) of one task's, and its mean is one task's: a task count
// that is not the one asked for, or tasks that share their shifts, show in one or the other.
#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/markets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Ostrel;

namespace {

struct Spread {
    double mean, deviation;
};

Spread over_runs(const DupireMC& mc, std::uint64_t tasks, int runs) {
    std::vector<double> values;
    for (int r = 0; r < runs; ++r) values.push_back(mc.async_product_pv(tasks));
    double mean = 0.0, square = 0.0;
    for (double v : values) mean += v / runs;
    for (double v : values) square += (v - mean) * (v - mean) / (runs - 1);
    return {mean, std::sqrt(square)};
}

TEST(MonteCarloTasks, SpreadOfTheTaskMeanFallsAsOneOverTheRootOfTheTaskCount) {
    const auto process = markets::flat_market().process();
    const auto model = std::make_shared<Dupire>(60, 20, 1.0, process);
    // a handful of paths: each task's value spreads widely around the call's value
    const DupireMC mc(64, 8, model, make_product("C", process->forward(1.0), 1.0, 0, 0, 0, 0));
    // the sample deviation of 300 runs is within 6% of its true value (one standard error):
    // the ratio lies within 4 of its standard errors of 1/sqrt(8) = 0.354, and half as many
    // tasks (0.5) or tasks sharing their shifts (1) lie far outside
    constexpr int runs = 300;
    const Spread one = over_runs(mc, 1, runs), eight = over_runs(mc, 8, runs);
    ASSERT_GT(one.deviation, 0.0);
    const double ratio = eight.deviation / one.deviation;
    EXPECT_GT(ratio, 0.354 * (1 - 4 * 0.058));
    EXPECT_LT(ratio, 0.354 * (1 + 4 * 0.058));
    // both are means of the same batches: a wrong divisor moves the eight-task mean by an
    // eighth or more
    EXPECT_NEAR(eight.mean, one.mean, 4 * std::hypot(one.deviation, eight.deviation) / std::sqrt(runs));
    EXPECT_LT(4 * one.deviation / std::sqrt(runs), one.mean / 16);
}

}  // namespace
