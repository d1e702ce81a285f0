/*
 * Checks the common base of the pricing models: how it shares ownership, lays out spot and time
 * grids, picks boundary rows, hands out data by name and refuses bad input. A calibration model
 * has its grids as soon as it is built, whereas a valuation clone made from one keeps empty grids
 * until setup_stage is called, so the tests on clones call that first and then read the model's
 * fields. One market process, built once for the suite, is shared by the fixture's models.
 * Failures are compared as whole texts, including the trailing Model.hpp position.
 */
#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/markets.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include "common/helpers.hpp"

using namespace Ostrel;

namespace {

// The frame alone, without a calibration of its own.
struct Probe : IModel {
    using IModel::IModel;
    // No test here asserts on this value.
    ModelType type() const override { return StaticReplicationType; }
};

// A further class of the hierarchy with its own typed self-reference.
struct TwinProbe : Probe, InheritableEnableSharedFromThis<TwinProbe> {};

class Frame : public ::testing::Test {
protected:
    // Runs once before the suite's first test, not before each one, so a test that altered the
    // process would affect those after it.
    static void SetUpTestSuite() { process_ = markets::flat_market().process(); }
    static void TearDownTestSuite() { process_.reset(); }

    // Grids are laid out in the constructor, so bad sizes or a bad horizon throw from this call.
    static std::shared_ptr<Probe> calibration(double T = 1.0, int n_spot = 100, int n_time = 50) {
        return std::make_shared<Probe>(n_spot, n_time, T, process_);
    }
    // The calibration underneath is a new one with default sizes and a one-year horizon, whatever
    // is asked of the clone. An error about sizes or the contract therefore comes from the clone's
    // own arguments.
    static std::shared_ptr<Probe> clone(std::shared_ptr<Product> product, int n_spot = 100,
                                        int n_time = 50) {
        return std::make_shared<Probe>(n_spot, n_time, calibration(), std::move(product));
    }
    // The upper barrier comes before the lower one, in the order make_product takes them. Products
    // without barriers leave the last four arguments at zero.
    static std::shared_ptr<Probe> clone(const std::string& code, double strike, double T,
                                        double upper = 0, double lower = 0, double start = 0,
                                        double end = 0) {
        return clone(make_product(code, strike, T, upper, lower, start, end));
    }

