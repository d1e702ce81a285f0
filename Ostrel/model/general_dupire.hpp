#pragma once
#include <Ostrel/model/dupire.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace Ostrel {

class HullWhite1F;

// Local volatility with Hull-White domestic and foreign short rates: the state is the spot's
// log-moneyness x, the foreign rate factor y_f and the domestic rate factor y_d. The Dupire
// surface is corrected for stochastic rates by a forward sweep of the discounted density on
// the three-dimensional grid; products are valued by the staged backward PDE on that grid.
//
// A value or density cube is a GridArray3D over (spot, foreign, domestic) nodes.
class GeneralDupire : public Dupire {
public:
    // Calibration: the Dupire surface on the calibration grids, then the rate grids and the
    // correction of the surface. The three (times, values) pairs are step functions of the
    // spot/foreign, spot/domestic and domestic/foreign correlations.
    GeneralDupire(int n_spot, int n_time, double T, std::shared_ptr<Process> process,
                  std::shared_ptr<HullWhite1F> domestic, std::shared_ptr<HullWhite1F> foreign,
                  const VectorHandle& rho_sf_times, const VectorHandle& rho_sf_values,
                  const VectorHandle& rho_sd_times, const VectorHandle& rho_sd_values,
                  const VectorHandle& rho_df_times, const VectorHandle& rho_df_values);
    // Valuation model: shares the rate models and correlations of the calibrated model and
    // reads its corrected surface; lays out its own rate grids for the product's maturity.
    GeneralDupire(int n_spot, int n_time, std::shared_ptr<GeneralDupire> calibrated,
                  std::shared_ptr<Product> product);

    ModelType type() const override { return GeneralDupireType; }
    // "pv" (1 x 1) and "result" (a slice of the cube at a spot, foreign or domestic node chosen
    // by dimension 0, 1 or 2 and a position in [0, 1]), then the Dupire codes.
    MatrixHandle output(const std::string& code, int dimension, double position) override;

    // The product's value at today's spot and today's rates; result := the value cube. The
    // surface, when given, replaces the calibrated model's own surface (same grids); neither
    // is changed.
    double pv(const MatrixHandle* surface = nullptr);
    // Rolls V from the last to the first time of the current stage, in place.
    void roll_back(GridArray3D& V, const MatrixHandle* surface = nullptr);

    // The rate grids for the product's maturity, symmetric about 0 (a node) over four standard
    // deviations of each factor, with their bands and widths.
    void setup_rate_grids(int n);
    // The initial density: unit mass at the node nearest 0 in each dimension.
    GridArray3D separable_grid_function() const;
    // Advances the discounted density P from t_m to t_(m+1) of the calibration time grid under
    // the local volatility s (a row over the spot grid): explicit cross terms, then one fully
    // implicit sweep per dimension. Allocates nothing.
    void three_factor_step(std::size_t m, const VectorView& s, GridArray3D& P);
    // Corrects the local-vol matrix row by row; result := the terminal density.
    void calibrate_leverage();

    PiecewiseConstant rho_spot_foreign;
    PiecewiseConstant rho_spot_domestic;
    PiecewiseConstant rho_domestic_foreign;
    std::shared_ptr<HullWhite1F> hw_domestic;
    std::shared_ptr<HullWhite1F> hw_foreign;
    VectorHandle foreign_d1, foreign_d2;
    VectorHandle domestic_d1, domestic_d2;
    VectorHandle spot_d12;
    VectorHandle domestic_rate_term;
    VectorHandle foreign_rate_term;
    GridArray3D work1, work2;
    TridiagonalOperator cross_spot_op, cross_foreign_op, cross_domestic_op;
    TridiagonalOperator spot_op;
    TridiagonalOperator foreign_op, domestic_op;
    GridArray3D result;
    VectorHandle foreign_grid, domestic_grid;
    VectorHandle foreign_widths, domestic_widths;

protected:
    // n_spot as given when `cubes` cubes over its spot grid and the rate grids it implies can be
    // held, else "invalid grid size"; checked before any grid is laid out. Counts that are no
    // counts are left to the frame.
    static int checked_spot_count(int n_spot, double cubes);
    // "invalid grid size" when `cubes` cubes over the given spot nodes and the rate grids, or
    // `sweeps` sweeps of one cube over `time_points` times, exceed what a worksheet call may ask.
    void check_cube_size(std::size_t cubes, std::size_t spot_points, std::size_t time_points,
                         std::size_t sweeps = 1) const;
    // The domestic short rate's initial instantaneous forward at t.
    double domestic_forward(double t) const;
    // A(i) := the density's spot marginal sum over j, k of w_f(j) w_d(k) P(i, j, k) for
    // lo <= i <= hi.
    void spot_marginal(const GridArray3D& P, VectorHandle& A, std::size_t lo, std::size_t hi) const;
    // Cuts the negative overshoots of P and scales it to the discounted mass D(tau), given its
    // full spot marginal A.
    void renormalise(GridArray3D& P, const VectorHandle& A, double tau) const;

    // Roll-backs that one valuation runs per stage (one per mixture state in the mixed model).
    std::size_t valuation_sweeps = 1;

private:
    // R_d and R_f at time t on the rate grids, written into the rate-term Vectors.
    void set_rate_terms(double t);

    // scratch of three_factor_step, sized by the calibration constructor
    TridiagonalOperator cross_foreign_tmp;
    VectorHandle spot_sweep_bands;
    VectorHandle foreign_sweep_bands;
};

}  // namespace Ostrel
