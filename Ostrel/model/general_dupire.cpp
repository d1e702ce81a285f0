/*
 * A three-factor model on a cube of log-spot, foreign-rate and domestic-rate nodes. Calibration
 * moves a density forward from today and, after each step, uses its spot marginals to correct the
 * next row of the plain Dupire surface, so the rows have to be handled in time order. Valuation
 * rolls a payoff cube backward through the product's stages with the corrected surface of the
 * calibrated model. Both directions split a time step into explicit cross terms followed by
 * implicit sweeps along spot, foreign and domestic lines. They share the work cubes and the rate
 * terms, which must be set for a step before its sweeps read them.
 */
#include <Ostrel/model/general_dupire.hpp>

#include <Ostrel/Process.hpp>

#include <algorithm>
#include <cmath>

namespace Ostrel {

namespace {

// Half-width of the central differences that turn the log-discount curves into rates.
constexpr double rate_bump = 0.0001220703125;  // 2^-13
// Keeps the division by the spot/domestic correlation finite; it cancels in the
// domestic/foreign cross term.
constexpr double rho_sd_shift = 1e-15;
// A rate factor without variance (zero volatilities) still gets a grid of positive width,
// whose middle node 0 then carries all the mass.
constexpr double min_rate_deviation = 1e-8;
// A correction that would make the local variance negative leaves at least this share of
// the Dupire variance.
constexpr double min_variance_share = 1e-4;
// Cells of the density or value cubes held at once, and cells times time steps of one sweep:
// 2^25 doubles take 256 MB.
constexpr double max_cube_cells = double(std::uint64_t(1) << 25);
// At this limit a single sweep over 2^24 cells may cover at most 256 time points.
constexpr double max_cube_work = double(std::uint64_t(1) << 32);

// Number of rate intervals: 18 % of the spot count, at least 24, rounded up to even. A count of
// 100 gives max(18, 24) = 24; 150 gives 27 and then 28. The even number provides the middle node
// at which pv reads today's rates.
std::size_t rate_steps(int n) {
    const std::size_t M = std::size_t(std::max(std::lround(0.18 * double(n)), 24L));
    return M + M % 2;
}

// A single value is accepted with any number of times; otherwise there must be exactly one value
// per time.
PiecewiseConstant term_structure(const VectorHandle& times, const VectorHandle& values) {
    if (values.size() == 0 || (values.size() != 1 && values.size() != times.size()))
        throw_runtime_error("Model.hpp", "1706", "invalid correlation term structure");
    return {VectorHandle(*times.vector), VectorHandle(*values.vector)};
}

// rho + 1e-15, kept at least 1e-15 away from 0 also for a correlation of about -1e-15
double shifted_rho(double rho) {
    // A correlation of 0 becomes 1e-15. One of -1.5e-15 would become -0.5e-15, which is too close
    // to zero, so 1e-15 is returned instead.
    const double shifted = rho + rho_sd_shift;
    return std::abs(shifted) < rho_sd_shift ? rho_sd_shift : shifted;
}

// Zero extents mark a cube that has not been filled; output tests for them.
GridArray3D empty_cube() { return {make_vector(0), 0, 0, 0}; }

// Element (i, j, k) lies at i + (j + k * n2) * n1, so the spot index runs fastest. The line views
// and the loops that walk the raw data depend on this layout.
GridArray3D new_cube(std::size_t n1, std::size_t n2, std::size_t n3) {
    return {make_vector(n1 * n2 * n3), n1, n2, n3};
}

// Lines of a cube: along the spot (contiguous), the foreign and the domestic dimension.
VectorView spot_line(const GridArray3D& A, std::size_t j, std::size_t k) {
    // The views alias the cube, so solving on a line changes the cube itself. With sizes 5 x 3 x
    // 3, the line j = 1, k = 2 starts at (1 + 2 * 3) * 5 = 35 and has stride 1.
    return VectorView(A.data.data + (j + k * A.size2) * A.size1, A.size1, 1);
}
VectorView foreign_line(const GridArray3D& A, std::size_t i, std::size_t k) {
    // In the same 5 x 3 x 3 cube, i = 4, k = 2 starts at 4 + 2 * 3 * 5 = 34 and has stride 5.
    return VectorView(A.data.data + i + k * A.size2 * A.size1, A.size2, A.size1);
}
VectorView domestic_line(const GridArray3D& A, std::size_t i, std::size_t j) {
    // In the same cube, i = 4, j = 1 starts at 4 + 1 * 5 = 9 and has stride 15.
    return VectorView(A.data.data + i + j * A.size1, A.size3, A.size1 * A.size2);
}

}  // namespace

// checked_spot_count sits in the base initialiser so that an oversized request fails before the
// base computes its grids and the plain Dupire surface. The leverage calibration overwrites that
// surface, and comes last because it uses every grid, operator and buffer prepared above it.
GeneralDupire::GeneralDupire(int n_spot, int n_time, double T, std::shared_ptr<Process> process,
                             std::shared_ptr<HullWhite1F> domestic, std::shared_ptr<HullWhite1F> foreign,
                             const VectorHandle& rho_sf_times, const VectorHandle& rho_sf_values,
                             const VectorHandle& rho_sd_times, const VectorHandle& rho_sd_values,
                             const VectorHandle& rho_df_times, const VectorHandle& rho_df_values)
    : Dupire(checked_spot_count(n_spot, 3), n_time, T, std::move(process)),
      rho_spot_foreign(term_structure(rho_sf_times, rho_sf_values)),
      rho_spot_domestic(term_structure(rho_sd_times, rho_sd_values)),
      rho_domestic_foreign(term_structure(rho_df_times, rho_df_values)),
      hw_domestic(std::move(domestic)),
      hw_foreign(std::move(foreign)),
      work1(empty_cube()),
      work2(empty_cube()),
      result(empty_cube()) {
    // The rate grids come first, since the cube sizes and the rate operators below are taken from
    // them.
    setup_rate_grids(n_spot);
    const std::size_t Nx = spot_grid.size(), Nf = foreign_grid.size(), Nd = domestic_grid.size();
    // Three cubes are alive during calibration: the density and the two work cubes. This repeats
    // the early estimate with the actual grid sizes.
    check_cube_size(3, Nx, time_grid.size());
    cross_spot_op = TridiagonalOperator(spot_grid, SecondDerivative, SecondDerivative);
    cross_foreign_op = TridiagonalOperator(foreign_grid, SecondDerivative, SecondDerivative);
    // A second foreign operator is needed because the cross-term loop alternates between two sets
    // of foreign coefficients on each line.
    cross_foreign_tmp = TridiagonalOperator(foreign_grid, SecondDerivative, SecondDerivative);
    cross_domestic_op = TridiagonalOperator(domestic_grid, SecondDerivative, SecondDerivative);
    spot_op = TridiagonalOperator(spot_grid, Dirichlet, Dirichlet);
    foreign_op = TridiagonalOperator(foreign_grid, Neumann, Neumann);
    domestic_op = TridiagonalOperator(domestic_grid, Neumann, Neumann);
    work1 = new_cube(Nx, Nf, Nd);
    work2 = new_cube(Nx, Nf, Nd);
    // First plus second derivative, the spatial part of the forward equation in log-spot;
    // roll_back uses the difference of the two instead. It does not change between steps, so it is
    // formed once.
    spot_d12 = spot_d1 + spot_d2;
    spot_sweep_bands = make_vector(3 * Nx);
    foreign_sweep_bands = make_vector(3 * Nf);
    calibrate_leverage();
}

// Takes over the correlations and rate models of the calibrated model but builds its own rate
// grids, because their width follows the new product's maturity. The calibrated pointer is passed
// to the base without a move, as the later initialisers still read it. The work cubes stay empty
// until roll_back allocates them.
GeneralDupire::GeneralDupire(int n_spot, int n_time, std::shared_ptr<GeneralDupire> calibrated,
                             std::shared_ptr<Product> product)
    : Dupire(checked_spot_count(n_spot, 3), n_time, calibrated, std::move(product)),
      rho_spot_foreign(calibrated->rho_spot_foreign),
      rho_spot_domestic(calibrated->rho_spot_domestic),
      rho_domestic_foreign(calibrated->rho_domestic_foreign),
      hw_domestic(calibrated->hw_domestic),
      hw_foreign(calibrated->hw_foreign),
      work1(empty_cube()),
      work2(empty_cube()),
      result(empty_cube()) {
    setup_rate_grids(n_spot);
}

// Estimates the cells in doubles, so that large counts cannot overflow an integer. For 600 spot
// steps there are 109 rate points, and 3 * 601 * 109 * 109 is about 21.4 million, below 2^25; for
// 1000 steps it is about 98.4 million and is refused. Counts of zero or less are returned
// untested.
int GeneralDupire::checked_spot_count(int n_spot, double cubes) {
    const double rate_points = double(rate_steps(n_spot) + 1);
    if (n_spot > 0 && cubes * (double(n_spot) + 1.0) * rate_points * rate_points > max_cube_cells)
        throw_runtime_error("Model.hpp", "1705", "invalid grid size");
    return n_spot;
}

// Two separate limits: memory, counting all cubes held together, and work, counting cells times
// time points times sweeps. A small cube with very many time points can fail on the second alone.
void GeneralDupire::check_cube_size(std::size_t cubes, std::size_t spot_points, std::size_t time_points,
                                    std::size_t sweeps) const {
    const double cells = double(spot_points) * double(foreign_grid.size()) * double(domestic_grid.size());
    if (double(cubes) * cells > max_cube_cells || double(sweeps) * cells * double(time_points) > max_cube_work)
        throw_runtime_error("Model.hpp", "1705", "invalid grid size");
}

// Integrates the density over both rate dimensions for the spot nodes lo to hi, both inclusive.
// Entries of A outside that range keep their old values, and hi must be below the size of A.
void GeneralDupire::spot_marginal(const GridArray3D& P, VectorHandle& A, std::size_t lo, std::size_t hi) const {
    for (std::size_t i = lo; i <= hi; ++i) A[i] = 0.0;
    for (std::size_t k = 0; k < P.size3; ++k)
        for (std::size_t j = 0; j < P.size2; ++j) {
            const double w = foreign_widths[j] * domestic_widths[k];
            const double* p = spot_line(P, j, k).data;
            for (std::size_t i = lo; i <= hi; ++i) A[i] += w * p[i];
        }
}

// Scales the density so that its mass equals the domestic discount factor at tau rather than 1,
// because the spot sweep discounts as it goes. With a factor of 0.95 and a mass of 0.94 the scale
// is about 1.0106. A must hold the marginal of this same P on the whole spot grid, since the dot
// product runs over all nodes. Negative cells are set to zero.
void GeneralDupire::renormalise(GridArray3D& P, const VectorHandle& A, double tau) const {
    const double D = discount_factor(hw_domestic->log_discount_curve, tau);
    const double scale = D / dot(spot_widths, A);
    double* p = P.data.data;
    for (std::size_t q = 0, n = P.data.size(); q < n; ++q) p[q] = p[q] < 0.0 ? 0.0 : p[q] * scale;
}

double GeneralDupire::domestic_forward(double t) const {
    return curve_derivative(hw_domestic->log_discount_curve, t, rate_bump);
}

// Each rate grid spans four standard deviations of its factor at maturity on either side of 0: a
// variance of 0.0004 gives a deviation of 0.02 and a grid from -0.08 to 0.08. Bands and cell
// widths are derived from the grids and must be rebuilt with them. The rate terms are only
// allocated here; set_rate_terms fills them.
void GeneralDupire::setup_rate_grids(int n) {
    const double T = product->maturity;
    const double sd_f = std::max(std::sqrt(hw_foreign->variance(T)), min_rate_deviation);
    const double sd_d = std::max(std::sqrt(hw_domestic->variance(T)), min_rate_deviation);
    const std::size_t M = rate_steps(n);
    const VectorHandle none = make_vector(0);
    foreign_grid = sinh_grid(-4 * sd_f, 4 * sd_f, M, 0.25, 0.0, none, none);
    domestic_grid = sinh_grid(-4 * sd_d, 4 * sd_d, M, 0.25, 0.0, none, none);
    foreign_d1 = fd_derivative_bands(foreign_grid, 1);
    foreign_d2 = fd_derivative_bands(foreign_grid, 2);
    domestic_d1 = fd_derivative_bands(domestic_grid, 1);
    domestic_d2 = fd_derivative_bands(domestic_grid, 2);
    foreign_widths = cell_widths(foreign_grid);
    domestic_widths = cell_widths(domestic_grid);
    domestic_rate_term = make_vector(domestic_grid.size());
    foreign_rate_term = make_vector(foreign_grid.size());
}

// Turns factor nodes into short-rate deviations by adding the drift term at t. The arrays are
// overwritten in place, so the raw pointers that roll_back takes before its loop see the values of
// each step.
void GeneralDupire::set_rate_terms(double t) {
    const double drift_d = hw_domestic->drift_term(t), drift_f = hw_foreign->drift_term(t);
    for (std::size_t k = 0; k < domestic_grid.size(); ++k) domestic_rate_term[k] = domestic_grid[k] + drift_d;
    for (std::size_t j = 0; j < foreign_grid.size(); ++j) foreign_rate_term[j] = foreign_grid[j] + drift_f;
}

// Today's density, the product of three one-dimensional densities placed at 0. The running pointer
// relies on the spot index being the innermost loop.
GridArray3D GeneralDupire::separable_grid_function() const {
    const VectorHandle a = initial_density(spot_grid, 0.0, 0.0);
    const VectorHandle b = initial_density(foreign_grid, 0.0, 0.0);
    const VectorHandle c = initial_density(domestic_grid, 0.0, 0.0);
    GridArray3D P = new_cube(a.size(), b.size(), c.size());
    double* p = P.data.data;
    for (std::size_t k = 0; k < c.size(); ++k)
        for (std::size_t j = 0; j < b.size(); ++j)
            for (std::size_t i = 0; i < a.size(); ++i) *p++ = a[i] * b[j] * c[k];
    return P;
}

// Advances the density P from time m to m + 1 in place, with s as the volatility at each spot node
// and the other coefficients taken at the midpoint of the step. The explicit terms are built
// entirely from the old P; each implicit sweep then works on the result of the one before it.
void GeneralDupire::three_factor_step(std::size_t m, const VectorView& s, GridArray3D& P) {
    const double dt = time_grid[m + 1] - time_grid[m];
    const double c = (time_grid[m] + time_grid[m + 1]) / 2;
    const double sigma_f = hw_foreign->sigma(c), sigma_d = hw_domestic->sigma(c);
    const double a_f = hw_foreign->mean_reversion, a_d = hw_domestic->mean_reversion;
    const double rho1 = rho_spot_foreign.value(c);
    // Only this correlation is shifted, because it is the one the foreign coefficients below
    // divide by.
    const double rho2 = shifted_rho(rho_spot_domestic.value(c));
    const double rho3 = rho_domestic_foreign.value(c);
    const double f_d = domestic_forward(c);
    set_rate_terms(c);
    const double* R_d = domestic_rate_term.data;
    const double* R_f = foreign_rate_term.data;
    const std::size_t Nx = P.size1, Nf = P.size2, Nd = P.size3;

    // Explicit cross terms: work1 := rho3 sigma_f sigma_d dt D_f D_d P and
    // work2 := dt D_x(s (rho1 sigma_f D_f P + rho2 sigma_d D_d P)), the mixed derivative taken
    // as the foreign derivative of the domestic one scaled back by 1 / rho2.
    cross_domestic_op.set_coefficients(domestic_d1 * (rho2 * sigma_d));
    for (std::size_t j = 0; j < Nf; ++j)
        for (std::size_t i = 0; i < Nx; ++i)
            cross_domestic_op.apply(domestic_line(P, i, j), domestic_line(work1, i, j), 0.0, 0.0);
    cross_foreign_tmp.set_coefficients(foreign_d1 * (rho1 * sigma_f));
    cross_foreign_op.set_coefficients(foreign_d1 * (rho3 * sigma_f * dt / rho2));
    for (std::size_t k = 0; k < Nd; ++k)
        for (std::size_t i = 0; i < Nx; ++i) {
            VectorView w1 = foreign_line(work1, i, k), w2 = foreign_line(work2, i, k);
            cross_foreign_tmp.apply(foreign_line(P, i, k), w2, 0.0, 0.0);
            // This must precede the next line, which replaces w1 by its foreign derivative; w2
            // needs the domestic derivative alone.
            w2 += w1;
            cross_foreign_op.apply(w1, w1, 0.0, 0.0);
        }
    // The volatility belongs inside the derivative, since a density is being moved: band_shift is
    // used here, where the backward roll uses band_repeat.
    cross_spot_op.set_coefficients(band_shift(spot_d1, s * dt));
    for (std::size_t k = 0; k < Nd; ++k)
        for (std::size_t j = 0; j < Nf; ++j) {
            const VectorView w2 = spot_line(work2, j, k);
            cross_spot_op.apply(w2, w2, 0.0, 0.0);
        }
    // P is updated only once both work cubes are complete, so neither cross term sees the other's
    // contribution.
    P.data += work1.data + work2.data;

    // Spot sweep in divergence form, the drift and the discounting by the rates of the line.
    copy_expr(band_shift(spot_d12, s * s * (-dt / 2)), spot_sweep_bands);
    // The coefficients are rebuilt for each line because drift and discounting depend on its pair
    // of rates. If R_d + f_d is 0.03 and dt is 0.1, the diagonal grows by 0.003, which removes
    // mass at the domestic rate.
    for (std::size_t k = 0; k < Nd; ++k)
        for (std::size_t j = 0; j < Nf; ++j) {
            spot_op.set_coefficients(add_to_diagonal(spot_sweep_bands + spot_d1 * ((R_d[k] - R_f[j]) * dt),
                                                     1.0 + (R_d[k] + f_d) * dt));
            const VectorView line = spot_line(P, j, k);
            spot_op.solve(line, line, 0.0, 0.0);
        }

    // Foreign sweep: mean reversion, variance and the quanto drift of the spot node.
    copy_expr(add_to_diagonal(foreign_d2 * (-dt * sigma_f * sigma_f / 2) +
                                  band_shift(foreign_d1, foreign_grid * (-dt * a_f)),
                              1.0),
              foreign_sweep_bands);
    // The spot node is the outer loop because the quanto drift depends on s[i]; one set of
    // coefficients then serves all domestic nodes k.
    for (std::size_t i = 0; i < Nx; ++i) {
        foreign_op.set_coefficients(foreign_sweep_bands + foreign_d1 * (-dt * rho1 * sigma_f * s[i]));
        for (std::size_t k = 0; k < Nd; ++k) {
            const VectorView line = foreign_line(P, i, k);
            foreign_op.solve(line, line, 0.0, 0.0);
        }
    }

    // Nothing here depends on the spot or foreign node, so a single set of coefficients serves all
    // lines.
    domestic_op.set_coefficients(add_to_diagonal(domestic_d2 * (-dt * sigma_d * sigma_d / 2) +
                                                     band_shift(domestic_d1, domestic_grid * (-dt * a_d)),
                                                 1.0));
    for (std::size_t j = 0; j < Nf; ++j)
        for (std::size_t i = 0; i < Nx; ++i) {
            const VectorView line = domestic_line(P, i, j);
            domestic_op.solve(line, line, 0.0, 0.0);
        }
}

// Row m drives step m, and the marginals after that step correct row m + 1, which until then holds
// the plain Dupire volatility. Correcting rows in another order would move the density with
// uncorrected volatilities.
void GeneralDupire::calibrate_leverage() {
    GridArray3D P = separable_grid_function();
    const std::size_t Nx = spot_grid.size(), Nf = foreign_grid.size(), Nd = domestic_grid.size();
    const std::size_t Nt = time_grid.size();
    VectorHandle A0 = make_vector(Nx), A1 = make_vector(Nx), A2 = make_vector(Nx);
    VectorHandle I = make_vector(Nx), S = make_vector(Nx);
    const double* c = spot_widths.data;
    const double* x = spot_grid.data;
    const std::size_t half = Nx / 2;

    for (std::size_t m = 0; m + 1 < Nt; ++m) {
        three_factor_step(m, local_vol.row(int(m)), P);
        const double tau = time_grid[m + 1];

        // Spot marginals of the density, and of the density times each short rate's deviation.
        for (std::size_t i = 0; i < Nx; ++i) A0[i] = A1[i] = A2[i] = 0.0;
        // The rate terms read here are those three_factor_step has just set for the midpoint of
        // the step, so that call has to come first.
        for (std::size_t k = 0; k < Nd; ++k)
            for (std::size_t j = 0; j < Nf; ++j) {
                const double w = foreign_widths[j] * domestic_widths[k];
                const double rd = domestic_rate_term[k], rf = foreign_rate_term[j];
                const double* p = spot_line(P, j, k).data;
                for (std::size_t i = 0; i < Nx; ++i) {
                    const double v = w * p[i];
                    A0[i] += v;
                    A1[i] += rd * v;
                    A2[i] += rf * v;
                }
            }

        // the marginals of this step stay as they were before
        if (m % 10 == 4)
            renormalise(P, A0, tau);

        // The grid is in forward coordinates, x = ln(S / F): with F = 100 the node x = 0.1 stands
        // for a spot of about 110.52.
        const double F = process->forward(tau);
        for (std::size_t i = 0; i < Nx; ++i) S[i] = F * std::exp(x[i]);
        // With no usable range the next row keeps its plain Dupire values, but the density has
        // already moved on, so the following steps continue normally.
        const auto [lo, hi] = grid_index_range(1.2e-5, tau);
        if (lo > hi || hi >= Nx)
            continue;

        // I_i: the rate correction of the call (upper half) or put (lower half) struck at
        // node i, integrated over the far side of the strike with g_j = A2_j S_j - S_i A1_j;
        // running sums from the near end of each side make it one pass per side.
        double sum_s = 0.0, sum_1 = 0.0;
        for (std::size_t i = 0; i <= hi && i < half; ++i) {
            if (i >= lo)
                I[i] = -(sum_s - S[i] * sum_1 + (A2[i] * S[i] - S[i] * A1[i]) * c[i] / 2);
            sum_s += A2[i] * S[i] * c[i];
            sum_1 += A1[i] * c[i];
        }
        sum_s = sum_1 = 0.0;
        for (std::size_t i = Nx; i-- > lo && i >= half;) {
            if (i <= hi)
                I[i] = (A2[i] * S[i] - S[i] * A1[i]) * c[i] / 2 + sum_s - S[i] * sum_1;
            sum_s += A2[i] * S[i] * c[i];
            sum_1 += A1[i] * c[i];
        }

        const VectorView row = local_vol.row(int(m + 1));
        for (std::size_t k = 0; k < Nx; ++k) {
            // Nodes outside lo to hi borrow the correction of the nearest end of the range. The
            // clamp needs lo <= hi, which the test above guarantees.
            const std::size_t q = std::clamp<std::size_t>(k, lo, hi);
            // a node without density carries no information for a correction
            const double density = A0[q] * S[q] / 2;
            double Q = density > 0.0 ? I[q] / density : 0.0;
            // A tiny positive density can still make the quotient overflow; such a node falls back
            // to the plain Dupire variance.
            if (!std::isfinite(Q))
                Q = 0.0;
            const double dupire = row[k] * row[k];
            // For a volatility of 0.2 the variance is 0.04: Q = -0.01 gives sqrt(0.03), about
            // 0.173, while Q = -0.05 meets the floor 4e-6 and gives 0.002.
            row[k] = std::sqrt(std::max(dupire + Q, min_variance_share * dupire));
        }
    }
    // No marginals exist for time 0, so the first row takes over the corrected second one, after
    // the first step has already used the plain row. A grid with a single time has no second row
    // to take.
    if (Nt >= 2)
        local_vol.row(0) = local_vol.row(1);
    // Keeps the density at the last time for the output code result.
    result = P;
}

// Rolls V in place from the last to the first time of the current stage. A given surface replaces
// the calibrated one and must have its shape, because it is read on the calibration grids. With
// fewer than two times V stays as it is.
void GeneralDupire::roll_back(GridArray3D& V, const MatrixHandle* surface) {
    const std::size_t N = time_grid.size();
    if (N < 2)
        return;
    const std::shared_ptr<Dupire> C = local_vol_source();
    if (surface && (surface->size1() != C->local_vol.size1() || surface->size2() != C->local_vol.size2()))
        throw_runtime_error("Model.hpp", "880", "inconsistent calibrated model");
    const MatrixHandle S = resample_local_vol(C->time_grid, C->spot_grid, surface ? *surface : C->local_vol);

    const std::size_t Nx = spot_grid.size(), Nf = foreign_grid.size(), Nd = domestic_grid.size();
    // The spot grid can change size from stage to stage, so work cubes, operators and buffers are
    // made anew for each roll-back instead of reusing those of the calibration.
    work1 = new_cube(Nx, Nf, Nd);
    work2 = new_cube(Nx, Nf, Nd);
    TridiagonalOperator Cx(spot_grid, SecondDerivative, SecondDerivative);
    TridiagonalOperator Cf(foreign_grid, SecondDerivative, SecondDerivative);
    TridiagonalOperator Cd(domestic_grid, SecondDerivative, SecondDerivative);
    TridiagonalOperator If(foreign_grid, Neumann, Neumann);
    TridiagonalOperator Id(domestic_grid, Neumann, Neumann);
    TridiagonalOperator cross_tmp(foreign_grid, SecondDerivative, SecondDerivative);
    VectorHandle X3 = make_vector(3 * Nx), F3 = make_vector(3 * Nf);
    const VectorHandle G = spot_d1 - spot_d2;
    const double* R_d = domestic_rate_term.data;
    const double* R_f = foreign_rate_term.data;

    // Stops at 1 because each step reads time E - 1; the early return above ensures that N - 1 is
    // at least 1.
    for (std::size_t E = N - 1; E >= 1; --E) {
        const double dt = time_grid[E] - time_grid[E - 1];
        const double c = (time_grid[E - 1] + time_grid[E]) / 2;
        set_rate_terms(c);
        const double f_d = domestic_forward(c);
        const double sigma_d = hw_domestic->sigma(c), sigma_f = hw_foreign->sigma(c);
        const double a_d = hw_domestic->mean_reversion, a_f = hw_foreign->mean_reversion;
        const double rho1 = rho_spot_foreign.value(c);
        const double rho2 = shifted_rho(rho_spot_domestic.value(c));
        const double rho3 = rho_domestic_foreign.value(c);
        // Row E - 1 belongs to the step between E - 1 and E, matching the calibration, where row m
        // drives the step from m to m + 1.
        const VectorView s = S.row(int(E - 1));

        // Explicit cross terms in generator form: each coefficient at its own row's node.
        Cd.set_coefficients(domestic_d1 * (sigma_d * rho2));
        for (std::size_t j = 0; j < Nf; ++j)
            for (std::size_t i = 0; i < Nx; ++i) Cd.apply(domestic_line(V, i, j), domestic_line(work1, i, j), 0.0, 0.0);
        Cf.set_coefficients(foreign_d1 * (sigma_f * rho3 * dt / rho2));
        cross_tmp.set_coefficients(foreign_d1 * (sigma_f * rho1));
        for (std::size_t k = 0; k < Nd; ++k)
            for (std::size_t i = 0; i < Nx; ++i) {
                VectorView w1 = foreign_line(work1, i, k), w2 = foreign_line(work2, i, k);
                cross_tmp.apply(foreign_line(V, i, k), w2, 0.0, 0.0);
                w2 += w1;
                Cf.apply(w1, w1, 0.0, 0.0);
            }
        // The volatility multiplies the derivative from outside here, at the row's own node, the
        // counterpart of band_shift in the density step.
        Cx.set_coefficients(band_repeat(spot_d1, s) * dt);
        for (std::size_t k = 0; k < Nd; ++k)
            for (std::size_t j = 0; j < Nf; ++j) {
                const VectorView w2 = spot_line(work2, j, k);
                Cx.apply(w2, w2, 0.0, 0.0);
            }
        V.data += work1.data + work2.data;

        // The 1 of the implicit matrix is already included here, so the diagonal added per line
        // below contains only the discounting.
        copy_expr(add_to_diagonal(band_repeat(G, s * s) * (dt / 2), 1.0), X3);
        if (coordinate_flag == 0) {
            // spot coordinates carry the drift of the initial forward curves
            const double f_f = curve_derivative(hw_foreign->log_discount_curve, c, rate_bump);
            // In forward coordinates this drift is absorbed by the grid, whose nodes are measured
            // relative to the forward; only the rate deviations remain for the line solves.
            X3 -= spot_d1 * ((f_d - f_f) * dt);
        }
        for (std::size_t k = 0; k < Nd; ++k)
            for (std::size_t j = 0; j < Nf; ++j) {
                // The rate drift has the opposite sign to the one in three_factor_step, as values
                // move against the direction of the density, while the discounting keeps its sign.
                spot_operator.set_coefficients(
                    add_to_diagonal(X3 + spot_d1 * (-(R_d[k] - R_f[j]) * dt), (R_d[k] + f_d) * dt));
                const VectorView line = spot_line(V, j, k);
                spot_operator.solve(line, line, 0.0, 0.0);
            }

        copy_expr(add_to_diagonal(band_repeat(foreign_d1, foreign_grid) * (dt * a_f) -
                                      foreign_d2 * (sigma_f * sigma_f * dt / 2),
                                  1.0),
                  F3);
        // As in the density step, the quanto term ties the coefficients to the spot node, so they
        // are set once per i and shared by all k.
        for (std::size_t i = 0; i < Nx; ++i) {
            If.set_coefficients(F3 + foreign_d1 * (sigma_f * rho1 * s[i] * dt));
            for (std::size_t k = 0; k < Nd; ++k) {
                const VectorView line = foreign_line(V, i, k);
                If.solve(line, line, 0.0, 0.0);
            }
        }

        Id.set_coefficients(add_to_diagonal(band_repeat(domestic_d1, domestic_grid) * (dt * a_d) -
                                                domestic_d2 * (sigma_d * sigma_d * dt / 2),
                                            1.0));
        for (std::size_t j = 0; j < Nf; ++j)
            for (std::size_t i = 0; i < Nx; ++i) {
                const VectorView line = domestic_line(V, i, j);
                Id.solve(line, line, 0.0, 0.0);
            }
    }
}

// Works backward in time: for a barrier product first after the window, then inside it, then
// before it, each stage starting from the cube the later one left. The optional surface is handed
// to every roll-back.
double GeneralDupire::pv(const MatrixHandle* surface) {
    const std::size_t Nf = foreign_grid.size(), Nd = domestic_grid.size();
    const auto stage = [&](int s) {
        setup_stage(s);
        // Checked after setup_stage, because the spot and time grids of the stage are only known
        // then.
        check_cube_size(3, spot_grid.size(), time_grid.size(), valuation_sweeps);
    };
    GridArray3D V;
    if (product->is_barrier()) {
        stage(AfterWindowStage);
        V = payoff_grid_3d(Nf, Nd);
        roll_back(V, surface);
        stage(WindowStage);
        V = forward_to_spot_3d(V);
        roll_back(V, surface);
        stage(BeforeWindowStage);
        V = spot_to_forward_3d(V);
        roll_back(V, surface);
    } else {
        if (calibrated_model)
            stage(ValuationStage);
        else
            check_cube_size(3, spot_grid.size(), time_grid.size(), valuation_sweeps);
        V = payoff_grid_3d(Nf, Nd);
        roll_back(V, surface);
    }
    // Replaces whatever result held: after pv the output code result shows values, no longer the
    // density a calibration left there.
    result = V;

    // Today's rates are the factors' value 0, the middle node of both rate grids: the profile
    // at those nodes is the linear interpolation at 0 in each rate dimension.
    const VectorHandle g(spot_line(V, Nf / 2, Nd / 2));
    return Interp1D(spot_grid, g, false, 0).value(0.0, 0);
}

// The code result returns a slice of the stored cube, fixing one dimension at a relative position
// between 0 and 1. Other codes except pv go to the base class.
MatrixHandle GeneralDupire::output(const std::string& code, int dimension, double position) {
    if (code == "pv")
        return scalar_matrix(pv());
    if (code != "result")
        return Dupire::output(code, dimension, position);

    if (dimension < 0 || dimension > 2)
        throw_runtime_error("Model.hpp", "1721", "invalid output data dimension");
    const std::size_t n[3] = {result.size1, result.size2, result.size3};
    // This is the case in a valuation model whose pv has not yet been requested: the answer is an
    // empty matrix, not an error.
    if (n[0] * n[1] * n[2] == 0)
        return make_matrix(0, 0);
    // Positions outside 0 to 1 are clamped, and NaN fails both comparisons and becomes 0. A
    // position of 0.5 on 25 nodes gives index lround(24 * 0.5) = 12.
    const double p = position > 1.0 ? 1.0 : position >= 0.0 ? position : 0.0;
    const std::size_t index = std::size_t(std::lround(double(n[dimension] - 1) * p));
    const auto cube = [&](std::size_t i, std::size_t j, std::size_t k) {
        return result.data[i + (j + k * n[1]) * n[0]];
    };
    // The two dimensions left over keep their order, the earlier one as rows. For a 101 x 25 x 25
    // cube, fixing dimension 0 gives 25 x 25 and fixing dimension 1 or 2 gives 101 x 25.
    const std::size_t rows = dimension == 0 ? n[1] : n[0];
    const std::size_t cols = dimension == 2 ? n[1] : n[2];
    MatrixHandle m = make_matrix(rows, cols);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t q = 0; q < cols; ++q)
            m(r, q) = dimension == 0 ? cube(index, r, q) : dimension == 1 ? cube(r, index, q) : cube(r, q, index);
    return m;
}

}  // namespace Ostrel