    static std::shared_ptr<Process> process_;
};
std::shared_ptr<Process> Frame::process_;

TEST(SharedFromThis, SharesOwnershipThroughTheVirtualBase) {
    const auto model = std::make_shared<Probe>();
    // The returned pointer joins the existing owner instead of starting a second count, hence the
    // two owners below.
    const std::shared_ptr<IModel> self = model->shared_from_this();
    EXPECT_EQ(self.get(), model.get());
    EXPECT_EQ(model.use_count(), 2);

    const auto twin = std::make_shared<TwinProbe>();
    // Both bases bring a shared_from_this, so an unqualified call would be ambiguous; the
    // qualification picks the pointer type.
    const std::shared_ptr<TwinProbe> typed = twin->InheritableEnableSharedFromThis<TwinProbe>::shared_from_this();
    const std::shared_ptr<IModel> base = twin->InheritableEnableSharedFromThis<IModel>::shared_from_this();
    EXPECT_EQ(typed.get(), twin.get());
    EXPECT_EQ(base.get(), static_cast<IModel*>(twin.get()));
    // The three owners are twin, typed and base. A count of 3 shows that both self-references use
    // the same control block.
    EXPECT_EQ(twin.use_count(), 3);

    // An object on the stack has no shared owner to join, so asking for one must throw.
    Probe unowned;
    EXPECT_THROW(unowned.shared_from_this(), std::bad_weak_ptr);
}

TEST_F(Frame, CalibrationModelLaysOutItsGridsAndDefaultProduct) {
    const auto m = calibration(1.0, 100, 50);
    // No product was passed in: the model makes its own, struck at the spot, maturing at the
    // horizon, with a window over its whole life.
    const Product& p = *m->product;
    EXPECT_EQ(p.type(), EuropeanVanillaType);
    EXPECT_EQ(p.is_put, 0);
    EXPECT_EQ(p.strike, process_->spot);
    EXPECT_EQ(p.maturity, 1.0);
    EXPECT_EQ(p.window_start, 0.0);
    EXPECT_EQ(p.window_end, 1.0);
    EXPECT_EQ(m->vol_tenors.vector, process_->expiries.vector);
    EXPECT_EQ(m->coordinate_flag, 1);

    // Spot grid: n_spot + 1 nodes from the 1e-5 to the 0.99999 quantile of the smile at T, the
    // strike about the middle of a cell.
    const double F = process_->forward(1.0);
    const auto smile = process_->smile_at(1.0);
    const VectorHandle x = m->spot_grid;
    ASSERT_EQ(x.size(), 101u);
    EXPECT_DOUBLE_EQ(x[0], std::log(smile->strike_at_probability(1e-5) / F));
    EXPECT_DOUBLE_EQ(x[100], std::log(smile->strike_at_probability(0.99999) / F));
    // The nodes are ln(S / F) with F the forward to the horizon, so the strike is converted the
    // same way before it is looked up.
    const double k = std::log(process_->spot / F);
    const std::size_t above = grid_index(k, x);
    // Must stop the test on failure: with an index of 0, the unsigned above - 1 below would wrap
    // around.
    ASSERT_GT(above, 0u);
    EXPECT_NEAR(k, 0.5 * (x[above - 1] + x[above]), 0.1 * (x[above] - x[above - 1]));
    EXPECT_EQ(m->output("spot_grid", 0, 0.0).size1(), 101u);

    // Time grid: twelve steps over the first four days, then 49 concentrated steps to 1.
    const VectorHandle t = m->time_grid;
    // 12 + 49 steps make 61 intervals, hence 62 nodes, the last at index 61.
    ASSERT_EQ(t.size(), 62u);
    for (std::size_t i = 0; i <= 12; ++i)
        EXPECT_NEAR(t[i], i * (4.0 / 365) / 12, 1e-15);
    EXPECT_EQ(t[61], 1.0);
    const MatrixHandle out = m->output("time_grid", 0, 0.0);
    ASSERT_EQ(out.size1(), 62u);
    ASSERT_EQ(out.size2(), 1u);
    EXPECT_EQ(out(61, 0), 1.0);

    // Three entries per spot node, 303 here, against one width per node.
    EXPECT_EQ(m->spot_d1.size(), 3 * 101u);
    EXPECT_EQ(m->spot_widths.size(), 101u);
}

TEST_F(Frame, StageTimeGrids) {
    struct Case {
        const char* name;
        std::shared_ptr<Probe> model;
        int stage;
        std::size_t points;
        double first, last;
    };
    const double fine = 4.0 / 365;
    // The counts fit 50 steps a year scaled by the square root of the stage's length: 0.25 gives
    // 25 steps and 26 points, 0.5 gives 35.4, cut to 35 steps and 36 points. Stages that run to
    // maturity have one step fewer there, plus the twelve short ones: 24 + 12 + 1 after 0.75. A
    // window end of 2.0 lies past the maturity of 1.0 and counts as 1.0.
    const Case cases[] = {
        {"valuation, one year", clone("C", 1.25, 1.0), ValuationStage, 49 + 12 + 1, 0.0, 1.0},
        {"valuation, under four days", clone("C", 1.25, 0.005), ValuationStage, 13, 0.0, 0.005},
        {"after a window ending at maturity", clone("KOC", 1.25, 1.0, 1.5, 1.0, 0.25, 2.0),
         AfterWindowStage, 13, 1.0, 1.0},
        {"after a window ending at 0.75", clone("KOC", 1.25, 1.0, 1.5, 1.0, 0.25, 0.75),
         AfterWindowStage, 24 + 12 + 1, 0.75, 1.0},
        {"window [0.25, 0.75]", clone("KOC", 1.25, 1.0, 1.5, 1.0, 0.25, 0.75), WindowStage, 36,
         0.25, 0.75},
        {"before a window at 0.25", clone("DNT", 0, 1.0, 1.5, 1.0, 0.25, 0.75),
         BeforeWindowStage, 26, 0.0, 0.25},
        {"before a window at 0", clone("DNT", 0, 1.0, 1.5, 1.0, 0.0, 0.75), BeforeWindowStage, 2,
         0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.model->setup_stage(c.stage);
        const VectorHandle t = c.model->time_grid;
        ASSERT_EQ(t.size(), c.points);
        EXPECT_EQ(t[0], c.first);
        EXPECT_EQ(t[c.points - 1], c.last);
        // Equal neighbours are allowed because a stage may have no length: the 13 nodes after a
        // window ending at maturity all lie at 1.0.
        for (std::size_t i = 1; i < c.points; ++i)
            EXPECT_GE(t[i], t[i - 1]);
    }
    // The valuation grid ends in twelve steps of four days / 12 at the maturity; under four
    // days the whole span is twelve even steps.
    const auto one_year = clone("C", 1.25, 1.0);
    one_year->setup_stage(ValuationStage);
    // Nodes 49 to 61 bound the last twelve steps, each about 0.000913 of a year.
    for (std::size_t i = 49; i < 61; ++i)
        EXPECT_NEAR(one_year->time_grid[i + 1] - one_year->time_grid[i], fine / 12, 1e-14);
    const auto short_one = clone("C", 1.25, 0.005);
    short_one->setup_stage(ValuationStage);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(short_one->time_grid[i + 1] - short_one->time_grid[i], 0.005 / 12, 1e-15);
}

TEST_F(Frame, WindowStageCorridor) {
    // The barriers are the grid's ends in spot coordinates; the intervals scale with the square
    // root of the corridor's share of the central range, with at least 30.
    const auto smile = process_->smile_at(0.75);
    const double range = std::log(smile->strike_at_probability(0.99999) / smile->strike_at_probability(1e-5));
    const double S0 = process_->spot;
    // The corridor spans range / 8 on either side of the spot, a quarter of the range in all. The
    // square root of 1/4 is 1/2, so 100 intervals become 50, or 51 nodes.
    const double L = S0 * std::exp(-range / 8), U = S0 * std::exp(range / 8);
    const auto quarter = clone("KOP", S0, 1.0, U, L, 0.25, 0.75);
    quarter->setup_stage(WindowStage);
    // With flag 0 the nodes are ln(S / S0), so fixed barriers stay on the end nodes; the
    // calibration grid has flag 1 and measures from the forward.
    EXPECT_EQ(quarter->coordinate_flag, 0);
    ASSERT_EQ(quarter->spot_grid.size(), 51u);
    EXPECT_DOUBLE_EQ(quarter->spot_grid[0], std::log(L / S0));
    EXPECT_DOUBLE_EQ(quarter->spot_grid[50], std::log(U / S0));

    // A corridor of one percent either way would get fewer than 30 intervals, so the minimum
    // applies and gives 31 nodes. The strike of 0 is accepted for this product, unlike for those
    // in the error cases below.
    const auto narrow = clone("DNT", 0, 1.0, S0 * 1.01, S0 * 0.99, 0.25, 0.75);
    narrow->setup_stage(WindowStage);
    EXPECT_EQ(narrow->spot_grid.size(), 31u);
}

TEST_F(Frame, BoundaryRowsByProductAndStage) {
    struct Case {
        const char* code;
        int stage;
        int condition;
    };
    // Inside the window both barrier products get Dirichlet rows. Outside it the rows follow the
    // payoff: KOC has those of C, and DNT those of DC and DP.
    const Case cases[] = {
        {"C", ValuationStage, ExpLinear},    {"STR", ValuationStage, ExpLinear},
        {"DC", ValuationStage, Neumann},     {"DP", ValuationStage, Neumann},
        {"KOC", AfterWindowStage, ExpLinear}, {"KOC", WindowStage, Dirichlet},
        {"KOP", BeforeWindowStage, ExpLinear}, {"DNT", AfterWindowStage, Neumann},
        {"DNT", WindowStage, Dirichlet},     {"DNT", BeforeWindowStage, Neumann},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " stage " + std::to_string(c.stage));
        // Every product gets the same barriers and window, including those whose stage has no use
        // for them.
        const auto m = clone(c.code, 1.25, 1.0, 1.4, 1.1, 0.25, 0.75);
        m->setup_stage(c.stage);
        EXPECT_EQ(m->spot_operator.lower_condition(), c.condition);
        EXPECT_EQ(m->spot_operator.upper_condition(), c.condition);
        EXPECT_EQ(m->spot_operator.size(), m->spot_grid.size());
    }
}

TEST_F(Frame, InvalidStage) {
    const auto m = clone("C", 1.25, 1.0);
    m->setup_stage(ValuationStage);
    const VectorHandle before = m->spot_grid;
    // Since no failed call replaces spot_grid, each one hands over the same grid again, and a
    // single check after the loop covers all five.
    for (int stage : {0, 1, 2, 5, -1}) {
        SCOPED_TRACE(stage);
        EXPECT_EQ(error_text([&] { m->setup_stage(stage); }), "invalid stage, Model.hpp:191");
    }
    // The previous grid has been handed over already; the stage itself is untouched.
    EXPECT_EQ(m->previous_spot_grid.vector, before.vector);
    EXPECT_EQ(m->spot_grid.vector, before.vector);
}

// Before any stage is set up, the grid outputs are matrices without rows, not errors. Codes must
// match exactly, in case and in trailing blanks.
TEST_F(Frame, OutputsOfAFreshCloneAndUnknownCodes) {
    const auto m = clone("KOC", 1.25, 1.0, 1.4, 1.1, 0.25, 0.75);
    EXPECT_EQ(m->output("spot_grid", 0, 0.0).size1(), 0u);
    EXPECT_EQ(m->output("time_grid", 0, 0.0).size1(), 0u);
    EXPECT_EQ(m->calibrated_model->process, m->process);
    for (const char* code : {"Spot_grid", "spot_grid ", "pv", ""}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(error_text([&] { m->output(code, 0, 0.0); }), "invalid data code, Model.hpp:332");
    }
}

TEST_F(Frame, GridIndexRange) {
    const auto m = calibration();
    // Slightly inside the 1e-5 quantile where the calibration grid starts, and at half its
    // horizon, so that grid reaches past the band at both ends.
    const double t = 0.5, q = 1.2e-5;
    const auto smile = process_->smile_at(t);
    const double F = process_->forward(t);
    const double a = std::log(smile->strike_at_probability(q) / F);
    const double b = std::log(smile->strike_at_probability(1 - q) / F);
    // Overwrites the model's grid with hand-picked nodes, which is why the last part of the test
    // builds a new calibration.
    const auto range_of = [&](std::initializer_list<double> nodes) {
        VectorHandle x = make_vector(nodes.size());
        std::size_t i = 0;
        for (double v : nodes)
            x[i++] = v;
        m->spot_grid = x;
        return m->grid_index_range(q, t);
    };
    using Range = std::pair<std::uint64_t, std::uint64_t>;
    // The returned indices are both inclusive. As a is negative, a * 0.9 lies inside the band and
    // all three nodes count, giving 0 to 2; in the next case just the middle node is left, so
    // first and last are both 2.
    EXPECT_EQ(range_of({a * 0.9, 0.0, b * 0.9}), Range(0, 2));
    // Band edges that fall on nodes leave those nodes out.
    EXPECT_EQ(range_of({2 * a, a, 0.0, b, 2 * b}), Range(2, 2));
    // On the calibration grid the range keeps clear of both ends.
    const auto full = calibration();
    const auto r = full->grid_index_range(q, t);
    EXPECT_GT(r.first, 0u);
    EXPECT_LT(r.second, 100u);
    // These four checks pin the range as tight: its end nodes lie strictly inside the band, and
    // their outer neighbours lie on or beyond its edges.
    EXPECT_GT(full->spot_grid[r.first], a);
    EXPECT_LE(full->spot_grid[r.first - 1], a);
    EXPECT_LT(full->spot_grid[r.second], b);
    EXPECT_GE(full->spot_grid[r.second + 1], b);
}

TEST_F(Frame, BadSizesAndContractsEndInErrorTexts) {
    const std::string bad_size = "invalid grid size, Model.hpp:160";
    const int huge = 1 << 20;
    // The first element names the pair type and the rest take it. A count of 2^20 is the largest
    // accepted by itself, so huge + 1 fails even with 10 time steps, while huge by huge fails
    // through the two together.
    for (auto [n_spot, n_time] : {std::pair{0, 50}, {-5, 50}, {100, 0}, {100, -1}, {INT_MAX, 50},
                                  {100, INT_MAX}, {huge, huge}, {huge + 1, 10}}) {
        SCOPED_TRACE(std::to_string(n_spot) + " x " + std::to_string(n_time));
        EXPECT_EQ(error_text([&] { calibration(1.0, n_spot, n_time); }), bad_size);
    }
    EXPECT_EQ(error_text([&] { clone(make_product("C", 1.25, 1.0, 0, 0, 0, 0), 0, 50); }), bad_size);
    // Sizes that pass alone but not together fail at the stage, before anything is allocated.
    const auto big = clone(make_product("C", 1.25, 1.0, 0, 0, 0, 0), huge, huge);
    EXPECT_EQ(error_text([&] { big->setup_stage(ValuationStage); }), bad_size);

    struct Case {
        std::shared_ptr<Product> product;
        const char* text;
    };
    // Every comparison with NaN is false, so a check of the form x <= 0 would let it through; the
    // NaN cases hold the checks to refusing it.
    const double nan = std::nan("");
    const Case cases[] = {
        {make_product("C", 1.25, 0.0, 0, 0, 0, 0), "invalid maturity, Model.hpp:165"},
        {make_product("C", 1.25, -1.0, 0, 0, 0, 0), "invalid maturity, Model.hpp:165"},
        {make_product("P", 1.25, nan, 0, 0, 0, 0), "invalid maturity, Model.hpp:165"},
        {make_product("C", 0.0, 1.0, 0, 0, 0, 0), "invalid strike, Model.hpp:180"},
        {make_product("STR", -1.0, 1.0, 0, 0, 0, 0), "invalid strike, Model.hpp:180"},
        {make_product("KOP", nan, 1.0, 1.4, 1.1, 0, 1), "invalid strike, Model.hpp:180"},
        {make_product("KOC", 1.25, 1.0, 1.4, 0.0, 0, 1), "invalid barrier levels, Model.hpp:170"},
        {make_product("KOC", 1.25, 1.0, 1.1, 1.4, 0, 1), "invalid barrier levels, Model.hpp:170"},
        {make_product("DNT", 1.25, 1.0, nan, 1.1, 0, 1), "invalid barrier levels, Model.hpp:170"},
        {make_product("DNT", 1.25, 1.0, 1.4, 1.1, 0.8, 0.2), "invalid barrier window, Model.hpp:175"},
        {make_product("KOP", 1.25, 1.0, 1.4, 1.1, -0.1, 0.5), "invalid barrier window, Model.hpp:175"},
    };
    // A valuation model refuses a product that no stage could lay out when it is built.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_text([&] { clone(c.product); }), c.text);
    }
    // The horizon becomes the maturity of the model's own product, so it meets the same check.
    EXPECT_EQ(error_text([&] { calibration(0.0); }), "invalid maturity, Model.hpp:165");
}

TEST(GridArray, ToMatrixReadsColumnsOfSpotProfiles) {
    // The data run down the spot index first: element (i, j) is data[i + 3 * j]. Thus (1, 1) reads
    // data[4], which holds 5.
    GridArray2D A{make_vector(6), 3, 2};
    for (std::size_t i = 0; i < 6; ++i)
        A.data[i] = double(i + 1);
    const MatrixHandle m = A.to_matrix();
    ASSERT_EQ(m.size1(), 3u);
    ASSERT_EQ(m.size2(), 2u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m(i, 0), double(i + 1));
        EXPECT_EQ(m(i, 1), double(i + 4));
    }
}

}  // namespace
