/*
 * Calibrates and values a stochastic local volatility whose volatility factor is a Markov chain:
 * each state has its own spot PDE, and tridiagonal jumps mix the states after each time step. The
 * calibrating constructor builds the states and sweeps one density per state forward, scaling the
 * next row of local_vol before the following step reads it. The valuation constructor takes over
 * those states; pv and pv_sv roll one value column per state backward, average the columns with
 * the binomial weights into result and read it at x = 0. Both sweeps use the same jump bands, so a
 * step too long for the chain ends either one with an error.
 */
#include <Ostrel/model/mcou_dupire.hpp>

#include <Ostrel/Process.hpp>
#include <Ostrel/model/limits.hpp>

#include <gsl/gsl_randist.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace Ostrel {

namespace {

constexpr double rate_bump = 0.0001220703125;  // 2^-13
// Steps that start earlier than a week have no jumps: the factor's variance still changes fast
// there relative to its level.
constexpr double first_jump_time = 7.0 / 365.0;

// The chain leaves a state with probability at most 0.8 per step: (n - 1) c <= 0.8.
constexpr double max_leave = 0.8;

// Ends a step over [t0, t1] in which n states would leave a state with probability leave:
// what is wrong and what to change, then the number and " overstated jump". c is the largest
// jump rate of the steps of the time grid.
[[noreturn]] void overstated_jump(std::size_t n, double c, double leave, double t0, double t1) {
    // the most states that every step carries
    std::size_t most = std::size_t(std::min(1.0 + max_leave / c, double(n)));
    // The quotient above can round up to a count that just breaks the limit, so the bound is
    // tested again with the product itself. For c = 0.15 it gives 6.33, cut to 6, and 5 x 0.15 =
    // 0.75 passes.
    while (most > 1 && double(most - 1) * c > max_leave)
        --most;
    // A chain needs two states, so when c alone exceeds 0.8 no state count helps and only the
    // finer grid is suggested.
    const std::string change = most >= 2 ? "use at most " + num_to_string(int(most)) + " states or a finer time grid (larger n_time)"
                                         : std::string("use a finer time grid (larger n_time)");
    throw_runtime_error("Model.hpp", "1575",
                        num_to_string(int(n)) + " states are more than this time grid carries",
                        "from t = " + num_to_string(t0) + " to " + num_to_string(t1) +
                            " the chain would leave a state with probability above 0.8",
                        change, num_to_string(leave) + " overstated jump");
}

void check_states(int n_states, std::size_t time_points, std::size_t spot_points) {
    // One state would make state_spacing divide by n - 1 = 0, and a negative count would turn huge
    // in the cast below.
    if (n_states < 2)
        throw_runtime_error("Model.hpp", "1580", "invalid number of states");
    model_limits::check_grid_array(time_points, spot_points, std::size_t(n_states));
}

}  // namespace

MCOUDupire::MCOUDupire(int n_spot, int n_time, double T, std::shared_ptr<Process> process,
                       const MatrixHandle& mixing_weights, double s0_, double kappa_, double sigma_, int n_states_)
    : OUDupire(n_spot, n_time, T, std::move(process), mixing_weights, s0_, kappa_, sigma_),
      n_states(n_states_), state_values(make_vector(0)), state_weights(make_vector(0)), result(make_vector(0)) {
    // The grid sizes exist only once the base is built. The check must also precede the next line,
    // where n_states = 0 would wrap around as unsigned.
    check_states(n_states, time_grid.size(), spot_grid.size());
    const unsigned trials = unsigned(n_states - 1);
    // Unit-spaced states centred on 0: four states are -1.5, -0.5, 0.5 and 1.5, with weights 1/8,
    // 3/8, 3/8 and 1/8.
    state_values = uniform_grid(-0.5 * trials, 0.5 * trials, trials);
    state_weights = make_vector(std::size_t(n_states));
    for (unsigned k = 0; k <= trials; ++k)
        state_weights[k] = gsl_ran_binomial_pdf(k, 0.5, trials);
    calibrate_leverage();
}

// calibrated goes to the base by copy, not by move, because the initialisers after it still read
// from it. result stays empty until a valuation fills it.
MCOUDupire::MCOUDupire(int n_spot, int n_time, std::shared_ptr<MCOUDupire> calibrated,
                       std::shared_ptr<Product> product)
    : OUDupire(n_spot, n_time, calibrated, std::move(product)),
      n_states(calibrated->n_states), state_values(calibrated->state_values),
      state_weights(calibrated->state_weights), result(make_vector(0)) {}

// A state is a sum of n - 1 independent steps of +-1/2, so the weighted mean of exp(2 d s_k) is
// cosh(d)^(n-1); solving for d gives the acosh. A zero alpha gives d = 0, and all states then
// share one volatility.
double MCOUDupire::state_spacing(double t) const {
    const double alpha = alpha_curve().value(t);
    return std::acosh(std::exp(alpha * alpha * ou_variance(t) / (0.5 * (n_states - 1))));
}

