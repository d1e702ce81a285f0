#pragma once
#include <Ostrel/Product.hpp>
#include <Ostrel/Utility.hpp>
#include <Ostrel/model/shared_from_this.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace Ostrel {

class Process;

enum ModelType : int {
    StaticReplicationType = 0,
    DupireType = 1,
    MixedDupireType = 2,
    OUDupireType = 3,
    MCOUDupireType = 4,
    GeneralDupireType = 5,
    MixedGeneralDupireType = 6,
};

// The grids of a backward or forward PDE computation (see setup_stage).
enum PdeStage : int {
    BeforeWindowStage = 0,  // [0, window_start], forward coordinates
    WindowStage = 1,        // [window_start, window_end], spot coordinates between the barriers
    AfterWindowStage = 2,   // [window_end, T], forward coordinates
    ValuationStage = 3,     // [0, T] for a product without barrier, valuation models
    CalibrationStage = 4,   // [0, T], laid out by the main constructor
};

// A value function on the spot grid times a second dimension; element (i, j) is
// data[i + j * size1], so each column (one state's spot profile) is contiguous.
struct GridArray2D {
    VectorHandle data;
    std::size_t size1 = 0;
    std::size_t size2 = 0;

    MatrixHandle to_matrix() const;
};

// A value function on the spot grid times two further dimensions; element (i, j, k) is
// data[i + (j + k * size2) * size1].
struct GridArray3D {
    VectorHandle data;
    std::size_t size1 = 0;
    std::size_t size2 = 0;
    std::size_t size3 = 0;
};

// The base of every model: the process, the product, the grid sizes, the grids of the
// current PDE stage with their bands and operator, and in a valuation model (a clone) the
// calibrated model whose results it uses.
//
// Coordinates of the spot grid: with coordinate_flag 1, x = ln(S / F(t)) at the time t of the
// grid point (forward coordinates); with 0, x = ln(S / S0) (spot coordinates).
class IModel : public InheritableEnableSharedFromThis<IModel> {
public:
    // Calibration model: a call at the spot with maturity T as the default product, and the
    // calibration grids (CalibrationStage).
    IModel(int n_spot, int n_time, double T, std::shared_ptr<Process> process);
    // Valuation model: shares the calibrated model's process; no grids until a stage is laid.
    IModel(int n_spot, int n_time, std::shared_ptr<IModel> calibrated,
           std::shared_ptr<Product> product);
    // Members only; the subclass fills what it needs.
    IModel();

    virtual ModelType type() const = 0;
    // "spot_grid" and "time_grid" of the last stage laid out, as n x 1 matrices.
    virtual MatrixHandle output(const std::string& code, int dimension, double position);

    // Lays out the grids, bands and operator of a PDE stage.
    void setup_stage(int stage);

    // ln(level / F(t))
    double log_moneyness(const double& level, double t) const;
    // (first, last): the spot nodes strictly inside the central band of probability 1 - 2q of
    // the smile at t.
    std::pair<std::uint64_t, std::uint64_t> grid_index_range(double q, double t) const;

    // The product's payoff on the spot grid, in the grid's coordinates at maturity.
    VectorHandle payoff_on_spot_grid() const;
    GridArray2D payoff_grid_2d(std::size_t size2) const;
    GridArray3D payoff_grid_3d(std::size_t size2, std::size_t size3) const;

    // Hand a value function from previous_spot_grid to spot_grid at the last time of the
    // current time grid, changing between forward and spot coordinates. Values beyond the
    // previous grid's ends take the end values.
    VectorHandle forward_to_spot_1d(const VectorHandle& V) const;
    VectorHandle spot_to_forward_1d(const VectorHandle& V) const;
    GridArray2D forward_to_spot_2d(const GridArray2D& A) const;
    GridArray2D spot_to_forward_2d(const GridArray2D& A) const;
    GridArray3D forward_to_spot_3d(const GridArray3D& A) const;
    GridArray3D spot_to_forward_3d(const GridArray3D& A) const;

    // A local-volatility surface LV0 on (T0, X0) in forward coordinates, resampled onto the
    // current time grid (rows) and spot grid (columns) in the current coordinates.
    MatrixHandle resample_local_vol(const VectorHandle& T0, const VectorHandle& X0,
                                    const MatrixHandle& LV0) const;

    int coordinate_flag = 1;
    VectorHandle previous_spot_grid;
    VectorHandle delta_set;
    VectorHandle vol_tenors;
    std::shared_ptr<IModel> calibrated_model;
    std::shared_ptr<Process> process;
    std::shared_ptr<Product> product;
    std::uint64_t n_time = 0;
    std::uint64_t n_spot = 0;
    VectorHandle time_grid;
    VectorHandle spot_grid;
    VectorHandle spot_widths;
    VectorHandle spot_d1;
    VectorHandle spot_d2;
    TridiagonalOperator spot_operator;

private:
    double handover_shift() const;
    void hand_over(const double* from, double* to, double shift) const;
};

}  // namespace Ostrel
