// Monte-Carlo valuation of a product under a calibrated local-volatility model: log-Euler
// steps of the log forward-moneyness with the local volatility at mid-step, randomised Sobol
// normals, Brownian-bridge survival weights inside a knock-out window. Values are the
// undiscounted expected payoff at maturity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <Ostrel/Utility.hpp>

namespace Ostrel {

class Process;
class Product;
class Dupire;

// Bilinear, clamped evaluation of a local-volatility surface (rows: times, columns:
// log-moneyness), one time at a time: the values of Interp2D's bilinear type at a fraction of
// its cost. For a fixed time the surface is a linear interpolation of one blended row, built
// by set_time; the interval of a point comes from a bucket table over the knots instead of a
// search. It holds only its own state and reads the knots and values, which must outlive it
// unchanged; each Monte-Carlo batch has its own.
class LocalVolRows {
public:
    LocalVolRows(const VectorHandle& times, const VectorHandle& points, const MatrixHandle& values);

    void set_time(double t);
    double operator()(double x) const {
        return value_at(x, ys[0], ys[ny - 1], ys, row.data(), slope.data(), first.data(), ny, inv_width);
    }

    // out[i] := scale times the volatility at x[i] for i < n (x and out must not overlap): the
    // values of operator(), in one loop whose knots and rows stay in registers and cache.
    void scaled_values(const double* __restrict x, double* __restrict out, size_t n, double scale) const;

private:
    // NaN goes to the lower knot, so that it never becomes an index
    static double clamp(double v, double lo, double hi) { return v > lo ? (v < hi ? v : hi) : lo; }

    // The row at x, clamped to [lo, hi] = [y[0], y[ny - 1]]; everything it reads is passed in,
    // so that a loop over many x keeps the knots' ends and the bucket width in registers.
    static double value_at(double x, double lo, double hi, const double* __restrict y,
                           const double* __restrict values, const double* __restrict slopes,
                           const size_t* __restrict buckets, size_t n_knots, double per_width) {
        x = clamp(x, lo, hi);
        // the bucket index is below 2^31: a signed conversion, which needs no branch
        size_t j = buckets[static_cast<size_t>(static_cast<std::int64_t>((x - lo) * per_width))];
        j += static_cast<size_t>(j + 2 < n_knots) & static_cast<size_t>(y[j + 1] <= x);
        while (j + 2 < n_knots && y[j + 1] <= x) ++j;
        return values[j] + (x - y[j]) * slopes[j];
    }

    const double* xs;
    const double* ys;
    const double* zs;
    size_t tda, nx, ny;
    std::vector<double> row, slope, inv_dy;
    std::vector<size_t> first;
    double inv_width = 0.0;
};

class DupireMC {
public:
    // paths per batch, time steps per square root of a year, the calibrated model, the product
    DupireMC(int paths, int steps_per_sqrt_year, const std::shared_ptr<Dupire>& model,
             const std::shared_ptr<Product>& product);

    // One batch of `paths` paths: the mean of payoff times survival weight.
    double product_pv() const;
    // The same batch with the Sobol shifts drawn from a generator seeded with seed (product_pv
    // seeds it from the clock and the thread), so that a value can be reproduced.
    double product_pv(unsigned seed) const;
    // n_tasks batches in parallel asynchronous tasks; their mean, collected in launch order.
    double async_product_pv(uint64_t n_tasks) const;

    std::shared_ptr<Process> process;
    std::shared_ptr<Product> product;
    // the calibrated surface as a bilinear clamped spline (building it checks the knots); each
    // batch reads the same knots and values through a row cache of its own
    Interp2D local_vol_surface;
    VectorHandle surface_times;
    VectorHandle surface_points;
    MatrixHandle surface_values;
    uint64_t paths;
    VectorHandle time_grid;

protected:
    // One batch in which the volatility of the step with mid time tm is scale(tm) times the
    // local volatility, its Sobol generator seeded with seed; product_pv is the batch without a
    // scale.
    double scaled_product_pv(const std::function<double(double)>& scale, unsigned seed) const;
};

// The Sobol generator has this many dimensions, one per time step.
inline constexpr uint64_t max_mc_time_steps = 21200;

// The seed of a batch's Sobol shifts: the calendar time in whole seconds plus the numeric id
// of the calling thread, modulo 2^32.
unsigned mc_batch_seed();

// Number of steps of the simulation time grid, as a double (it may be huge or infinite).
double mc_step_count(double window_start, double window_end, double maturity,
                     double steps_per_sqrt_year);

// Simulation times: [0, window_start], [window_start, window_end], [window_end, maturity],
// each piece uniform with trunc(max(sqrt(length) * c, 1)) steps, joined at the shared points;
// fails when the Sobol generator has too few dimensions for them.
VectorHandle mc_time_grid(double window_start, double window_end, double maturity,
                          double steps_per_sqrt_year);

}  // namespace Ostrel
