#include <Ostrel/xlExports.hpp>

#include <algorithm>
#include <cmath>

namespace Ostrel {

void check_grid_sizes(int32_t n_spot, int32_t n_time, double T) {
    using L = WorksheetLimits;
    if (n_spot < 1) throw_runtime_error("xlExports.hpp", "44", "n_spot must be at least 1", num_to_string(n_spot));
    if (n_time < 1) throw_runtime_error("xlExports.hpp", "45", "n_time must be at least 1", num_to_string(n_time));
    if (!std::isfinite(T)) throw_runtime_error("xlExports.hpp", "46", "time horizon must be finite", num_to_string(T));
    if (n_spot > L::max_spot_intervals)
        throw_runtime_error("xlExports.hpp", "48", "n_spot too large", num_to_string(n_spot));
    // the longest stage spans [0, T]: about sqrt(T) n_time steps plus the fine end piece
    const double time_points = std::max(std::trunc(std::sqrt(std::max(T, 0.0)) * n_time), 5.0) + 13;
    if (time_points > L::max_time_points)
        throw_runtime_error("xlExports.hpp", "52", "n_time too large for the time horizon",
                            num_to_string(n_time), num_to_string(T));
    if (time_points * (n_spot + 1.0) > L::max_grid_points)
        throw_runtime_error("xlExports.hpp", "55", "grids too large", num_to_string(n_spot),
                            num_to_string(n_time), num_to_string(T));
}

}  // namespace Ostrel
