// Guards on what a worksheet can pass into the grid layout: sizes, maturities, barriers and
// windows that would otherwise give NaN counts, runaway allocations or endless roll-backs.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace Ostrel {

class Product;
class Process;
class MatrixHandle;

namespace model_limits {

// Intervals of one grid (spot or time), and nodes of one stage (time points x spot points).
inline constexpr std::uint64_t max_intervals = std::uint64_t(1) << 20;
inline constexpr std::uint64_t max_stage_nodes = std::uint64_t(1) << 25;

// n_spot or n_time from a worksheet: 1 .. max_intervals, else "invalid grid size".
std::uint64_t checked_count(int n);
// trunc(max(v, floor)) for a scaled length v; "invalid grid size" when it is not finite or
// exceeds max_intervals.
std::size_t interval_count(double v, double floor);
// "invalid grid size" when time_points x spot_points exceeds max_stage_nodes.
void check_stage_nodes(std::size_t time_points, std::size_t spot_points);
// Value grids with a second dimension (vol-factor nodes, chain states): "invalid grid size"
// when spot_points x size2 exceeds max_grid_array_nodes, or a stage's node-steps
// (time_points x spot_points x size2) exceed max_grid_array_steps.
inline constexpr std::uint64_t max_grid_array_nodes = std::uint64_t(1) << 23;
inline constexpr std::uint64_t max_grid_array_steps = std::uint64_t(1) << 30;
void check_grid_array(std::size_t time_points, std::size_t spot_points, std::size_t size2);
// "invalid maturity" unless the maturity is finite and positive; "invalid strike" unless the
// strike is: the grids are laid out in its logarithm.
void check_maturity_and_strike(const Product& product);
// "invalid barrier levels" unless 0 < lower < upper (finite); "invalid barrier window" unless
// 0 <= window_start <= window_end.
void check_barrier_product(const Product& product);
// The checks every valuation runs on its product before any grid or path is built: maturity
// and strike, then the barriers and the window of a barrier-type product.
void check_product(const Product& product);
// check_product, then a maturity on the process's vol surface (the smile at the maturity, whose
// refusal names where the surface ends): every valuation, by either method, refuses the same
// products before it starts.
void check_product_on_market(const Product& product, const Process& process);

// A mixing-weight table of a worksheet: "invalid mixing weight table" (at the caller's line)
// unless it has a time and a weight column of finite cells, and then, saying what is wrong,
// unless it has two rows or more whose times increase: the weight is linear in time between
// its rows.
void check_mixing_weight_table(const MatrixHandle& table, const char* line);

// A leverage calibration scales the local volatility at a spot node by the square root of the
// density's mass over its variance-weighted mass there. Only a positive, finite ratio can
// scale it: a density that has gone negative or lost its values there gives none.
inline bool usable_leverage_ratio(double ratio) { return ratio > 0.0 && std::isfinite(ratio); }
// The leverage factor of one node of the band, sqrt(mass / weighted), into ratio. A node
// without mass (both sums exactly 0: the density has not reached it, or has underflowed)
// has no ratio of its own: it is marked NaN for fill_massless_ratios. False when the ratio is
// not usable: the density went negative or not finite there (a negative mass included, even
// where the weighted mass is negative too).
bool leverage_node_ratio(double mass, double weighted, double& ratio);
// Gives each node of ratio[lo..hi] that leverage_node_ratio marked as without mass the ratio
// of its neighbour, as the nodes outside the band take the band edge's: nodes below the
// first node with mass take its ratio, the others that of the node below them. False when no
// node of the band has mass.
bool fill_massless_ratios(double* ratio, std::size_t lo, std::size_t hi);
// Ends a calibration whose leverage at time t could not be calibrated, naming the time and
// what to change: "leverage calibration failed at t = ..., the density went negative or not
// finite inside the smile's range, <remedy>".
[[noreturn]] void leverage_breakdown(const char* line, double t, const char* remedy);

}  // namespace model_limits
}  // namespace Ostrel
