#include <Ostrel/model/dupire.hpp>

#include <Ostrel/Process.hpp>

#include <optional>

namespace Ostrel {

namespace {
// Half-width of the central differences that turn the log-discount curves into rates.
constexpr double rate_bump = 0.0001220703125;  // 2^-13
}  // namespace

Dupire::Dupire(int n_spot, int n_time, double T, std::shared_ptr<Process> process)
    : IModel(n_spot, n_time, T, std::move(process)),
      local_vol(this->process->local_vol(time_grid, spot_grid)) {}

Dupire::Dupire(int n_spot, int n_time, std::shared_ptr<IModel> calibrated,
               std::shared_ptr<Product> product)
    : IModel(n_spot, n_time, std::move(calibrated), std::move(product)),
      local_vol(make_matrix(0, 0)) {}

Dupire::Dupire() : local_vol(make_matrix(0, 0)) {}

MatrixHandle Dupire::output(const std::string& code, int dimension, double position) {
    if (code == "pv")
        return scalar_matrix(pv());
    if (code == "localvol")
        return local_vol;
    return IModel::output(code, dimension, position);
}

double Dupire::pv() {
    VectorHandle V = make_vector(0);
    if (product->is_barrier()) {
        setup_stage(AfterWindowStage);
        V = payoff_on_spot_grid();
        roll_back(V);
        setup_stage(WindowStage);
        V = forward_to_spot_1d(V);
        roll_back(V);
        setup_stage(BeforeWindowStage);
        V = spot_to_forward_1d(V);
        roll_back(V);
    } else {
        if (calibrated_model)
            setup_stage(ValuationStage);
        V = payoff_on_spot_grid();
        roll_back(V);
    }
    // F(0) is the spot, so today's spot sits at x = 0 in forward coordinates.
    return Interp1D(spot_grid, V, false, 0).value(0.0, 0);
}

std::shared_ptr<Dupire> Dupire::local_vol_source() {
    // A valuation model made from another valuation model holds no surface either: follow the
    // chain to the calibration model.
    std::shared_ptr<IModel> source = shared_from_this();
    while (source->calibrated_model)
        source = source->calibrated_model;
    std::shared_ptr<Dupire> dupire = std::dynamic_pointer_cast<Dupire>(source);
    if (!dupire || dupire->local_vol.size1() != dupire->time_grid.size() ||
        dupire->local_vol.size2() != dupire->spot_grid.size())
        throw_runtime_error("Model.hpp", "880", "inconsistent calibrated model");
    return dupire;
}

void Dupire::theta_step(VectorHandle& V, const VectorHandle& B, double dt, double theta) {
    theta_step(spot_operator, V, B, dt, theta);
}

Dupire::BackwardStep Dupire::backward_step(std::size_t E) const {
    const double* t = time_grid.data;
    const double dt = t[E] - t[E - 1];
    const double tm = t[E] - dt / 2;
    const double r_d = curve_derivative(process->domestic_curve, tm, rate_bump);
    const double r_f = coordinate_flag == 0 ? curve_derivative(process->foreign_curve, tm, rate_bump) : 0.0;
    const std::size_t N = time_grid.size();
    // The two steps where every roll-back starts (next to the maturity or to a hand-over) are
    // fully implicit, which damps the payoff's kink or jump; the rest Crank-Nicolson.
    return {E, dt, tm, r_d, r_f, N - E >= 3 ? 0.5 : 0.0};
}

void Dupire::roll_back(VectorHandle& V) {
    if (time_grid.size() < 2)
        return;
    const std::shared_ptr<Dupire> source = local_vol_source();
    // The local volatility on the current grids, row E - 1 read at step E. In forward
    // coordinates each row is read from the calibrated surface when its step comes: the values
    // of resample_local_vol without building its matrix (on the calibration grids themselves,
    // the calibrated rows). Spot coordinates take resample_local_vol's matrix.
    const VectorHandle &T0 = source->time_grid, &X0 = source->spot_grid;
    const MatrixHandle& LV0 = source->local_vol;
    const bool forward = coordinate_flag == 1;
    const bool own_grids = forward && T0.vector == time_grid.vector && X0.vector == spot_grid.vector;
    const MatrixHandle LV = forward ? make_matrix(0, 0) : resample_local_vol(T0, X0, LV0);
    std::optional<Interp2D> surface;
    std::optional<Interp2D::RowReader> rows;
    if (forward && !own_grids) {
        surface.emplace(T0, X0, LV0, true, 0);
        rows.emplace(*surface, spot_grid);
    }
    const std::size_t n = spot_grid.size();
    const VectorHandle row = make_vector(n);
    const auto sigma_row = [&](std::size_t r) {
        if (rows) {
            rows->read(time_grid[r], row.data);
            return VectorView(row.data, n);
        }
        return own_grids ? LV0.row(int(r)) : LV.row(int(r));
    };
    // d/dx - d2/dx2 in band layout: scaled row by row with sigma^2 / 2 and shifted by r_d it
    // is the negated pricing operator in forward coordinates.
    const VectorHandle D = spot_d1 - spot_d2;
    VectorHandle B = make_vector(D.size());

    for_each_backward_step([&](const BackwardStep& s) {
        const VectorView sigma = sigma_row(s.E - 1);
        copy_expr(add_to_diagonal(band_repeat(D, sigma * sigma / 2.0), s.r_d), B);
        // spot coordinates carry the drift of ln S
        if (coordinate_flag == 0)
            B -= spot_d1 * (s.r_d - s.r_f);
        theta_step(V, B, s.dt, s.theta);
    });
}

}  // namespace Ostrel