double MCOUDupire::jump_rate(double t0, double t1) const {
    if (t0 < first_jump_time)
        return 0.0;
    // A jump step shrinks the mean of s_k by the factor 1 - 2c. The factor divided by its standard
    // deviation has the autocorrelation exp(-kappa dt) sqrt(v(t0) / v(t1)), and this c matches it
    // to first order.
    return 0.25 * std::log(ou_variance(t1) / ou_variance(t0)) + 0.5 * (t1 - t0) * kappa;
}

void MCOUDupire::jump_bands(double t0, double t1, double* bands) const {
    const std::size_t n = std::size_t(n_states);
    const double c = jump_rate(t0, t1);
    // Down and up probabilities add up to (n - 1) c whatever the state, so one test covers the
    // whole chain.
    const double leave = double(n - 1) * c;
    if (leave > max_leave) {
        // The advised state count has to suit the whole grid, not just this step, so the largest
        // rate is searched. It starts from c because [t0, t1] need not be a step of the grid.
        double widest = c;
        for (std::size_t s = 0; s + 1 < time_grid.size(); ++s)
            widest = std::max(widest, jump_rate(time_grid[s], time_grid[s + 1]));
        overstated_jump(n, widest, leave, t0, t1);
    }
    // From state k down with probability k c, up with (n - 1 - k) c; the binomial weights
    // are stationary.
    for (std::size_t k = 0; k < n; ++k) {
        // With n = 5 and c = 0.1, state 1 moves down with probability 0.1, up with 0.3 and stays
        // with 0.6. The end states get 0 for the neighbour they lack.
        bands[k] = double(k) * c;
        bands[n + k] = 1.0 - leave;
        bands[2 * n + k] = double(n - 1 - k) * c;
    }
}

VectorHandle MCOUDupire::state_jump_matrix(double t0, double t1) const {
    VectorHandle bands = make_vector(3 * std::size_t(n_states));
    jump_bands(t0, t1, bands.data);
    return bands;
}

void MCOUDupire::apply_state_jumps(TridiagonalOperator& J, double t0, double t1, GridArray2D& V) const {
    jump_bands(t0, t1, J.coefficients.data);
    J.set_boundary_conditions(J.coefficients);
    for (std::size_t i = 0; i < V.size1; ++i)
        J.apply(row_of(V, i), row_of(V, i), 0.0, 0.0);
}

void MCOUDupire::apply_state_jumps(double t0, double t1, GridArray2D& V) const {
    TridiagonalOperator J(state_values, Neumann, Neumann);
    apply_state_jumps(J, t0, t1, V);
}

void MCOUDupire::calibrate_leverage() {
    const std::size_t N = time_grid.size(), p = spot_grid.size(), n = std::size_t(n_states);
    const double* t = time_grid.data;
    const MatrixHandle& Lambda = local_vol;
    const std::vector<BandNodes> bands = leverage_bands();

    GridArray2D P{make_vector(p * n), p, n};
    {
        const VectorHandle start = unit_mass_at_zero(spot_grid);
        for (std::size_t k = 0; k < n; ++k)
            column_of(P, k) = start;
    }
    const VectorHandle B = spot_d1 + spot_d2;
    TridiagonalOperator spot(spot_grid, Dirichlet, SecondDerivative);
    TridiagonalOperator J(state_values, Neumann, Neumann);
    VectorHandle G = make_vector(3 * p), q = make_vector(n), ratio = make_vector(p);

    for (std::size_t s = 0; s + 1 < N; ++s) {
        const double dt = t[s + 1] - t[s], tm = t[s] + dt / 2;
        // The variance factor of each state, the square of its volatility factor, hence the 2; the
        // mixing weight scales the exponent, so a weight of 0 makes every q_k equal to 1.
        q = exp(state_values * (2.0 * state_spacing(tm) * mixing_weight->value(tm, 0)));
        const double theta = s >= 3 ? 0.5 : 0.0;
        const VectorView L = Lambda.row(int(s));
        // The forward operator of each state acts on L^2 q_k P / 2.
        G = band_shift(B, L * L) * 0.5;
        for (std::size_t k = 0; k < n; ++k) {
            const VectorView Pk = column_of(P, k);
            // theta_step takes the operator with the sign of a discounting term, as r_d enters the
            // roll-back with a plus, so the forward diffusion is passed negated.
            theta_step(spot, Pk, G * (-q[k]), dt, theta);
            if (s % 10 == 4) {
                const double mass = dot(spot_widths, Pk);
                for (std::size_t i = 0; i < p; ++i)
                    Pk[i] = Pk[i] < 0.0 ? 0.0 : Pk[i] / mass;
            }
        }
        // P holds densities conditional on the state, not joint ones. The binomial weights satisfy
        // pi_j J_jk = pi_k J_kj, so J itself, not its transpose, carries them forward. Its rows
        // sum to 1, which keeps unit masses at 1.
        apply_state_jumps(J, t[s], t[s + 1], P);

        if (!leverage_ratio(P, state_weights, q, bands[s], ratio))
            model_limits::leverage_breakdown("1581", t[s + 1],
                                             "use a finer time grid (larger n_time) or a smaller vol of vol");
        scale_leverage_row(Lambda.row(int(s + 1)), ratio, bands[s]);
    }
    // No ratio is computed for time 0, so its row takes the next one. This has to wait until the
    // sweep is over, since the first step reads row 0.
    if (N > 1)
        Lambda.row(0) = Lambda.row(1);
    VectorHandle density = zeros(p);
    for (std::size_t k = 0; k < n; ++k)
        density += column_of(P, k) * state_weights[k];
    result = density;
}

