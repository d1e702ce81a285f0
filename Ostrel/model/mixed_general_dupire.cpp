/*
 * Carries the static volatility mixture over to a model with spot and two Hull-White rates. A
 * temporary MixedDupire supplies the states, alpha and mixing weight; calibration then moves one
 * three-dimensional density per state forward together and rescales local_vol row by row from
 * their spot marginals. Valuation runs the base pricer once per state on a scaled copy of the
 * calibrated surface and adds up the weighted prices. Both directions use state_factor, so a
 * change there affects calibration and pricing alike.
 */
#include <Ostrel/model/mixed_general_dupire.hpp>

#include <Ostrel/model/limits.hpp>
#include <Ostrel/model/mixed_dupire.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Ostrel {

namespace {

// The density cubes of the states and the two work cubes, for a count of states the mixed
// model accepts; other counts are its to reject.
double cubes_of(int n_states) { return n_states >= 1 && n_states <= 1000 ? double(n_states) + 2.0 : 3.0; }

}  // namespace

MixedGeneralDupire::MixedGeneralDupire(int n_spot, int n_time, double T, std::shared_ptr<Process> process,
                                       std::shared_ptr<HullWhite1F> domestic, std::shared_ptr<HullWhite1F> foreign,
                                       const VectorHandle& rho_sf_times, const VectorHandle& rho_sf_values,
                                       const VectorHandle& rho_sd_times, const VectorHandle& rho_sd_values,
                                       const VectorHandle& rho_df_times, const VectorHandle& rho_df_values,
                                       const MatrixHandle& table, int n_states)
    : GeneralDupire(checked_spot_count(n_spot, cubes_of(n_states)), n_time, T, std::move(process),
                    std::move(domestic), std::move(foreign), rho_sf_times, rho_sf_values, rho_sd_times,
                    rho_sd_values, rho_df_times, rho_df_values) {
    {
        // Uses the member because the parameter of the same name has been moved into the base. The
        // inner block releases the fit before the density cubes are allocated; what is kept of it
        // is copied into members.
        const auto fit = std::make_shared<MixedDupire>(this->process, table, n_states);
        alpha_tenors = fit->vol_tenors;
        vol_alpha = fit->vol_alpha;
        mixing_weight = fit->mixing_weight;
        states = fit->states;
    }
    valuation_sweeps = states.n;
    // Counts one cube per state plus two work cubes on the actual grid sizes, and has to precede
    // calibrate_leverage, which allocates them.
    check_cube_size(states.n + 2, spot_grid.size(), time_grid.size(), states.n);
    calibrate_leverage();
}

// Takes over the fitted parameters without calibrating; the surface is fetched in pv through
// local_vol_source().
MixedGeneralDupire::MixedGeneralDupire(int n_spot, int n_time, std::shared_ptr<MixedGeneralDupire> calibrated,
                                       std::shared_ptr<Product> product)
    : GeneralDupire(n_spot, n_time, calibrated, std::move(product)),
      alpha_tenors(calibrated->alpha_tenors),
      vol_alpha(calibrated->vol_alpha),
      mixing_weight(calibrated->mixing_weight),
      states(calibrated->states) {
    valuation_sweeps = states.n;
}

// A factor on volatility, so variance takes its square. With weight 0.5, alpha 0.4 and z = 1 it is
// exp(0.2), about 1.221; z = 0 gives 1.
double MixedGeneralDupire::state_factor(double t, double z) const {
    const PiecewiseConstant alpha{alpha_tenors, vol_alpha};
    return std::exp(mixing_weight->value(t, 0) * alpha.value(t) * z);
}

