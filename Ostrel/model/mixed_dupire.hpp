#pragma once
#include <Ostrel/model/dupire.hpp>

#include <memory>
#include <string>

namespace Ostrel {

// Mixed local volatility: a path in mixture state j (node z_j of a standard normal drawn
// once, weight pi_j) has the variance sigma_L(t, x)^2 exp(2 w(t) alpha(t) z_j), sigma_L the
// Dupire local volatility scaled by a leverage, w the user's mixing weight. The
// stochastic-volatility part alone has the variance omega(t)^2 exp(2 alpha(t) z_j - alpha(t)^2);
// omega and alpha are step functions over the vol tenors.
class MixedDupire : public Dupire {
public:
    // Calibration: the Dupire surface, the stochastic-volatility fit per tenor, then the
    // leverage by a forward density sweep over all states. table: times in column 0, mixing
    // weights in column 1; n_states Gauss-Hermite states.
    MixedDupire(int n_spot, int n_time, double T, std::shared_ptr<Process> process,
                const MatrixHandle& table, int n_states);
    // The stochastic-volatility fit alone over the process's expiries: no grids, no product,
    // no local volatility.
    MixedDupire(std::shared_ptr<Process> process, const MatrixHandle& table, int n_states);
    // Valuation model: shares the calibrated model's states, mixing weight and parameters.
    MixedDupire(int n_spot, int n_time, std::shared_ptr<MixedDupire> calibrated,
                std::shared_ptr<Product> product);

    ModelType type() const override { return MixedDupireType; }
    // "pv", "pv_sv", "result", "vol_tenor", "vol_omega", "vol_alpha", "mix_wgts", then the
    // Dupire codes ("localvol" is sigma_L on a calibration model).
    MatrixHandle output(const std::string& code, int dimension, double position) override;

    void calibrate_stochvol();
    void calibrate_leverage();

    // Value grids with one column per mixture state, rolled back over the current stage with
    // the full dynamics, or with the stochastic-volatility part alone.
    void roll_back(GridArray2D& V);
    void roll_back_sv(GridArray2D& V);
    // The weighted value at today's spot; result := the weighted value vector.
    double pv();
    double pv_sv();

    VectorHandle vol_omega;
    VectorHandle vol_alpha;
    std::shared_ptr<Interp1D> mixing_weight;
    GaussHermite states;
    // The terminal mixture density after calibration, the weighted value vector after a
    // valuation.
    VectorHandle result;

protected:
    PiecewiseConstant omega_curve() const { return {vol_tenors, vol_omega}; }
    PiecewiseConstant alpha_curve() const { return {vol_tenors, vol_alpha}; }

private:
    // Sum over the states of their weights times the columns of V.
    VectorHandle weighted_states(const GridArray2D& V) const;
    template <class RollBack>
    double value(RollBack&& roll_back);
};

}  // namespace Ostrel
