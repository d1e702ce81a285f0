/*
 * Builds the state shared by the models: sizes, process, product and grid vectors. A calibration
 * model makes its own call product and lays its grids at once, while a valuation model takes the
 * process from a calibrated one and starts with empty grids. The remaining methods read the grids
 * last laid out, so a stage must be set up before they are used.
 */
#include <Ostrel/model/model.hpp>

#include <Ostrel/Process.hpp>
#include <Ostrel/model/limits.hpp>

#include <algorithm>
#include <cmath>

namespace Ostrel {

namespace {
// OUDupire::calibrate_stochvol passes these three values to the SABR smile fit at each tenor.
VectorHandle default_delta_set() {
    VectorHandle d = make_vector(3);
    d[0] = -0.15;
    d[1] = 0.5;
    d[2] = 0.15;
    return d;
}
}  // namespace

IModel::IModel()
    : previous_spot_grid(make_vector(0)), delta_set(default_delta_set()), vol_tenors(make_vector(0)),
      time_grid(make_vector(0)), spot_grid(make_vector(0)), spot_widths(make_vector(0)),
      spot_d1(make_vector(0)), spot_d2(make_vector(0)) {}

IModel::IModel(int n_spot_, int n_time_, double T, std::shared_ptr<Process> process_) : IModel() {
    n_spot = model_limits::checked_count(n_spot_);
    n_time = model_limits::checked_count(n_time_);
    process = std::move(process_);
    // The parameter was moved from above, so the process is read through the member from here on.
    vol_tenors = process->expiries;
    product = make_product("C", process->spot, T, 0.0, 0.0, 0.0, 0.0);
    setup_stage(CalibrationStage);
}

IModel::IModel(int n_spot_, int n_time_, std::shared_ptr<IModel> calibrated,
               std::shared_ptr<Product> product_)
    : IModel() {
    n_spot = model_limits::checked_count(n_spot_);
    n_time = model_limits::checked_count(n_time_);
    process = calibrated->process;
    vol_tenors = process->expiries;
    // Moving the pointer empties the parameter, so its process has to be copied first.
    calibrated_model = std::move(calibrated);
    product = std::move(product_);
    // A product that no stage can lay out is refused before the model exists.
    model_limits::check_product_on_market(*product, *process);
}

MatrixHandle IModel::output(const std::string& code, int, double) {
    if (code == "spot_grid")
        return column_matrix(spot_grid);
    if (code == "time_grid")
        return column_matrix(time_grid);
    throw_runtime_error("Model.hpp", "332", "invalid data code");
}

double IModel::log_moneyness(const double& level, double t) const {
    return std::log(level / process->forward(t));
}

std::pair<std::uint64_t, std::uint64_t> IModel::grid_index_range(double q, double t) const {
    const auto smile = process->smile_at(t);
    const double F = process->forward(t);
    const double a = std::log(smile->strike_at_probability(q) / F);
    const double b = std::log(smile->strike_at_probability(1.0 - q) / F);
    const double* begin = spot_grid.data;
    const double* end = begin + spot_grid.size();
    const std::uint64_t n = spot_grid.size();
    // Nodes equal to a or b are excluded: for nodes -0.2, -0.1, 0, 0.1, 0.2 with a = -0.1 and b =
    // 0.15 the result is {2, 3}.
    const std::uint64_t first = std::min<std::uint64_t>(std::upper_bound(begin, end, a) - begin, n - 1);
    // With no node below b the subtraction wraps to the largest uint64, so callers must check last
    // against the grid size and first, as OUDupire::leverage_bands does.
    const std::uint64_t last = std::uint64_t(std::lower_bound(begin, end, b) - begin) - 1;
    return {first, last};
}

MatrixHandle GridArray2D::to_matrix() const {
    MatrixHandle m = make_matrix(size1, size2);
    // Converts column-contiguous storage to rows of stride tda: with size1 = 3, element (1, 2)
    // comes from data[7].
    for (std::size_t i = 0; i < size1; ++i)
        for (std::size_t j = 0; j < size2; ++j)
            m.matrix->data[i * m.matrix->tda + j] = data[i + j * size1];
    return m;
}

}  // namespace Ostrel
