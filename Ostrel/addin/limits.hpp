// Bounds on the sizes a worksheet may ask for. Counts below 1 have no meaning; counts so
// large that grids or paths could not be allocated, or would run for hours, are refused
// before anything is built, so that a cell shows a text instead of a stalled workbook.
#pragma once

#include <cstdint>

namespace Ostrel {

struct WorksheetLimits {
    static constexpr double max_spot_intervals = 100000;
    static constexpr double max_time_points = 50000;
    // time points x spot points of one PDE surface (local volatility, resampled surfaces)
    static constexpr double max_grid_points = 2.5e7;
    // all tasks run at once, each holding about 32 bytes per path
    static constexpr uint64_t max_tasks = 256;
    static constexpr uint64_t max_paths_per_task = uint64_t(1) << 24;
    static constexpr uint64_t max_paths_in_flight = uint64_t(1) << 25;
    // minutes on one core at the pricer's speed
    static constexpr double max_path_steps = 1e10;
};

// Grid sizes of a model: n_spot and n_time positive, and the grids of a horizon T within
// bounds. T must be finite; a negative T is left to the market data to reject.
void check_grid_sizes(int32_t n_spot, int32_t n_time, double T);

// A Monte-Carlo valuation: positive path, step and task counts within bounds.
void check_simulation_sizes(int32_t paths, int32_t steps_per_sqrt_year, int32_t tasks,
                            double window_start, double window_end, double maturity);

// A Monte-Carlo valuation of a mixture model: one batch of `paths` paths per state, the
// batches one after another, so the paths in flight are those of one batch and the work is
// that of all of them.
void check_mixture_simulation_sizes(int32_t paths, int32_t steps_per_sqrt_year, uint64_t n_states,
                                    double window_start, double window_end, double maturity);

}  // namespace Ostrel
