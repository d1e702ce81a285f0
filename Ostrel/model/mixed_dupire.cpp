#include <Ostrel/model/mixed_dupire.hpp>

#include <Ostrel/Process.hpp>
#include <Ostrel/model/limits.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Ostrel {

namespace {

// More states than a quadrature of a static factor needs; beyond it the outer Gauss-Hermite
// weights underflow to 0 while their volatility factors overflow.
constexpr int max_states = 100;

// Returns its argument, so the check can sit inside a constructor's initializer list and run
// before the table is first read.
const MatrixHandle& checked_table(const MatrixHandle& table) {
    model_limits::check_mixing_weight_table(table, "1291");
    return table;
}

// Accepts 1 to max_states and passes the count through, again for use inside an initializer.
int checked_states(int n_states) {
    if (n_states < 1 || n_states > max_states)
        throw_runtime_error("Model.hpp", "1290", "invalid number of states", num_to_string(n_states));
    return n_states;
}

// w(t): linear in time between the table's rows, flat beyond them.
std::shared_ptr<Interp1D> make_mixing_weight(const MatrixHandle& table) {
    return std::make_shared<Interp1D>(table.column(0), table.column(1), true);
}

// Checks the count itself, which the fit-only constructor relies on: it calls checked_states
// nowhere else.
GaussHermite make_states(int n_states) {
    GaussHermite states;
    normal_states(std::size_t(checked_states(n_states)), states, true);
    return states;
}

VectorHandle zeros(std::size_t n) {
    VectorHandle v = make_vector(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 0.0;
    return v;
}

// State j's spot profile.
VectorView column(const GridArray2D& V, std::size_t j) { return VectorView(V.data.data + j * V.size1, V.size1); }

}  // namespace

// The comma expression in the base initializer runs both checks before Dupire builds its grids and
// surface, then passes on n_spot. A bad table or state count therefore fails before the expensive
// work.
MixedDupire::MixedDupire(int n_spot, int n_time, double T, std::shared_ptr<Process> process,
                         const MatrixHandle& table, int n_states)
    : Dupire((checked_table(table), checked_states(n_states), n_spot), n_time, T, std::move(process)),
      vol_omega(make_vector(0)), vol_alpha(make_vector(0)), mixing_weight(make_mixing_weight(table)),
      states(make_states(n_states)), result(make_vector(0)) {
    // Needs the finished grids, so it can't join the checks above; it comes before either
    // calibration stage starts.
    model_limits::check_grid_array(time_grid.size(), spot_grid.size(), states.n);
    calibrate_stochvol();
    calibrate_leverage();
}

// The base is default-constructed here, so the two things calibrate_stochvol reads, process and
// vol_tenors, have to be set by hand before the call.
MixedDupire::MixedDupire(std::shared_ptr<Process> process_, const MatrixHandle& table, int n_states)
    : vol_omega(make_vector(0)), vol_alpha(make_vector(0)),
      mixing_weight(make_mixing_weight(checked_table(table))), states(make_states(n_states)),
      result(make_vector(0)) {
    process = std::move(process_);
    vol_tenors = process->expiries;
    calibrate_stochvol();
}

// Runs no calibration. The base receives a copy of the calibrated pointer, not a moved one,
// because the member initializers after it still read from it.
MixedDupire::MixedDupire(int n_spot, int n_time, std::shared_ptr<MixedDupire> calibrated,
                         std::shared_ptr<Product> product)
    : Dupire(n_spot, n_time, calibrated, std::move(product)), vol_omega(calibrated->vol_omega),
      vol_alpha(calibrated->vol_alpha), mixing_weight(calibrated->mixing_weight),
      states(calibrated->states), result(make_vector(0)) {}

void MixedDupire::calibrate_stochvol() {
    const std::size_t K = vol_tenors.size();
    vol_omega = make_vector(K);
    vol_alpha = make_vector(K);
    VectorHandle x = make_vector(2);
    x[0] = 0.0;
    x[1] = 0.5;
    // targets of the previous tenor
    double m0_prev = 0.0, m1_prev = 0.0;
    const std::vector<int> kinds = {1, 1};
    const VectorHandle lower = zeros(2), upper = zeros(2);

    for (std::size_t k = 0; k < K; ++k) {
        const double e = vol_tenors[k];
        const VectorHandle sabr = process->smile_at(e)->fit_3pt_sabr(delta_set);
        const double a = sabr[0];
        // a NaN nu fails the comparison and is raised too
        const double nu = sabr[1] >= 0.002 ? sabr[1] : 0.002;

        // mean and variance of the SABR integrated variance up to e
        double m0 = 0.0, m1 = 0.0;
        if (nu < 0.005) {
            m0 = a * a * e;
        } else {
            const double u = (a / nu) * (a / nu), v = nu * nu * e;
            m0 = u * (std::exp(v) - 1.0);
            m1 = (std::exp(6.0 * v) / 6.0 - std::exp(v) + 0.8333333333333334) * 0.4 * u * u - m0 * m0;
        }
        const double delta = e - (k > 0 ? vol_tenors[k - 1] : 0.0);

        // mean and variance of the integral of omega^2 exp(2 alpha Z - alpha^2) up to e, less
        // the targets; the earlier tenors enter through their targets and the cross term. The
        // residuals are relative to the mean target m0 and its square: in variance units they
        // are near 1e-7 and would meet the fit's tolerance before the moments do.
        auto residual = [&](const VectorHandle& p) {
            const double omega = p[0], alpha = p[1];
            const double c = omega * omega * std::exp(alpha * alpha) * delta;
            double S = 0.0;
            for (std::size_t i = 0; i < k; ++i) {
                const double width = vol_tenors[i] - (i > 0 ? vol_tenors[i - 1] : 0.0);
                S += vol_omega[i] * vol_omega[i] * std::exp(4.0 * alpha * vol_alpha[i] + vol_alpha[i] * vol_alpha[i]) *
                     width;
            }
            VectorHandle r = make_vector(2);
            r[0] = (m0_prev + c - m0) / m0;
            r[1] = (std::exp(4.0 * alpha * alpha) * c * c + m0_prev * m0_prev + m1_prev + 2.0 * c * S -
                    (m0_prev + c) * (m0_prev + c) - m1) /
                   (m0 * m0);
            return r;
        };

        x[0] = a;
        x = gsl_multifit_fn("lmaccel", 2, residual, x, 1e-8, kinds, lower, upper, 200);
        vol_omega[k] = x[0];
        vol_alpha[k] = x[1];
        m0_prev = m0;
        m1_prev = m1;
    }
}

void MixedDupire::calibrate_leverage() {
    const std::size_t Nx = spot_grid.size(), Nt = time_grid.size(), n = states.n;
    const double* t = time_grid.data;
    const double* z = states.nodes.data;
    const double* pi = states.weights.data;

    // one density per state, each a unit mass at today's spot
    MatrixHandle F = make_matrix(n, Nx);
    const VectorHandle start = unit_mass_at_zero(spot_grid);
    for (std::size_t j = 0; j < n; ++j)
        F.row(int(j)) = start;

    TridiagonalOperator A(spot_grid, Dirichlet, Dirichlet);
    // d/dx + d2/dx2 acting on s^2 f / 2: the forward equation in log-moneyness
    const VectorHandle G = spot_d1 + spot_d2;
    VectorHandle E = zeros(3 * Nx);
    std::vector<double> M(n);

    // mixing_ratio(i): the leverage factor at spot node i, marked NaN where no state has mass
    const auto mixing_ratio = [&](std::size_t i, double& ratio) {
        double density = 0.0, scaled = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const double f = pi[j] * F(j, i);
            density += f;
            scaled += f * M[j];
        }
        return model_limits::leverage_node_ratio(density, scaled, ratio);
    };
    const PiecewiseConstant alpha = alpha_curve();
    std::vector<double> ratio(Nx);

