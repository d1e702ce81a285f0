#pragma once
#include <Ostrel/model/dupire.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Ostrel {

// Stochastic local volatility: the log-moneyness x diffuses with volatility L(t, x) l(t, Y),
// l(t, y) = exp(alpha(t) w(t) y), where Y is an Ornstein-Uhlenbeck factor
// dY = -kappa Y dt + sigma dW_Y with Y(0) ~ N(0, s0^2), correlated with the spot by rho(t), and
// w(t) the user's mixing weight. omega, alpha and rho are step functions over the vol tenors;
// the leverage L is calibrated so that L^2 E[l^2 | x] is the Dupire local variance.
class OUDupire : public Dupire {
public:
    // Calibration: the Dupire surface, the stochastic-vol fit per tenor (rho with abs(rho) < 1
    // at every tenor; any other value calibrates rho per tenor to the SABR correlation), the
    // factor grid, then the leverage by a forward sweep of the joint density. mixing_weights:
    // times in column 0, weights in column 1.
    OUDupire(int n_spot, int n_time, double T, std::shared_ptr<Process> process,
             const MatrixHandle& mixing_weights, double s0, double kappa, double sigma, double rho);
    // The stochastic-vol fit alone with rho = 0: no factor grid, no leverage.
    OUDupire(int n_spot, int n_time, double T, std::shared_ptr<Process> process,
             const MatrixHandle& mixing_weights, double s0, double kappa, double sigma);
    // Valuation model: shares the calibrated model's parameters and reads its leverage.
    OUDupire(int n_spot, int n_time, std::shared_ptr<OUDupire> calibrated,
             std::shared_ptr<Product> product);

    ModelType type() const override { return OUDupireType; }
    // "pv", "pv_sv", "result", "vol_tenor", "vol_omega", "vol_alpha", "vol_rho", "mix_wgts",
    // then the Dupire codes ("localvol" is the leverage matrix).
    MatrixHandle output(const std::string& code, int dimension, double position) override;

    // Variance of the factor at t.
    double ou_variance(double t) const;
    VectorHandle ou_variance(const VectorHandle& ts) const;

    void calibrate_stochvol(double rho);
    void setup_vol_factor_grid();
    void calibrate_leverage();

    // Value grids V[i, j] at spot node i and factor node j, rolled back over the current
    // stage with the full dynamics, or with the stochastic-vol part alone (no leverage).
    void roll_back(GridArray2D& V);
    void roll_back_sv(GridArray2D& V);
    double pv();
    double pv_sv();

    VectorHandle vol_grid;
    VectorHandle vol_widths;
    VectorHandle vol_d1;
    VectorHandle vol_d2;
    VectorHandle vol_rho;
    // The joint density at the last time node after calibration, the value grid after a
    // valuation (rows: spot nodes, columns: factor nodes).
    MatrixHandle result;
    double kappa_min = 1e-4;
    double rho_min = 0.01;
    double s0 = 0.0;
    double kappa = 0.0;
    double sigma = 0.0;
    VectorHandle vol_omega;
    VectorHandle vol_alpha;
    std::shared_ptr<Interp1D> mixing_weight;

protected:
    // The step functions over the vol tenors.
    PiecewiseConstant omega_curve() const { return {vol_tenors, vol_omega}; }
    PiecewiseConstant alpha_curve() const { return {vol_tenors, vol_alpha}; }
    PiecewiseConstant rho_curve() const { return {vol_tenors, vol_rho}; }

    // Row s + 1 of the leverage matrix times ratio(k) inside the central band of the smile at
    // t (precomputed per step as band[s]), and times the nearest band node's ratio outside it.
    struct BandNodes {
        std::size_t lo;
        std::size_t hi;
    };
    std::vector<BandNodes> leverage_bands() const;
    static void scale_leverage_row(const VectorView& row, const VectorHandle& ratio, BandNodes band);
    // ratio(i) = sqrt(sum_j w_j P(i, j) / sum_j w_j f_j P(i, j)) at the band's nodes i: the
    // factor that divides the conditional mean of f given the spot node out of the leverage.
    // False when a node has no usable ratio (model_limits::leverage_node_ratio); nodes without
    // mass take their neighbour's.
    static bool leverage_ratio(const GridArray2D& P, const VectorHandle& w, const VectorHandle& f,
                               BandNodes band, VectorHandle& ratio);

    // Column j (one state's spot profile, contiguous) and row i (one spot node's states,
    // strided) of a grid array.
    static VectorView column_of(const GridArray2D& A, std::size_t j) {
        return VectorView(A.data.data + j * A.size1, A.size1, 1);
    }
    static VectorView row_of(const GridArray2D& A, std::size_t i) {
        return VectorView(A.data.data + i, A.size2, A.size1);
    }
    static VectorHandle zeros(std::size_t n);
    // W := dy(dx(A)): dx along every factor node's spot column, then dy along every spot
    // node's factor row; the explicit cross-derivative term of both sweeps.
    static void apply_cross_term(const TridiagonalOperator& dx, const TridiagonalOperator& dy,
                                 const GridArray2D& A, const GridArray2D& W);

private:
    // Everything but the fit: the Dupire surface, the factor parameters and the mixing weight.
    struct Unfitted {};
    OUDupire(Unfitted, int n_spot, int n_time, double T, std::shared_ptr<Process> process,
             const MatrixHandle& mixing_weights, double s0, double kappa, double sigma);

    // Half-width of the factor grid; "invalid vol factor variance" when the factor has none.
    double factor_half_width() const;

    template <bool StochVolOnly>
    void roll_back_2d(GridArray2D& V);
    template <bool StochVolOnly>
    double value_2d();
};

}  // namespace Ostrel
