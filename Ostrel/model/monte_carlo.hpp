// Monte-Carlo valuation of a product under a calibrated local-volatility model: log-Euler
// steps of the log forward-moneyness with the local volatility at mid-step, randomised Sobol
// normals, Brownian-bridge survival weights inside a knock-out window. Values are the
// undiscounted expected payoff at maturity.
#pragma once

#include <cstdint>
#include <memory>

#include <Ostrel/Utility.hpp>

namespace Ostrel {

class Process;
class Product;
class Dupire;

class DupireMC {
public:
    // paths per batch, time steps per square root of a year, the calibrated model, the product
    DupireMC(int paths, int steps_per_sqrt_year, const std::shared_ptr<Dupire>& model,
             const std::shared_ptr<Product>& product);

    // One batch of `paths` paths: the mean of payoff times survival weight.
    double product_pv() const;
    // n_tasks batches in parallel asynchronous tasks; their mean, collected in launch order.
    double async_product_pv(uint64_t n_tasks) const;

    std::shared_ptr<Process> process;
    std::shared_ptr<Product> product;
    Interp2D local_vol_surface;
    // the knots and values of the surface, which each batch reads through its own row cache
    VectorHandle surface_times;
    VectorHandle surface_points;
    MatrixHandle surface_values;
    uint64_t paths;
    VectorHandle time_grid;
};

// The Sobol generator has this many dimensions, one per time step.
inline constexpr uint64_t max_mc_time_steps = 21200;

// Number of steps of the simulation time grid, as a double (it may be huge or infinite).
double mc_step_count(double window_start, double window_end, double maturity,
                     double steps_per_sqrt_year);

// Simulation times: [0, window_start], [window_start, window_end], [window_end, maturity],
// each piece uniform with trunc(max(sqrt(length) * c, 1)) steps, joined at the shared points;
// fails when the Sobol generator has too few dimensions for them.
VectorHandle mc_time_grid(double window_start, double window_end, double maturity,
                          double steps_per_sqrt_year);

}  // namespace Ostrel