    for (std::size_t m = 0; m + 1 < Nt; ++m) {
        const double dt = t[m + 1] - t[m];
        const double u = t[m] + dt / 2;
        const double aw = 2.0 * alpha.value(u) * mixing_weight->value(u, 0);
        for (std::size_t j = 0; j < n; ++j)
            M[j] = std::exp(aw * z[j]);
        // fully implicit first steps smooth the initial unit mass
        const double theta = m < 3 ? 0.0 : 0.5;

        const VectorView s = local_vol.row(int(m));
        copy_expr(band_shift(G, s * s * dt / 2.0), E);

        for (std::size_t j = 0; j < n; ++j) {
            const VectorView f = F.row(int(j));
            A.set_coefficients(add_to_diagonal(E * (theta * M[j]), 1.0));
            A.apply(f, f, 0.0, 0.0);
            A.set_coefficients(add_to_diagonal(E * (-(1.0 - theta) * M[j]), 1.0));
            A.solve(f, f, 0.0, 0.0);
            if (m % 10 == 4) {
                // Crank-Nicolson lets small negative values appear in the tails: cut them and
                // restore unit mass
                double mass = 0.0;
                for (std::size_t i = 0; i < Nx; ++i)
                    mass += spot_widths[i] * f[i];
                for (std::size_t i = 0; i < Nx; ++i)
                    f[i] = f[i] < 0.0 ? 0.0 : f[i] / mass;
            }
        }

        // Outside the central band the densities are too thin for a ratio: the band's edge
        // values hold there. Inside it a node without mass takes its neighbour's ratio; a
        // density that has gone negative (or lost its values) leaves no ratio to scale by.
        auto [lo, hi] = grid_index_range(1.2e-5, t[m + 1]);
        hi = std::min<std::uint64_t>(hi, Nx - 1);
        const std::size_t first = std::min(lo, hi), last = std::max(lo, hi);
        bool usable = true;
        for (std::size_t i = first; i <= last; ++i)
            usable = mixing_ratio(i, ratio[i]) && usable;
        if (!usable || !model_limits::fill_massless_ratios(ratio.data(), first, last))
            model_limits::leverage_breakdown("1292", t[m + 1], "use a finer time grid (larger n_time)");
        const VectorView next = local_vol.row(int(m + 1));
        for (std::size_t i = 0; i < Nx; ++i)
            next[i] *= ratio[i <= lo ? lo : (i >= hi ? hi : i)];
    }
    if (Nt >= 2)
        local_vol.row(0) = local_vol.row(1);

