/*
 * Refuses worksheet requests whose grids or simulations would be too large, before any model or
 * path is built. Each check tests signs and finiteness first, then single counts, then their
 * products, because the later estimates rely on the earlier tests. Products are formed in double
 * or 64-bit arithmetic, so that they cannot wrap around and slip under a bound. The mixture check
 * runs the plain simulation check for one batch and then bounds the work of all states together.
 */
#include <Ostrel/xlExports.hpp>

#include <Ostrel/Model.hpp>

#include <algorithm>
#include <cmath>

namespace Ostrel {

void check_grid_sizes(int32_t n_spot, int32_t n_time, double T) {
    using L = WorksheetLimits;
    if (n_spot < 1) throw_runtime_error("xlExports.hpp", "44", "n_spot must be at least 1", num_to_string(n_spot));
    if (n_time < 1) throw_runtime_error("xlExports.hpp", "45", "n_time must be at least 1", num_to_string(n_time));
    // Rejects NaN too, which would pass the size comparisons below because they are all false for
    // it.
    if (!std::isfinite(T)) throw_runtime_error("xlExports.hpp", "46", "time horizon must be finite", num_to_string(T));
    if (n_spot > L::max_spot_intervals)
        throw_runtime_error("xlExports.hpp", "48", "n_spot too large", num_to_string(n_spot));
    // the longest stage spans [0, T]: about sqrt(T) n_time steps plus the fine end piece
    const double time_points = std::max(std::trunc(std::sqrt(std::max(T, 0.0)) * n_time), 5.0) + 13;
    if (time_points > L::max_time_points)
        throw_runtime_error("xlExports.hpp", "52", "n_time too large for the time horizon",
                            num_to_string(n_time), num_to_string(T));
    // Can bind while both single limits hold: 1013 time points (T = 1, n_time = 1000) allow n_spot
    // up to 24678, well below 100000.
    if (time_points * (n_spot + 1.0) > L::max_grid_points)
        throw_runtime_error("xlExports.hpp", "55", "grids too large", num_to_string(n_spot),
                            num_to_string(n_time), num_to_string(T));
}

void check_simulation_sizes(int32_t paths, int32_t steps_per_sqrt_year, int32_t tasks,
                            double window_start, double window_end, double maturity) {
    using L = WorksheetLimits;
    if (paths < 1) throw_runtime_error("xlExports.hpp", "62", "number of paths must be at least 1", num_to_string(paths));
    if (steps_per_sqrt_year < 1)
        throw_runtime_error("xlExports.hpp", "64", "time steps per square root of a year must be at least 1",
                            num_to_string(steps_per_sqrt_year));
    if (tasks < 1) throw_runtime_error("xlExports.hpp", "66", "task count must be at least 1", num_to_string(tasks));
    // The casts to unsigned are meaningful only after the tests for at least 1, as a negative
    // count would turn into a huge one.
    if (static_cast<uint64_t>(tasks) > L::max_tasks)
        throw_runtime_error("xlExports.hpp", "68", "task count too large", num_to_string(tasks));
    if (static_cast<uint64_t>(paths) > L::max_paths_per_task)
        throw_runtime_error("xlExports.hpp", "70", "number of paths too large", num_to_string(paths));
    // At the full 2^24 paths per task this leaves room for 2 tasks; 256 tasks may have 131072
    // paths each.
    if (static_cast<uint64_t>(paths) * static_cast<uint64_t>(tasks) > L::max_paths_in_flight)
        throw_runtime_error("xlExports.hpp", "72", "paths times tasks too large", num_to_string(paths),
                            num_to_string(tasks));
    if (!std::isfinite(maturity) || !std::isfinite(window_start) || !std::isfinite(window_end))
        throw_runtime_error("xlExports.hpp", "75", "maturity and window must be finite");
    // The count stays a double until it has been compared, so a huge one is refused rather than
    // converted to an integer.
    const double steps = mc_step_count(window_start, window_end, maturity, steps_per_sqrt_year);
    if (steps > static_cast<double>(max_mc_time_steps))
        throw_runtime_error("xlExports.hpp", "78", "too many Monte-Carlo time steps", num_to_string(steps));
    if (steps * paths * tasks > L::max_path_steps)
        throw_runtime_error("xlExports.hpp", "80", "simulation too large", num_to_string(paths),
                            num_to_string(tasks), num_to_string(steps));
}

void check_mixture_simulation_sizes(int32_t paths, int32_t steps_per_sqrt_year, uint64_t n_states,
                                    double window_start, double window_end, double maturity) {
    // One task, because the batches do not overlap in memory; this call also validates the inputs
    // used by the step count below.
    check_simulation_sizes(paths, steps_per_sqrt_year, 1, window_start, window_end, maturity);
    const double steps = mc_step_count(window_start, window_end, maturity, steps_per_sqrt_year);
    // For 2^20 paths, 200 steps and 50 states the work is about 1.05e10 path steps and is refused,
    // although a single batch of 2.1e8 passes.
    if (steps * paths * static_cast<double>(n_states) > WorksheetLimits::max_path_steps)
        throw_runtime_error("xlExports.hpp", "84", "simulation too large", num_to_string(paths),
                            num_to_string(static_cast<int>(n_states)), num_to_string(steps));
}

}  // namespace Ostrel
