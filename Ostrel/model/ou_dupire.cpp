#include <Ostrel/model/ou_dupire.hpp>

#include <Ostrel/Process.hpp>
#include <Ostrel/model/limits.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Ostrel {

namespace {

// Probability in each tail of the band inside which the leverage is calibrated node by node.
constexpr double band_probability = 1.2e-5;

// Leaves the entries before k, fitted for earlier tenors, untouched and extends x flat to the last
// tenor.
void fill_from(VectorHandle& v, std::size_t k, double x) {
    for (std::size_t i = k; i < v.size(); ++i)
        v[i] = x;
}

std::shared_ptr<Interp1D> mixing_weight_curve(const MatrixHandle& table) {
    model_limits::check_mixing_weight_table(table, "1492");
    return std::make_shared<Interp1D>(table.column(0), table.column(1), true);
}

void check_factor_parameters(double s0, double kappa, double sigma) {
    if (!std::isfinite(s0) || !std::isfinite(kappa) || !std::isfinite(sigma))
        throw_runtime_error("Model.hpp", "1491", "invalid vol factor parameters");
}

}  // namespace

// The part shared by the calibrating constructors: it checks the inputs but fits nothing. The sign
// of kappa is dropped, so the factor never moves away from its mean.
OUDupire::OUDupire(Unfitted, int n_spot, int n_time, double T, std::shared_ptr<Process> process,
                   const MatrixHandle& mixing_weights, double s0_, double kappa_, double sigma_)
    : Dupire(n_spot, n_time, T, std::move(process)),
      vol_grid(make_vector(0)), vol_widths(make_vector(0)), vol_d1(make_vector(0)), vol_d2(make_vector(0)),
      vol_rho(make_vector(0)), s0(s0_), kappa(std::fabs(kappa_)), sigma(sigma_),
      vol_omega(make_vector(0)), vol_alpha(make_vector(0)) {
    check_factor_parameters(s0_, kappa_, sigma_);
    // Called for its check alone: a factor with no usable variance is refused before the costly
    // fit starts.
    factor_half_width();
    mixing_weight = mixing_weight_curve(mixing_weights);
}

// A rho strictly between -1 and 1 is used as given at every tenor; other values ask for a fitted
// correlation. The leverage pass needs both the fitted alpha and the factor grid, so it comes
// last, after the array size has been checked.
OUDupire::OUDupire(int n_spot, int n_time, double T, std::shared_ptr<Process> process,
                   const MatrixHandle& mixing_weights, double s0_, double kappa_, double sigma_, double rho)
    : OUDupire(Unfitted{}, n_spot, n_time, T, std::move(process), mixing_weights, s0_, kappa_, sigma_) {
    calibrate_stochvol(rho);
    setup_vol_factor_grid();
    model_limits::check_grid_array(time_grid.size(), spot_grid.size(), vol_grid.size());
    calibrate_leverage();
}

// Fits omega and alpha with zero correlation and stops there: the factor grid stays empty and no
// leverage pass runs.
OUDupire::OUDupire(int n_spot, int n_time, double T, std::shared_ptr<Process> process,
                   const MatrixHandle& mixing_weights, double s0_, double kappa_, double sigma_)
    : OUDupire(Unfitted{}, n_spot, n_time, T, std::move(process), mixing_weights, s0_, kappa_, sigma_) {
    calibrate_stochvol(0.0);
}

// The base receives a copy of the pointer, not a moved one, because the initialisers after it
// still read calibrated.
OUDupire::OUDupire(int n_spot, int n_time, std::shared_ptr<OUDupire> calibrated,
                   std::shared_ptr<Product> product)
    : Dupire(n_spot, n_time, calibrated, std::move(product)),
      vol_grid(make_vector(0)), vol_widths(make_vector(0)), vol_d1(make_vector(0)), vol_d2(make_vector(0)),
      vol_rho(calibrated->vol_rho), s0(calibrated->s0), kappa(calibrated->kappa), sigma(calibrated->sigma),
      vol_omega(calibrated->vol_omega), vol_alpha(calibrated->vol_alpha),
      mixing_weight(calibrated->mixing_weight) {
    setup_vol_factor_grid();
}

