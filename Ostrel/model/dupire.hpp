#pragma once
#include <Ostrel/model/limits.hpp>
#include <Ostrel/model/model.hpp>

namespace Ostrel {

// Local volatility: dS / S = (r_d - r_f) dt + sigma(t, S) dW with sigma the Dupire surface of
// the process's smiles on the calibration grids. Values by backward theta steps over the
// stages of the product.
class Dupire : public IModel {
public:
    // Calibration: the frame's calibration grids, then the local volatility on them.
    Dupire(int n_spot, int n_time, double T, std::shared_ptr<Process> process);
    // Valuation model: reads the calibrated model's surface; holds none of its own.
    Dupire(int n_spot, int n_time, std::shared_ptr<IModel> calibrated,
           std::shared_ptr<Product> product);

    ModelType type() const override { return DupireType; }
    // "pv" (1 x 1) and "localvol" (the surface itself, shared), then the frame's codes.
    MatrixHandle output(const std::string& code, int dimension, double position) override;

    // The product's value at today's spot.
    double pv();
    // Rolls V, given on the spot grid at the last time of the current time grid, back to the
    // first time, in place.
    void roll_back(VectorHandle& V);

    // Rows: calibration time grid, columns: calibration spot grid (forward coordinates).
    // Empty (0 x 0) in a valuation model.
    MatrixHandle local_vol;

protected:
    // Members only, with an empty surface: the frame's member-only form.
    Dupire();

    // One backward step of the current stage, from time index E to E - 1: its length, mid
    // time, the rates there (r_f only in spot coordinates, else 0) and theta, fully implicit
    // for the two steps where every roll-back starts and Crank-Nicolson for the rest.
    struct BackwardStep {
        std::size_t E;
        double dt, tm, r_d, r_f, theta;
    };
    BackwardStep backward_step(std::size_t E) const;
    // step(BackwardStep) for E = N - 1 down to 1 over the N points of the current time grid;
    // the roll-backs of the variants supply the coefficients and solves of a step.
    template <class Step>
    void for_each_backward_step(Step&& step) const {
        for (std::size_t E = time_grid.size(); E-- > 1;)
            step(backward_step(E));
    }

    // The model whose surface the roll-backs use: the calibration model at the end of the
    // chain of calibrated models, or this one. "inconsistent calibrated model" when that is no
    // Dupire model or its surface does not match its grids.
    std::shared_ptr<Dupire> local_vol_source();
    // One backward step (I + (1 - theta) dt B) V_new = (I - theta dt B) V through spot_operator,
    // B the negated spatial operator in band layout; boundary values 0.
    void theta_step(VectorHandle& V, const VectorHandle& B, double dt, double theta);
    // The same step through another operator, on a contiguous Vector or one column of a grid
    // array, B a band Vector or an element-wise expression of one.
    template <class Values, class Bands>
    static void theta_step(TridiagonalOperator& op, const Values& V, const Bands& B, double dt,
                           double theta);

    // The stage sequence of pv on a value grid of size2 columns (one per state of a second
    // dimension): each stage's terminal values rolled back in place by roll_back(V). Leaves
    // the grids of the last stage in place.
    template <class RollBack>
    GridArray2D roll_back_stages_2d(std::size_t size2, RollBack&& roll_back);
};

template <class Values, class Bands>
void Dupire::theta_step(TridiagonalOperator& op, const Values& V, const Bands& B, double dt,
                        double theta) {
    op.set_coefficients(add_to_diagonal(B * (-theta * dt), 1.0));
    op.apply(V, V, 0.0, 0.0);
    op.set_coefficients(add_to_diagonal(B * ((1.0 - theta) * dt), 1.0));
    op.solve(V, V, 0.0, 0.0);
}

template <class RollBack>
GridArray2D Dupire::roll_back_stages_2d(std::size_t size2, RollBack&& roll_back) {
    const auto stage = [&](int s) {
        setup_stage(s);
        model_limits::check_grid_array(time_grid.size(), spot_grid.size(), size2);
    };
    GridArray2D V;
    if (product->is_barrier()) {
        stage(AfterWindowStage);
        V = payoff_grid_2d(size2);
        roll_back(V);
        stage(WindowStage);
        V = forward_to_spot_2d(V);
        roll_back(V);
        stage(BeforeWindowStage);
        V = spot_to_forward_2d(V);
        roll_back(V);
    } else {
        if (calibrated_model)
            stage(ValuationStage);
        else
            model_limits::check_grid_array(time_grid.size(), spot_grid.size(), size2);
        V = payoff_grid_2d(size2);
        roll_back(V);
    }
    return V;
}

}  // namespace Ostrel
