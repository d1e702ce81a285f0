// The roll-back makes its work Vectors once per call: the number of allocations does not grow
// with the number of time steps.
#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/markets.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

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

}  // namespace