VectorHandle OUDupire::zeros(std::size_t n) {
    VectorHandle v = make_vector(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 0.0;
    return v;
}

// The exact variance of the factor at t, starting from s0^2. With s0 = 0, sigma = 1 and kappa =
// 0.5 the stationary variance is 1 and the value at t = 1 is 1 - exp(-1) = 0.632. Below kappa_min
// the limit without mean reversion replaces the formula, which divides by kappa.
double OUDupire::ou_variance(double t) const {
    if (kappa < kappa_min)
        return sigma * sigma * t + s0 * s0;
    const double stationary = sigma * sigma / (2.0 * kappa);
    return std::exp(-2.0 * kappa * t) * (s0 * s0 - stationary) + stationary;
}

VectorHandle OUDupire::ou_variance(const VectorHandle& ts) const {
    return vector_map(ts, [this](double t) { return ou_variance(t); });
}

// Works through the tenors in order. At tenor k two parameters are chosen so that the integrated
// variance over [0, T] has the mean and standard deviation implied by the SABR fit of that smile;
// earlier tenors keep their values, so the order of the loop matters.
void OUDupire::calibrate_stochvol(double rho) {
    const std::size_t K = vol_tenors.size();
    vol_omega = zeros(K);
    vol_alpha = zeros(K);
    vol_rho = zeros(K);
    VectorHandle start = make_vector(2);
    start[0] = 0.1;
    start[1] = 0.5;
    const VectorHandle lower = zeros(2), upper = zeros(2);

    for (std::size_t k = 0; k < K; ++k) {
        const double T = vol_tenors[k];
        const VectorHandle sabr = process->smile_at(T)->fit_3pt_sabr(delta_set);
        const double a = sabr[0], r = sabr[2];
        const double nu = sabr[1] >= 0.002 ? sabr[1] : 0.002;

        // Mean and variance of the SABR integrated variance over [0, T].
        double m0 = a * a * T, m1 = 0.0;
        // These closed forms divide by powers of nu, so a small nu takes the limit a^2 T with no
        // variance. For a = 0.1, nu = 0.5 and T = 1: f = 0.04, g = 0.25, m0 = 0.01136 and m1 =
        // 0.0000605, a deviation of 0.0078. The constant 5/6 makes the bracket vanish at g = 0.
        if (nu >= 0.005) {
            const double f = (a / nu) * (a / nu), g = nu * nu * T;
            m0 = f * (std::exp(g) - 1.0);
            m1 = 0.4 * f * f * (std::exp(6.0 * g) / 6.0 - std::exp(g) + 0.8333333333333334) - m0 * m0;
        }
        // The variance loses digits to cancellation when nu^2 T is small.
        const double target_deviation = std::sqrt(std::max(m1, 0.0));

        // Steps of at most 0.01, but no fewer than ten: T = 0.255 gives 26 steps, T = 0.03 gives
        // 10. The double sum below costs n^2 per evaluation.
        const std::size_t n = std::max<std::size_t>(std::size_t(std::ceil(T / 0.01)), 10);
        const VectorHandle t = uniform_grid(0.0, T, n);
        const VectorHandle dt = diff(t, 1);
        // Trapezoid weights: the integrals below are sums of node values times these.
        VectorHandle weight = zeros(n + 1);
        for (std::size_t i = 0; i < n; ++i) {
            weight[i] += 0.5 * dt[i];
            weight[i + 1] += 0.5 * dt[i];
        }
        const VectorHandle v = ou_variance(t);
        // Looked up once per tenor, outside the residual function, since a node's tenor does not
        // depend on the trial values.
        std::vector<std::size_t> tenor(n + 1);
        for (std::size_t i = 0; i <= n; ++i)
            tenor[i] = K == 1 ? 0 : grid_index(t[i], vol_tenors);
        // e^(-kappa (t_i - t_j)) on the uniform grid depends on i - j only.
        VectorHandle decay = make_vector(n + 1);
        for (std::size_t d = 0; d <= n; ++d)
            decay[d] = std::exp(-kappa * (t[d] - t[0]));
        VectorHandle e = make_vector(n + 1), alpha_t = make_vector(n + 1);

        // Mean and standard deviation of the integrated variance of the stochastic-vol part,
        // whose instantaneous variance omega^2 exp(2 alpha Y - alpha^2 v) has the mean
        // e = omega^2 exp(alpha^2 v) and the covariance e_i e_j (exp(4 alpha_i alpha_j
        // cov(Y_i, Y_j)) - 1), less the targets.
        auto ou_moment_residuals = [&, k](const VectorHandle& x) {
            // Trial values go straight into the member vectors, because the loop below reads all
            // tenors up to T from them.
            fill_from(vol_omega, k, x[0]);
            fill_from(vol_alpha, k, x[1]);
            for (std::size_t i = 0; i <= n; ++i) {
                const double omega = vol_omega[tenor[i]], alpha = vol_alpha[tenor[i]];
                e[i] = omega * omega * std::exp(alpha * alpha * v[i]);
                alpha_t[i] = alpha;
            }
            double M = 0.0;
            for (std::size_t i = 0; i < n; ++i)
                M += 0.5 * (e[i] + e[i + 1]) * dt[i];
            // The second moment, symmetric in (i, j), summed over j <= i.
            double S = 0.0;
            for (std::size_t i = 0; i <= n; ++i) {
                const double ai = 4.0 * alpha_t[i];
                // The diagonal term enters at half weight because the whole sum is doubled below.
                // Off the diagonal j is the earlier node, so the covariance is its variance v[j]
                // times the decay over the lag i - j.
                double s = 0.5 * weight[i] * e[i] * std::exp(ai * alpha_t[i] * v[i]);
                for (std::size_t j = 0; j < i; ++j)
                    s += weight[j] * e[j] * std::exp(ai * alpha_t[j] * decay[i - j] * v[j]);
                S += 2.0 * weight[i] * e[i] * s;
            }
            VectorHandle residuals = make_vector(2);
            residuals[0] = M - m0;
            // Rounding can push S - M^2 slightly below zero; the floor keeps the square root from
            // giving NaN to the solver.
            residuals[1] = std::sqrt(std::max(S - M * M, 0.0)) - target_deviation;
            return residuals;
        };
        const VectorHandle fit = gsl_multifit_fn("lmaccel", 2, ou_moment_residuals, start, 1e-10, {1, 1},
                                                 lower, upper, 200);
        // The solver's last trial need not be its answer, so the fitted values are written again
        // before later tenors build on them.
        fill_from(vol_omega, k, fit[0]);
        fill_from(vol_alpha, k, fit[1]);
        // The next tenor starts from this solution.
        start = fit;

        if (std::fabs(rho) < 1.0) {
            fill_from(vol_rho, k, rho);
            continue;
        }
        // The time integral of rho(t) over [0, T] matches T times the SABR correlation.
        const double target = T * r;
        // Only the entries from k on move; the earlier part of the integral is fixed. With T = 2
        // and r = -0.4 the target is -0.8, so if the first year contributed -0.3 the second must
        // average about -0.5.
        auto ou_rho_objective = [&, k](double x) {
            fill_from(vol_rho, k, x);
            double integral = 0.0;
            for (std::size_t i = 0; i < n; ++i)
                integral += 0.5 * (vol_rho[tenor[i]] + vol_rho[tenor[i + 1]]) * dt[i];
            return integral - target;
        };
        fill_from(vol_rho, k, gsl_uniroot_fn("brent", ou_rho_objective, -0.999, 0.999, 1e-10, 100));
    }
}

double OUDupire::factor_half_width() const {
    const double T = product->maturity;
    // The variance is monotone in time: its largest value over [0, T] is at one of the ends,
    // so that the grid also holds the factor's spread today when it exceeds the horizon's.
    double A = 5.0 * std::sqrt(std::max(ou_variance(T), ou_variance(0.0)));
    if (calibrated_model)
        A = std::min(3.5 * std::sqrt(sigma * sigma * T + s0 * s0), A);
    // A factor without variance has no grid to live on.
    if (!(A > 1e-12 && A < 1e100))
        throw_runtime_error("Model.hpp", "1493", "invalid vol factor variance");
    return A;
}

void OUDupire::setup_vol_factor_grid() {
    const double A = factor_half_width();
    // The spot points of a full-range grid, which a valuation model lays out only when it
    // values: the factor resolution follows the spot resolution in both roles.
    std::size_t m = std::size_t(0.65 * double(n_spot + 1));
    // The count is rounded up to an even number and then raised to at least 10: n_spot = 100 gives
    // 65, then 66; n_spot = 10 gives 7, then 8, then 10.
    if (m % 2 == 1)
        ++m;
    m = std::max<std::size_t>(m, 10);
    vol_grid = sinh_grid(-A, A, m, 0.12, 0.0, make_vector(0), make_vector(0));
    vol_d1 = fd_derivative_bands(vol_grid, 1);
    vol_d2 = fd_derivative_bands(vol_grid, 2);
    vol_widths = cell_widths(vol_grid);
}

// Entry s holds the band at the end of step s, time s + 1, where the ratio is applied. Testing hi
// against p also catches the wrapped index that grid_index_range returns when no node lies below
// the band.
std::vector<OUDupire::BandNodes> OUDupire::leverage_bands() const {
    const std::size_t N = time_grid.size(), p = spot_grid.size();
    std::vector<BandNodes> bands(N > 1 ? N - 1 : 0);
    for (std::size_t s = 0; s + 1 < N; ++s) {
        const auto range = grid_index_range(band_probability, time_grid[s + 1]);
        std::size_t lo = std::size_t(range.first), hi = std::size_t(range.second);
        // With no node strictly inside the band (a coarse grid, or no node below its upper
        // edge) the band shrinks to its first node.
        if (hi >= p || hi < lo)
            hi = lo;
        bands[s] = {lo, hi};
    }
    return bands;
}

// Outside the band the density is too thin to give a ratio, so nodes there take the ratio of the
// nearest band end: with band 3 to 7, node 1 uses ratio[3] and node 9 uses ratio[7].
void OUDupire::scale_leverage_row(const VectorView& row, const VectorHandle& ratio, BandNodes band) {
    for (std::size_t k = 0; k < row.size(); ++k)
        row[k] *= ratio[std::clamp(k, band.lo, band.hi)];
}

// Overwrites W with the x operator applied to the columns of A, then applies the y operator to W's
// rows in place. A is unchanged, so callers add W to it themselves.
void OUDupire::apply_cross_term(const TridiagonalOperator& dx, const TridiagonalOperator& dy,
                                const GridArray2D& A, const GridArray2D& W) {
    for (std::size_t j = 0; j < A.size2; ++j)
        dx.apply(column_of(A, j), column_of(W, j), 0.0, 0.0);
    for (std::size_t i = 0; i < A.size1; ++i)
        dy.apply(row_of(W, i), row_of(W, i), 0.0, 0.0);
}

bool OUDupire::leverage_ratio(const GridArray2D& P, const VectorHandle& w, const VectorHandle& f,
                              BandNodes band, VectorHandle& ratio) {
    bool usable = true;
    for (std::size_t i = band.lo; i <= band.hi; ++i) {
        const VectorView Pi = row_of(P, i);
        double mass = 0.0, weighted = 0.0;
        for (std::size_t j = 0; j < Pi.size(); ++j) {
            mass += w[j] * Pi[j];
            weighted += w[j] * f[j] * Pi[j];
        }
        usable = model_limits::leverage_node_ratio(mass, weighted, ratio[i]) && usable;
    }
    return usable && model_limits::fill_massless_ratios(ratio.data, band.lo, band.hi);
}

void OUDupire::calibrate_leverage() {
    const std::size_t N = time_grid.size(), p = spot_grid.size(), q = vol_grid.size();
    const double* t = time_grid.data;
    const MatrixHandle& Lambda = local_vol;
    const PiecewiseConstant alpha = alpha_curve(), rho = rho_curve();
    const std::vector<BandNodes> bands = leverage_bands();

    GridArray2D P{make_vector(p * q), p, q};
    GridArray2D W{make_vector(p * q), p, q};
    {
        const VectorHandle px = unit_mass_at_zero(spot_grid);
        const VectorHandle py = initial_density(vol_grid, 0.0, std::sqrt(ou_variance(0.0)));
        for (std::size_t j = 0; j < q; ++j)
            column_of(P, j) = px * py[j];
    }
    const VectorHandle B = spot_d1 + spot_d2;
    // The factor's forward operator: the derivatives act on kappa y P.
    const VectorHandle G = vol_d2 * (0.5 * sigma * sigma) + band_shift(vol_d1, vol_grid) * kappa;
    TridiagonalOperator mixed_x(spot_grid, SecondDerivative, SecondDerivative);
    TridiagonalOperator mixed_y(vol_grid, SecondDerivative, SecondDerivative);
    TridiagonalOperator spot(spot_grid, Dirichlet, Dirichlet);
    // The density vanishes at the ends of the factor grid. A Neumann end would let the
    // mean-reverting drift feed mass in at rate kappa: the factor's tails would grow like
    // e^(kappa t) and, over a few years at a fast mean reversion, spread a floor over the grid.
    TridiagonalOperator factor(vol_grid, Dirichlet, Dirichlet);
    VectorHandle l = make_vector(q), l2 = make_vector(q), H = make_vector(3 * p), ratio = make_vector(p);

    for (std::size_t s = 0; s + 1 < N; ++s) {
        const double dt = t[s + 1] - t[s], tm = t[s] + dt / 2;
        l = exp(vol_grid * (alpha.value(tm) * mixing_weight->value(tm, 0)));
        l2 = l * l;
        const VectorView L = Lambda.row(int(s));
        const double rho_t = rho.value(tm);

        // Explicit mixed term rho sigma d/dy(l d/dx(L P)).
        if (std::fabs(rho_t) > rho_min) {
            mixed_x.set_coefficients(band_shift(spot_d1, L) * (rho_t * sigma * dt));
            mixed_y.set_coefficients(band_shift(vol_d1, l));
            apply_cross_term(mixed_x, mixed_y, P, W);
            P.data += W.data;
        }
        // Implicit spot step of (d2/dx2 + d/dx)(L^2 l_j^2 P) / 2 for each factor node.
        copy_expr(band_shift(B, L * L) * (-dt / 2), H);
        for (std::size_t j = 0; j < q; ++j) {
            spot.set_coefficients(add_to_diagonal(H * l2[j], 1.0));
            spot.solve(column_of(P, j), column_of(P, j), 0.0, 0.0);
        }
        // Implicit factor step for each spot node.
        factor.set_coefficients(add_to_diagonal(G * (-dt), 1.0));
        for (std::size_t i = 0; i < p; ++i)
            factor.solve(row_of(P, i), row_of(P, i), 0.0, 0.0);

        if (s % 10 == 4) {
            double mass = 0.0;
            for (std::size_t j = 0; j < q; ++j)
                mass += vol_widths[j] * dot(spot_widths, column_of(P, j));
            for (std::size_t i = 0; i < p * q; ++i)
                P.data[i] = P.data[i] < 0.0 ? 0.0 : P.data[i] / mass;
        }

        // L(t, x) = sigma_loc(t, x) / sqrt(E[l^2 | x]) on row s + 1.
        if (!leverage_ratio(P, vol_widths, l2, bands[s], ratio))
            model_limits::leverage_breakdown(
                "1494", t[s + 1], "use a finer time grid (larger n_time), a smaller correlation or a smaller vol of vol");
        scale_leverage_row(Lambda.row(int(s + 1)), ratio, bands[s]);
    }
    if (N > 1)
        Lambda.row(0) = Lambda.row(1);
    result = P.to_matrix();
}

// Rolls V back in place over the current stage's time grid, leaving it unchanged if there is no
// step. The template flag picks the volatility: the leveraged surface times exp(w alpha y), or the
// fitted stochastic volatility alone with neither surface nor mixing weight.
template <bool StochVolOnly>
void OUDupire::roll_back_2d(GridArray2D& V) {
    const std::size_t p = spot_grid.size(), q = vol_grid.size();
    if (time_grid.size() < 2)
        return;
    const PiecewiseConstant omega = omega_curve(), alpha = alpha_curve(), rho = rho_curve();
    MatrixHandle Lambda;
    if constexpr (!StochVolOnly) {
        const std::shared_ptr<Dupire> source = local_vol_source();
        // Repeated on every call, since the stages differ in grids and coordinates. The source
        // surface keeps its own grid.
        Lambda = resample_local_vol(source->time_grid, source->spot_grid, source->local_vol);
    }

    TridiagonalOperator mixed_x(spot_grid, Neumann, Neumann);
    TridiagonalOperator mixed_y(vol_grid, SecondDerivative, SecondDerivative);
    TridiagonalOperator factor(vol_grid, Neumann, Neumann);
    // Here the coefficients stand outside the derivatives, so the first derivative has the
    // opposite sign to the B of the forward sweep.
    const VectorHandle Bp = spot_d1 - spot_d2;
    // The negative of the factor's generator, so that 1 + dt Hy is the matrix of the implicit
    // step.
    const VectorHandle Hy = band_repeat(vol_d1, vol_grid) * kappa - vol_d2 * (0.5 * sigma * sigma);
    const VectorHandle Z = zeros(3 * p);
    GridArray2D W{make_vector(p * q), p, q};
    VectorHandle L = make_vector(p), l = make_vector(q), l2 = make_vector(q);
    VectorHandle D = make_vector(3 * p), Q = make_vector(3 * p);
    // With no surface the whole volatility sits in l, and L stays at 1 for all steps.
    if constexpr (StochVolOnly)
        for (std::size_t i = 0; i < p; ++i)
            L[i] = 1.0;

    // Every step fully implicit apart from the explicit mixed term.
    for_each_backward_step([&](const BackwardStep& step) {
        const double dt = step.dt, tm = step.tm;
        const double a = alpha.value(tm);
        if constexpr (StochVolOnly) {
            // The exponential correction gives l the mean omega(t), because exp(a y) has the mean
            // exp(a^2 v / 2) for a centred normal y of variance v.
            l = exp(vol_grid * a) * (omega.value(tm) * std::exp(-0.5 * a * a * ou_variance(tm)));
        } else {
            l = exp(vol_grid * (mixing_weight->value(tm, 0) * a));
            L = Lambda.row(int(step.E));
        }
        l2 = l * l;

        // Explicit mixed term rho sigma L l d2V/dxdy dt.
        const double rho_t = rho.value(tm);
        if (std::fabs(rho_t) > rho_min) {
            mixed_x.set_coefficients(band_repeat(spot_d1, L) * (rho_t * sigma * dt));
            mixed_y.set_coefficients(band_repeat(vol_d1, l));
            apply_cross_term(mixed_x, mixed_y, V, W);
            V.data += W.data;
        }
        // Implicit spot step: discounting, in spot coordinates the drift of ln S, and the
        // diffusion (L l_j)^2 (d2/dx2 - d/dx) / 2 for each factor node.
        D = add_to_diagonal(Z, 1.0 + step.r_d * dt);
        // In forward coordinates the moving grid already carries the drift, so only spot
        // coordinates need this term.
        if (coordinate_flag == 0)
            D -= spot_d1 * ((step.r_d - step.r_f) * dt);
        Q = band_repeat(Bp, L * L) * (dt / 2);
        // D is common to all factor nodes; only the diffusion part scales with l_j^2.
        for (std::size_t j = 0; j < q; ++j) {
            spot_operator.set_coefficients(D + Q * l2[j]);
            spot_operator.solve(column_of(V, j), column_of(V, j), 0.0, 0.0);
        }
        // Implicit factor step of -kappa y dV/dy + sigma^2 / 2 d2V/dy2.
        factor.set_coefficients(add_to_diagonal(Hy * dt, 1.0));
        for (std::size_t i = 0; i < p; ++i)
            factor.solve(row_of(V, i), row_of(V, i), 0.0, 0.0);
    });
}

void OUDupire::roll_back(GridArray2D& V) { roll_back_2d<false>(V); }
void OUDupire::roll_back_sv(GridArray2D& V) { roll_back_2d<true>(V); }

// The result member keeps the whole value grid, spot by factor, before it is reduced to one
// number.
template <bool StochVolOnly>
double OUDupire::value_2d() {
    const GridArray2D V =
        roll_back_stages_2d(vol_grid.size(), [this](GridArray2D& A) { roll_back_2d<StochVolOnly>(A); });
    result = V.to_matrix();
    // The time-0 values at today's spot averaged over the initial distribution of the factor.
    const VectorHandle u = Interp2D(spot_grid, vol_grid, result, false, 0).value(0.0, vol_grid);
    const VectorHandle density = initial_density(vol_grid, 0.0, std::sqrt(ou_variance(0.0)));
    // Dividing by the density's own sum on the grid makes the weights add up to 1, so mass lost at
    // the grid's ends does not bias the value.
    return dot(density * vol_widths, u) / dot(density, vol_widths);
}

double OUDupire::pv() { return value_2d<false>(); }
double OUDupire::pv_sv() { return value_2d<true>(); }

// The two pv codes run a full valuation on each request. The result code returns what the last
// computation left behind: the final density after a leverage pass, the value grid after a
// valuation. Codes not matched here go on to the base class.
MatrixHandle OUDupire::output(const std::string& code, int dimension, double position) {
    if (code == "pv")
        return scalar_matrix(pv());
    if (code == "pv_sv")
        return scalar_matrix(pv_sv());
    if (code == "result")
        return result;
    if (code == "vol_tenor")
        return column_matrix(vol_tenors);
    if (code == "vol_omega")
        return column_matrix(vol_omega);
    if (code == "vol_alpha")
        return column_matrix(vol_alpha);
    if (code == "vol_rho")
        return column_matrix(vol_rho);
    if (code == "mix_wgts")
        return column_matrix(mixing_weight->value(vol_tenors, 0));
    return Dupire::output(code, dimension, position);
}

}  // namespace Ostrel
