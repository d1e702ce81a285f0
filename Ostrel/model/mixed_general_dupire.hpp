#pragma once
#include <Ostrel/model/general_dupire.hpp>

#include <memory>
#include <string>

namespace Ostrel {

// The three-factor model with a static mixture on top: in mixture state i (node z_i of a
// standard normal drawn once, weight pi_i) the local volatility at t is scaled by
// exp(w(t) alpha(t) z_i), w the user's mixing weight and alpha the volatility of variance of
// the mixed model's stochastic-volatility fit. A second leverage pass over the states' densities
// rescales the corrected surface so that the mixture reproduces the single-state model.
class MixedGeneralDupire : public GeneralDupire {
public:
    // Calibration: the three-factor calibration, the stochastic-volatility fit of the mixed
    // model (table: times in column 0, mixing weights in column 1; n_states Gauss-Hermite
    // states), then the mixture leverage.
    MixedGeneralDupire(int n_spot, int n_time, double T, std::shared_ptr<Process> process,
                       std::shared_ptr<HullWhite1F> domestic, std::shared_ptr<HullWhite1F> foreign,
                       const VectorHandle& rho_sf_times, const VectorHandle& rho_sf_values,
                       const VectorHandle& rho_sd_times, const VectorHandle& rho_sd_values,
                       const VectorHandle& rho_df_times, const VectorHandle& rho_df_values,
                       const MatrixHandle& table, int n_states);
    // Valuation model: shares the states, the mixing weight and alpha with the calibrated model.
    MixedGeneralDupire(int n_spot, int n_time, std::shared_ptr<MixedGeneralDupire> calibrated,
                       std::shared_ptr<Product> product);

    ModelType type() const override { return MixedGeneralDupireType; }
    // "pv", then the three-factor codes ("result" slices the last state's value cube).
    MatrixHandle output(const std::string& code, int dimension, double position) override;

    // Rescales the local-vol matrix row by row by the ratio of the states' marginals.
    void calibrate_leverage();
    // The weighted sum over the states of the three-factor values with the scaled surface;
    // the calibrated model's surface is only read.
    double pv();

    // alpha(t) on the tenors of the fit, shared with the process's expiries
    VectorHandle alpha_tenors;
    VectorHandle vol_alpha;
    std::shared_ptr<Interp1D> mixing_weight;
    GaussHermite states;

private:
    // exp(w(t) alpha(t) z), the volatility factor of the state at node z
    double state_factor(double t, double z) const;
};

}  // namespace Ostrel
