#pragma once
#include <Ostrel/model/ou_dupire.hpp>

#include <memory>
#include <string>

namespace Ostrel {

// The Ornstein-Uhlenbeck stochastic local volatility with the factor replaced by a Markov
// chain of n states s_k = k - (n - 1) / 2 with binomial stationary weights; the state scales
// the volatility by exp(d(t) w(t) s_k), the spacing d matching the exponential moment of
// alpha Y. One spot PDE per state, coupled by nearest-neighbour jumps between time steps; no
// spot/state correlation.
class MCOUDupire : public OUDupire {
public:
    // Calibration: the stochastic-vol fit with rho = 0, then the leverage by a forward sweep
    // of one spot density per state.
    MCOUDupire(int n_spot, int n_time, double T, std::shared_ptr<Process> process,
               const MatrixHandle& mixing_weights, double s0, double kappa, double sigma, int n_states);
    // Valuation model: shares the calibrated model's parameters and states, reads its leverage.
    MCOUDupire(int n_spot, int n_time, std::shared_ptr<MCOUDupire> calibrated,
               std::shared_ptr<Product> product);

    ModelType type() const override { return MCOUDupireType; }
    // "pv", "pv_sv", "result" (a column over the spot grid), then the codes of OUDupire.
    MatrixHandle output(const std::string& code, int dimension, double position) override;

    // d(t) with cosh(d)^(n-1) = exp(2 alpha(t)^2 v(t)).
    double state_spacing(double t) const;
    // The jump probabilities over [t0, t1] as bands [lower | diagonal | upper] of 3n values;
    // "overstated jump" when the chain would leave a state with probability above 0.8, after
    // the state count, the step and what to change.
    VectorHandle state_jump_matrix(double t0, double t1) const;
    // V[i, .] := J V[i, .] at every spot node, J the jump matrix over [t0, t1].
    void apply_state_jumps(double t0, double t1, GridArray2D& V) const;

    void calibrate_leverage();
    // Value grids V[i, k] at spot node i in state k, rolled back over the current stage with
    // the full dynamics, or with the stochastic-vol part alone (no leverage).
    void roll_back(GridArray2D& V);
    void roll_back_sv(GridArray2D& V);
    double pv();
    double pv_sv();

    int n_states = 0;
    VectorHandle state_values;
    VectorHandle state_weights;
    // The state-weighted spot profile: the density at the last time node after calibration,
    // the time-0 values after a valuation.
    VectorHandle result;

private:
    // c over [t0, t1]: the probability of a jump to each neighbour per unit of distance from
    // the middle state; 0 for steps that start before the first week.
    double jump_rate(double t0, double t1) const;
    // The jump bands over [t0, t1] into 3n values at bands.
    void jump_bands(double t0, double t1, double* bands) const;
    // apply_state_jumps through a Neumann operator on the states: with lower_0 = upper_(n-1) = 0
    // its boundary rows are the plain rows of J.
    void apply_state_jumps(TridiagonalOperator& J, double t0, double t1, GridArray2D& V) const;

    template <bool StochVolOnly>
    void roll_back_states(GridArray2D& V);
    template <bool StochVolOnly>
    double value_states();
};

}  // namespace Ostrel
