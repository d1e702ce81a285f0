// The roll-back and the Monte-Carlo batch make their work Vectors once per call: the number of
// allocations does not grow with the number of time steps.
#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>
#include <Ostrel/process/rates.hpp>

#include "common/gsl_handler.hpp"
#include "common/markets.hpp"

#include <gtest/gtest.h>
#include <ql/settings.hpp>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {
std::atomic<long> allocations{0};
}  // namespace

// GCC cannot see that these replace the global pair and warns about malloc against delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    ++allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace Ostrel;

namespace {

long allocations_of_roll_back(Dupire& model, std::size_t time_points) {
    model.setup_stage(ValuationStage);
    model.time_grid = VectorHandle(slice(model.time_grid, 0, int(time_points)));
    VectorHandle V = model.payoff_on_spot_grid();
    const long before = allocations;
    model.roll_back(V);
    return allocations - before;
}

TEST(RollBack, AllocatesNothingPerTimeStep) {
    const auto process = markets::flat_market().process();
    const auto calibrated = std::make_shared<Dupire>(100, 50, 1.0, process);
    for (const char* code : {"C", "DC"}) {
        SCOPED_TRACE(code);
        const auto clone = std::make_shared<Dupire>(100, 50, calibrated, make_product(code, 1.25, 1.0, 0, 0, 0, 0));
        const long few = allocations_of_roll_back(*clone, 5);
        const long many = allocations_of_roll_back(*clone, 60);
        EXPECT_EQ(few, many);
    }
}

// A Monte-Carlo batch makes its path, weight, volatility and normal Vectors once: its
// allocations do not grow with the number of time steps, with or without a window.
TEST(MonteCarloBatch, AllocatesNothingPerTimeStep) {
    const auto process = markets::flat_market().process();
    const auto calibrated = std::make_shared<Dupire>(100, 50, 1.0, process);
    for (const char* code : {"C", "DNT"}) {
        SCOPED_TRACE(code);
        const auto product = make_product(code, 1.25, 1.0, 1.4, 1.1, 0.25, 0.75);
        const auto allocations_of_batch = [&](int steps_per_sqrt_year) {
            const DupireMC mc(300, steps_per_sqrt_year, calibrated, product);
            const long before = allocations;
            mc.product_pv(11);
            return allocations - before;
        };
        EXPECT_EQ(allocations_of_batch(4), allocations_of_batch(80));
    }
}

}  // namespace

// The three-factor sweeps: a forward step allocates nothing, and a roll-back makes its cubes,
// operators and band Vectors once.
TEST(ThreeFactorSweeps, AllocateNothingPerTimeStep) {
    const auto process = markets::flat_market().process();
    QuantLib::SavedSettings saved;
    QuantLib::Settings::instance().evaluationDate() = QuantLib::Date(process->date);
    MatrixHandle vols = make_matrix(2, 2);
    vols(0, 0) = vols(0, 1) = vols(1, 0) = vols(1, 1) = 0.01;
    VectorHandle times = make_vector(1), rho = make_vector(1);
    times[0] = 1.0;
    rho[0] = 0.3;
    const auto rates = [&](const char* currency, const std::shared_ptr<Interp1D>& curve) {
        return std::make_shared<HullWhite1F>(
            0.1, times,
            std::make_shared<SwaptionGenerator>(process->date, currency, curve, std::vector<std::string>{"6M", "1Y"},
                                                std::vector<std::string>{"3M", "1Y"}, vols));
    };
    const auto model = std::make_shared<GeneralDupire>(40, 20, 1.0, process, rates("USD", process->domestic_curve),
                                                       rates("EUR", process->foreign_curve), times, rho, times, rho,
                                                       times, rho);
    GridArray3D P = model->separable_grid_function();
    const long before = allocations;
    for (std::size_t m = 0; m + 1 < model->time_grid.size(); ++m)
        model->three_factor_step(m, model->local_vol.row(int(m)), P);
    EXPECT_EQ(allocations - before, 0);

    const auto clone = std::make_shared<GeneralDupire>(40, 20, model, make_product("C", 1.25, 1.0, 0, 0, 0, 0));
    const auto allocations_of_roll_back = [&](std::size_t time_points) {
        clone->setup_stage(ValuationStage);
        clone->time_grid = VectorHandle(slice(clone->time_grid, 0, int(time_points)));
        GridArray3D V = clone->payoff_grid_3d(clone->foreign_grid.size(), clone->domestic_grid.size());
        const long start = allocations;
        clone->roll_back(V);
        return allocations - start;
    };
    EXPECT_EQ(allocations_of_roll_back(3), allocations_of_roll_back(20));
}
