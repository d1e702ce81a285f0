// Monte-Carlo values for fixed Sobol seeds, to the bit: the path loops and the normals may be
// laid out for speed, but every value they give stays what it was. The cases cover a step
// without window, a window that opens and closes inside the life of the product (the first
// window step removes the paths outside the corridor, the bridge weights the others), a path
// count that is no power of two, and the mixed model's state factors.
#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/helpers.hpp"
#include "common/markets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

using namespace Ostrel;

namespace {

std::string hex(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

struct Pin {
    const char* code;
    double strike, upper, lower, window_start, window_end;
    int paths, steps;
    unsigned seed;
    double value;
};

class MonteCarloPins : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        process_ = markets::smiled_market().process();
        dupire_ = std::make_shared<Dupire>(150, 60, 1.0, process_);
        mixed_ = std::make_shared<MixedDupire>(150, 60, 1.0, process_,
                                               markets::table({{0.0, 0.5}, {1.0, 1.0}, {2.0, 1.0}}), 5);
    }
    static void TearDownTestSuite() {
        mixed_.reset();
        dupire_.reset();
        process_.reset();
    }
    static std::shared_ptr<Product> product(const Pin& p) {
        return make_product(p.code, p.strike, 1.0, p.upper, p.lower, p.window_start, p.window_end);
    }

    static std::shared_ptr<Process> process_;
    static std::shared_ptr<Dupire> dupire_;
    static std::shared_ptr<MixedDupire> mixed_;
};
std::shared_ptr<Process> MonteCarloPins::process_;
std::shared_ptr<Dupire> MonteCarloPins::dupire_;
std::shared_ptr<MixedDupire> MonteCarloPins::mixed_;

// The pins are glibc's bits; with another C runtime the paths' exp and log (and the mixed
// model's calibration) differ in the last bits, and the pins hold to a relative 1e-7.
void expect_pinned(double value, double pin) {
    if (fit_slack == 1)
        EXPECT_EQ(hex(value), hex(pin));
    else
        EXPECT_NEAR(value, pin, 1e-7 * std::fabs(pin)) << hex(value) << " against " << hex(pin);
}

TEST_F(MonteCarloPins, DupireValuesForFixedSeeds) {
    const Pin pins[] = {
        {"C", 1.10, 0, 0, 0, 0, 4096, 40, 17, 0x1.1a81ba9c36429p-5},
        {"P", 1.05, 0, 0, 0, 0, 3001, 25, 4242, 0x1.b50976bf92b8bp-7},
        {"KOC", 1.08, 1.20, 0.98, 0.25, 0.75, 4096, 30, 99, 0x1.b401e193e5823p-6},
        {"DNT", 1.10, 1.16, 1.03, 0.0, 1.0, 2500, 50, 7, 0x1.98e20b3da2e6ap-3},
        {"STR", 1.10, 0, 0, 0, 0, 1, 20, 5, 0x1.d383ab008c5fp-4},
    };
    for (const Pin& p : pins) {
        SCOPED_TRACE(p.code);
        const DupireMC mc(p.paths, p.steps, dupire_, product(p));
        const double value = mc.product_pv(p.seed);
        expect_pinned(value, p.value);
        EXPECT_EQ(hex(mc.product_pv(p.seed)), hex(value));
    }
}

TEST_F(MonteCarloPins, MixedValuesForFixedSeeds) {
    struct StatePin {
        Pin pin;
        uint64_t state;
    };
    const StatePin pins[] = {
        {{"C", 1.10, 0, 0, 0, 0, 4096, 40, 17, 0x1.d5763993f3158p-7}, 0},
        {{"C", 1.10, 0, 0, 0, 0, 4096, 40, 17, 0x1.55c07193cc8d9p-4}, 4},
        {{"DNT", 1.10, 1.16, 1.03, 0.25, 0.75, 3001, 30, 123, 0x1.7b73e0e48ad4fp-2}, 2},
    };
    for (const StatePin& s : pins) {
        SCOPED_TRACE(std::string(s.pin.code) + " state " + std::to_string(s.state));
        const MixedDupireMC mc(s.pin.paths, s.pin.steps, mixed_, product(s.pin));
        expect_pinned(mc.mixture_product_pv(s.state, s.pin.seed), s.pin.value);
    }
}

}  // namespace