    if (result.size() != Nx)
        result = make_vector(Nx);
    for (std::size_t i = 0; i < Nx; ++i) {
        double sum = 0.0;
        for (std::size_t j = 0; j < n; ++j)
            sum += pi[j] * F(j, i);
        result[i] = sum;
    }
}

// The surface may come from a model with other grids, so it is resampled onto this one first. The
// state is drawn once and never changes, so the columns of V are solved independently.
void MixedDupire::roll_back(GridArray2D& V) {
    if (time_grid.size() < 2)
        return;
    const std::shared_ptr<Dupire> source = local_vol_source();
    const MatrixHandle S = resample_local_vol(source->time_grid, source->spot_grid, source->local_vol);
    const VectorHandle G = spot_d1 - spot_d2;
    VectorHandle Q = zeros(G.size()), B = zeros(G.size());
    const PiecewiseConstant alpha = alpha_curve();
    const double* z = states.nodes.data;

    for_each_backward_step([&](const BackwardStep& s) {
        const VectorView sigma = S.row(int(s.E));
        Q = band_repeat(G, sigma * sigma / 2.0);
        const double aw = 2.0 * mixing_weight->value(s.tm, 0) * alpha.value(s.tm);
        for (std::size_t j = 0; j < V.size2; ++j) {
            // B is the negative of the pricing generator, discounting included. The rate drift
            // enters only when coordinate_flag is 0; in forward coordinates the grid itself
            // carries it.
            B = add_to_diagonal(Q * std::exp(aw * z[j]), s.r_d);
            if (coordinate_flag == 0)
                B -= spot_d1 * (s.r_d - s.r_f);
            theta_step(spot_operator, column(V, j), B, s.dt, s.theta);
        }
    });
}

// The variance has no spot dependence, leverage or mixing weight here. With omega = 0.1, alpha =
// 0.5 and z = 1 it is 0.01 exp(1 - 0.25), about 0.0212.
void MixedDupire::roll_back_sv(GridArray2D& V) {
    const VectorHandle G = spot_d1 - spot_d2;
    VectorHandle Q = zeros(G.size()), B = zeros(G.size());
    const PiecewiseConstant omega = omega_curve(), alpha = alpha_curve();
    const double* z = states.nodes.data;

    for_each_backward_step([&](const BackwardStep& s) {
        const double o = omega.value(s.tm), a = alpha.value(s.tm);
        Q = G * (o * o * std::exp(-a * a) / 2.0);
        for (std::size_t j = 0; j < V.size2; ++j) {
            B = add_to_diagonal(Q * std::exp(2.0 * a * z[j]), s.r_d);
            if (coordinate_flag == 0)
                B -= spot_d1 * (s.r_d - s.r_f);
            theta_step(spot_operator, column(V, j), B, s.dt, s.theta);
        }
    });
}

VectorHandle MixedDupire::weighted_states(const GridArray2D& V) const {
    VectorHandle sum = zeros(V.size1);
    for (std::size_t j = 0; j < V.size2; ++j)
        sum += column(V, j) * states.weights[j];
    return sum;
}

// Shared by both prices, which differ only in the roll-back passed in. Each call replaces result,
// so "result" shows whichever valuation ran last.
template <class RollBack>
double MixedDupire::value(RollBack&& roll_back) {
    if (!product)
        throw_runtime_error("Model.hpp", "1293", "no product to value");
    result = weighted_states(roll_back_stages_2d(states.n, roll_back));
    // F(0) is the spot, so today's spot sits at x = 0 in forward coordinates.
    return Interp1D(spot_grid, result, false, 0).value(0.0, 0);
}

double MixedDupire::pv() {
    return value([this](GridArray2D& V) { roll_back(V); });
}

double MixedDupire::pv_sv() {
    return value([this](GridArray2D& V) { roll_back_sv(V); });
}

// "pv" and "pv_sv" run a full valuation on every request, while "result" only returns what is
// stored. "mix_wgts" gives the weight interpolated at the vol tenors, not the rows of the input
// table.
MatrixHandle MixedDupire::output(const std::string& code, int dimension, double position) {
    if (code == "pv")
        return scalar_matrix(pv());
    if (code == "pv_sv")
        return scalar_matrix(pv_sv());
    if (code == "result")
        return column_matrix(result);
    if (code == "vol_tenor")
        return column_matrix(vol_tenors);
    if (code == "vol_omega")
        return column_matrix(vol_omega);
    if (code == "vol_alpha")
        return column_matrix(vol_alpha);
    if (code == "mix_wgts")
        return column_matrix(mixing_weight->value(vol_tenors, 0));
    return Dupire::output(code, dimension, position);
}

}  // namespace Ostrel