template <bool StochVolOnly>
void MCOUDupire::roll_back_states(GridArray2D& V) {
    const std::size_t N = time_grid.size(), p = spot_grid.size(), n = std::size_t(n_states);
    if (N < 2)
        return;
    const double* t = time_grid.data;
    const PiecewiseConstant omega = omega_curve();
    MatrixHandle Lambda;
    if constexpr (!StochVolOnly) {
        const std::shared_ptr<Dupire> source = local_vol_source();
        Lambda = resample_local_vol(source->time_grid, source->spot_grid, source->local_vol);
    }
    const VectorHandle Bp = spot_d1 - spot_d2;
    const VectorHandle Z = zeros(3 * p);
    TridiagonalOperator J(state_values, Neumann, Neumann);
    VectorHandle L = make_vector(p), Q = make_vector(3 * p), R = make_vector(3 * p), e = make_vector(n);
    // These ones stay in place when the leverage is left out: Q is then the bare operator and e
    // carries the whole variance.
    for (std::size_t i = 0; i < p; ++i)
        L[i] = 1.0;

    for (std::size_t idx = N - 1; idx >= 1; --idx) {
        const double dt = t[idx] - t[idx - 1], tm = t[idx] - dt / 2;
        const double r_d = curve_derivative(process->domestic_curve, tm, rate_bump);
        // Fully implicit next to the maturity or a hand-over, Crank-Nicolson further back.
        const double theta = N - idx >= 3 ? 0.5 : 0.0;
        const double d = state_spacing(tm);
        if constexpr (StochVolOnly) {
            const double w = omega.value(tm);
            // s_k has the variance (n - 1) / 4, so the last factor is exp(-variance of d s_k), the
            // counterpart of exp(-alpha^2) in the continuous model.
            e = exp(state_values * (2.0 * d)) * (w * w * std::exp(-0.25 * d * d * double(n - 1)));
        } else {
            L = Lambda.row(int(idx));
            e = exp(state_values * (2.0 * d * mixing_weight->value(tm, 0)));
        }
        // The variance multiplies the derivatives from outside here, whereas the forward sweep has
        // it inside them, hence band_repeat in place of band_shift.
        Q = band_repeat(Bp, L * L) * 0.5;
        // R is rebuilt from the zero band at each step, so the drift subtracted below does not
        // build up over the steps.
        R = add_to_diagonal(Z, r_d);
        if (coordinate_flag == 0) {
            const double r_f = curve_derivative(process->foreign_curve, tm, rate_bump);
            R -= spot_d1 * (r_d - r_f);
        }
        for (std::size_t k = 0; k < n; ++k)
            theta_step(spot_operator, column_of(V, k), R + Q * e[k], dt, theta);
        apply_state_jumps(J, t[idx - 1], t[idx], V);
    }
}

void MCOUDupire::roll_back(GridArray2D& V) { roll_back_states<false>(V); }
void MCOUDupire::roll_back_sv(GridArray2D& V) { roll_back_states<true>(V); }

template <bool StochVolOnly>
double MCOUDupire::value_states() {
    const GridArray2D V = roll_back_stages_2d(std::size_t(n_states),
                                              [this](GridArray2D& A) { roll_back_states<StochVolOnly>(A); });
    // The chain starts in its stationary distribution, so today's value is the binomial average
    // over the starting states, matching the equal starting densities of the calibration.
    VectorHandle values = zeros(V.size1);
    for (std::size_t k = 0; k < V.size2; ++k)
        values += column_of(V, k) * state_weights[k];
    result = values;
    return Interp1D(spot_grid, result, false, 0).value(0.0, 0);
}

double MCOUDupire::pv() { return value_states<false>(); }
double MCOUDupire::pv_sv() { return value_states<true>(); }

MatrixHandle MCOUDupire::output(const std::string& code, int dimension, double position) {
    // Both codes run a full roll-back and overwrite result, so "result" returns the profile of
    // whichever ran last.
    if (code == "pv" || code == "pv_sv")
        return scalar_matrix(code == "pv" ? pv() : pv_sv());
    if (code == "result")
        return column_matrix(result);
    return OUDupire::output(code, dimension, position);
}

}  // namespace Ostrel
