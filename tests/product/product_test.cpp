/*
 * Builds products from their string codes through make_product and checks what gets stored, which
 * codes are refused and what each product pays. Payoffs are checked first for single spot values,
 * then for vector expressions over log levels. The tests build their own products and share no
 * state.
 */
#include <Ostrel/Product.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

using namespace Ostrel;

namespace {

struct CodeCase {
    const char* code;
    ProductType type;
    int is_put;
    bool barrier;
};

// Every code with arguments that differ from each other, so that a mixed-up field shows.
TEST(MakeProduct, StoresTheFieldsOfEachCode) {
    const CodeCase cases[] = {
        {"C", EuropeanVanillaType, 0, false},  {"P", EuropeanVanillaType, 1, false},
        {"DC", EuropeanDigitalType, 0, false}, {"DP", EuropeanDigitalType, 1, false},
        {"KOC", BarrierType, 0, true},         {"KOP", BarrierType, 1, true},
        {"DNT", NoTouchType, 0, true},         {"STR", EuropeanStraddleType, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // After the code come strike, maturity, upper barrier, lower barrier, window start and
        // window end.
        const auto p = make_product(c.code, 95.0, 2.0, 120.0, 80.0, 0.25, 1.5);
        EXPECT_EQ(p->type(), c.type);
        EXPECT_EQ(p->is_put, c.is_put);
        EXPECT_EQ(p->is_barrier(), c.barrier);
        EXPECT_EQ(p->maturity, 2.0);
        // The no-touch drops the given strike of 95 and stores 1.
        EXPECT_EQ(p->strike, std::string(c.code) == "DNT" ? 1.0 : 95.0);
        if (c.barrier) {
            EXPECT_EQ(p->upper_barrier, 120.0);
            EXPECT_EQ(p->lower_barrier, 80.0);
            EXPECT_EQ(p->window_start, 0.25);
            EXPECT_EQ(p->window_end, 1.5);
        } else {
            // Without a barrier the given 120 and 80 are dropped for extreme levels, and the
            // window becomes the whole life, 0 to maturity.
            EXPECT_EQ(p->upper_barrier, 1e20);
            EXPECT_EQ(p->lower_barrier, 1e-20);
            EXPECT_EQ(p->window_start, 0.0);
            EXPECT_EQ(p->window_end, 2.0);
        }
    }
}

TEST(MakeProduct, WindowNeverEndsAfterMaturity) {
    // The stored end is the smaller of the given end and the maturity: 3.0 becomes 1.0, while 0.5
    // stays.
    EXPECT_EQ(make_product("KOC", 1.0, 1.0, 1.2, 0.8, 0.0, 3.0)->window_end, 1.0);
    EXPECT_EQ(make_product("DNT", 1.0, 1.0, 1.2, 0.8, 0.0, 3.0)->window_end, 1.0);
    EXPECT_EQ(make_product("KOP", 1.0, 1.0, 1.2, 0.8, 0.0, 0.5)->window_end, 0.5);
    // Nothing else is validated: a reversed window and reversed barriers are stored as given.
    const auto odd = make_product("KOC", 1.0, 1.0, 0.8, 1.2, 0.7, 0.2);
    EXPECT_EQ(odd->window_start, 0.7);
    EXPECT_EQ(odd->upper_barrier, 0.8);
}

TEST(MakeProduct, RejectsUnknownCodes) {
    // Codes match exactly, so a different case, an extra blank or a bare prefix is refused.
    for (const char* code : {"c", "C ", " C", "KO", "", "STRADDLE", "dnt"}) {
        SCOPED_TRACE(code);
        try {
            make_product(code, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0);
            // Non-fatal, so the remaining codes still run.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "invalid product code ..., Product.hpp:93");
        }
    }
}

TEST(Payoff, PaysTheTableAmounts) {
    struct Case {
        const char* code;
        double S;
        double expected;
    };
    // Strike 100 throughout (the no-touch ignores it).
    const Case cases[] = {
        {"C", 110, 10},   {"C", 90, 0},    {"P", 90, 10},    {"P", 110, 0},
        {"STR", 90, 10},  {"STR", 115, 15}, {"DC", 100, 0},  {"DC", 100.5, 1},
        {"DC", 99, 0},    {"DP", 100, 0},  {"DP", 99.5, 1},  {"DP", 101, 0},
        {"DNT", 1e-3, 1}, {"DNT", 1e6, 1}, {"KOC", 130, 30}, {"KOP", 70, 30},
        {"KOC", 70, 0},   {"KOP", 130, 0},
    };
    // payoff() looks at the final spot only: KOC at 130 pays 130 - 100 = 30, and DNT pays 1 even
    // at 1e6, far outside 50 to 150. Digitals compare strictly, so at exactly 100 both DC and DP
    // pay 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " at " + std::to_string(c.S));
        const auto p = make_product(c.code, 100.0, 1.0, 150.0, 50.0, 0.0, 1.0);
        EXPECT_EQ(p->payoff(c.S), c.expected);
    }
}

TEST(PayoffVector, EvaluatesOnLogLevels) {
    const auto call = make_product("C", 90.0, 1.0, 0.0, 0.0, 0.0, 0.0);
    VectorHandle x = make_vector(3);
    // The logs turn into spots 100, 50 and 150, which against strike 90 pay 10, 0 and 60.
    x[0] = 0.0;
    x[1] = std::log(0.5);
    x[2] = std::log(1.5);
    const VectorHandle p = call->payoff_vector(exp(x) * 100.0);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_NEAR(p[0], 10.0, 1e-12);
    EXPECT_EQ(p[1], 0.0);
    EXPECT_NEAR(p[2], 60.0, 1e-12);

    // A strided view: every other element of x.
    const VectorView every_other(x.data, 2, 2);
    // Two elements at stride two read x[0] and x[2], hence payoffs 10 and 60; ignoring the stride
    // would give 10 and 0.
    const VectorHandle q = call->payoff_vector(exp(every_other) * 100.0);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_NEAR(q[0], 10.0, 1e-12);
    EXPECT_NEAR(q[1], 60.0, 1e-12);

    // An empty input gives an empty result, not an error.
    const VectorHandle empty = make_vector(0);
    EXPECT_EQ(call->payoff_vector(exp(empty) * 100.0).size(), 0u);
}

}  // namespace
