/*
 * Refuses input and grid sizes that the models cannot work with, and supplies the numeric helpers
 * of the leverage calibration. Size checks multiply in double, so a huge product is compared with
 * its limit instead of wrapping round in an integer. Many tests are written as a negated condition
 * because a NaN then fails them. leverage_node_ratio marks nodes without mass as NaN and
 * fill_massless_ratios overwrites those marks from neighbouring nodes, so the filling has to come
 * second.
 */
#include <Ostrel/model/limits.hpp>

#include <Ostrel/Process.hpp>
#include <Ostrel/Product.hpp>
#include <Ostrel/Utility.hpp>

#include <cmath>
#include <limits>

namespace Ostrel::model_limits {

namespace {
[[noreturn]] void invalid_grid_size() { throw_runtime_error("Model.hpp", "160", "invalid grid size"); }
}  // namespace

// Column 0 holds the times, column 1 the weights; further columns are not looked at. The
// finiteness pass comes first, so the order test below compares real numbers only.
void check_mixing_weight_table(const MatrixHandle& table, const char* line) {
    if (!table.matrix || table.size2() < 2)
        throw_runtime_error("Model.hpp", line, "invalid mixing weight table");
    const std::size_t rows = table.size1();
    for (std::size_t i = 0; i < rows; ++i)
        if (!std::isfinite(table(i, 0)) || !std::isfinite(table(i, 1)))
            throw_runtime_error("Model.hpp", line, "invalid mixing weight table");
    if (rows < 2)
        throw_runtime_error("Model.hpp", line, "invalid mixing weight table",
                            "the weight is linear in time between two rows or more");
    // Strictly increasing: times 0, 1, 1 fail at i = 2, since a zero-length interval has no slope.
    for (std::size_t i = 1; i < rows; ++i)
        if (!(table(i, 0) > table(i - 1, 0)))
            throw_runtime_error("Model.hpp", line, "invalid mixing weight table",
                                "times must increase from row to row", num_to_string(table(i, 0)));
}

// The sign is tested before the cast, because -1 as an unsigned number would be huge.
std::uint64_t checked_count(int n) {
    if (n < 1 || std::uint64_t(n) > max_intervals)
        invalid_grid_size();
    return std::uint64_t(n);
}

// The larger of v and floor, cut to an integer: v = 7.9 with floor 2 gives 7. A NaN v loses the
// comparison and yields floor; an infinite v is refused.
std::size_t interval_count(double v, double floor) {
    const double count = v > floor ? v : floor;
    if (!(count <= double(max_intervals)))
        invalid_grid_size();
    return std::size_t(count);
}

void check_stage_nodes(std::size_t time_points, std::size_t spot_points) {
    if (double(time_points) * double(spot_points) > double(max_stage_nodes))
        invalid_grid_size();
}

void check_grid_array(std::size_t time_points, std::size_t spot_points, std::size_t size2) {
    const double nodes = double(spot_points) * double(size2);
    const auto count = [](double v) { return num_to_string(static_cast<std::uint64_t>(v)); };
    if (nodes > double(max_grid_array_nodes))
        throw_runtime_error("Model.hpp", "161", "invalid grid size",
                            count(double(spot_points)) + " spot points x " + count(double(size2)) +
                                " states or factor points make " + count(nodes) + " nodes, above the limit of " +
                                count(double(max_grid_array_nodes)),
                            "use a smaller n_spot or fewer states");
    // Bounds the work, not the storage: 200 spot points x 50 states are 10000 nodes, and 100 time
    // points make that 1000000 node steps.
    if (nodes * double(time_points) > double(max_grid_array_steps))
        throw_runtime_error("Model.hpp", "161", "invalid grid size",
                            count(nodes) + " nodes x " + count(double(time_points)) + " time points make " +
                                count(nodes * double(time_points)) + " node steps, above the limit of " +
                                count(double(max_grid_array_steps)),
                            "use a smaller n_spot or n_time");
}

void check_maturity_and_strike(const Product& product) {
    if (!(std::isfinite(product.maturity) && product.maturity > 0.0))
        throw_runtime_error("Model.hpp", "165", "invalid maturity");
    if (!(std::isfinite(product.strike) && product.strike > 0.0))
        throw_runtime_error("Model.hpp", "180", "invalid strike");
}

void check_barrier_product(const Product& product) {
    const double L = product.lower_barrier, U = product.upper_barrier;
    if (!(std::isfinite(L) && std::isfinite(U) && L > 0.0 && L < U))
        throw_runtime_error("Model.hpp", "170", "invalid barrier levels");
    if (!(std::isfinite(product.window_start) && product.window_start >= 0.0 &&
          product.window_start <= product.window_end))
        throw_runtime_error("Model.hpp", "175", "invalid barrier window");
}

void check_product(const Product& product) {
    check_maturity_and_strike(product);
    // Barrier fields are read for barrier products only, so other products may leave them unset.
    if (product.is_barrier())
        check_barrier_product(product);
}

// ratio becomes sqrt(mass / weighted), so 4 and 1 give 2. It is written even when the result is
// false.
bool leverage_node_ratio(double mass, double weighted, double& ratio) {
    if (mass == 0.0 && weighted == 0.0) {
        ratio = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    const double r = mass / weighted;
    ratio = std::sqrt(r);
    // both sums negative give a positive ratio of a density that went negative
    return mass >= 0.0 && usable_leverage_ratio(r);
}

// Works on lo to hi inclusive: NaN, 2, NaN, 3 becomes 2, 2, 2, 3. With no usable node it returns
// false and changes nothing.
bool fill_massless_ratios(double* ratio, std::size_t lo, std::size_t hi) {
    std::size_t first = lo;
    while (first <= hi && std::isnan(ratio[first]))
        ++first;
    if (first > hi)
        return false;
    for (std::size_t i = lo; i < first; ++i)
        ratio[i] = ratio[first];
    // Going upwards lets one value carry across a whole run of NaN.
    for (std::size_t i = first + 1; i <= hi; ++i)
        if (std::isnan(ratio[i]))
            ratio[i] = ratio[i - 1];
    return true;
}

void check_product_on_market(const Product& product, const Process& process) {
    check_product(product);
    // The returned smile is dropped; the call matters only for the error it may raise, and it sees
    // a maturity already known to be finite and positive.
    process.smile_at(product.maturity);
}

void leverage_breakdown(const char* line, double t, const char* remedy) {
    throw_runtime_error("Model.hpp", line, "leverage calibration failed at t = " + num_to_string(t),
                        "the density went negative or not finite inside the smile's range", remedy);
}

}  // namespace Ostrel::model_limits