// All states must finish step m before row m + 1 is scaled, because the ratio sums over them, and
// step m + 1 then diffuses with that row. The surface is changed in place, so this may run only
// once per unscaled surface.
void MixedGeneralDupire::calibrate_leverage() {
    const std::size_t n = states.n, Nx = spot_grid.size(), Nt = time_grid.size();
    std::vector<GridArray3D> P;
    P.reserve(n);
    for (std::size_t i = 0; i < n; ++i) P.push_back(separable_grid_function());
    VectorHandle A = make_vector(Nx), num = make_vector(Nx), den = make_vector(Nx), s = make_vector(Nx);
    // A view on s, so refilling s for each state also updates what three_factor_step reads.
    const VectorView state_vol(s.data, Nx);

    for (std::size_t m = 0; m + 1 < Nt; ++m) {
        const double tau = time_grid[m + 1];
        const auto [lo, hi] = grid_index_range(1.2e-5, tau);
        // With an empty or out-of-range band the densities still advance, but row m + 1 stays
        // unscaled.
        const bool band = lo <= hi && hi < Nx;
        for (std::size_t q = 0; q < Nx; ++q) num[q] = den[q] = 0.0;

        for (std::size_t i = 0; i < n; ++i) {
            // the state's factor at the start of the step
            const double v = state_factor(time_grid[m], states.nodes[i]);
            copy_expr(local_vol.row(int(m)) * v, s);
            three_factor_step(m, state_vol, P[i]);
            // the marginal is taken before the renormalisation
            if (m % 10 == 4) {
                // Steps 4, 14, 24 and so on need the marginal over the whole grid for renormalise;
                // the others compute only the band.
                spot_marginal(P[i], A, 0, Nx - 1);
                renormalise(P[i], A, tau);
            } else if (band) {
                spot_marginal(P[i], A, lo, hi);
            }
            if (!band)
                continue;
            const double pi = states.weights[i];
            for (std::size_t j = lo; j <= hi; ++j) {
                // A is indexed by grid node, num and den from the band's lower edge: with lo = 20,
                // node 25 goes to entry 5. Weights of 0.5, equal marginals and v of 0.8 and 1.2
                // give 1 / 1.04, a volatility factor of about 0.981.
                num[j - lo] += pi * A[j];
                den[j - lo] += v * v * pi * A[j];
            }
        }
        if (!band)
            continue;

        // nodes outside the band take the ratio of its nearest edge
        const VectorView row = local_vol.row(int(m + 1));
        for (std::size_t k = 0; k < Nx; ++k) {
            // With lo = 20 and hi = 80, node 5 reads entry 0 and node 90 entry 60.
            const std::size_t q = std::clamp<std::size_t>(k, lo, hi) - lo;
            const double ratio = num[q] / den[q];
            // a node without density leaves its entry as it is
            if (model_limits::usable_leverage_ratio(ratio))
                row[k] *= std::sqrt(ratio);
        }
    }
    // No ratio is formed for time 0, so row 0 takes the first scaled row.
    if (Nt >= 2)
        local_vol.row(0) = local_vol.row(1);
}

// The state is fixed for the life of a path, so the price is the weighted average of the states'
// prices. Each surface row is scaled at its own time, as in the calibration.
double MixedGeneralDupire::pv() {
    const std::shared_ptr<Dupire> C = local_vol_source();
    const MatrixHandle& LV = C->local_vol;
    // each state values with its own scaled copy; the calibrated surface is only read
    MatrixHandle scaled = make_matrix(LV.size1(), LV.size2());
    double total = 0.0;
    for (std::size_t i = 0; i < states.n; ++i) {
        for (std::size_t r = 0; r < LV.size1(); ++r)
            scaled.row(int(r)) = LV.row(int(r)) * state_factor(C->time_grid[r], states.nodes[i]);
        total += states.weights[i] * GeneralDupire::pv(&scaled);
    }
    return total;
}

MatrixHandle MixedGeneralDupire::output(const std::string& code, int dimension, double position) {
    if (code == "pv")
        return scalar_matrix(pv());
    return GeneralDupire::output(code, dimension, position);
}

}  // namespace Ostrel
