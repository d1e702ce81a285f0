// The glue between PDE stages: terminal payoffs, hand-overs of value functions between
// forward and spot coordinates, and local volatility resampled onto the current grids.
#include <Ostrel/model/model.hpp>

#include <Ostrel/Process.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Ostrel {

VectorHandle IModel::payoff_on_spot_grid() const {
    const double reference = coordinate_flag == 1 ? process->forward(product->maturity) : process->spot;
    return product->payoff_vector(exp(spot_grid) * reference);
}

GridArray2D IModel::payoff_grid_2d(std::size_t size2) const {
    const VectorHandle column = payoff_on_spot_grid();
    const std::size_t size1 = column.size();
    GridArray2D A{make_vector(size1 * size2), size1, size2};
    for (std::size_t j = 0; j < size2; ++j)
        std::memcpy(A.data.data + j * size1, column.data, size1 * sizeof(double));
    return A;
}

GridArray3D IModel::payoff_grid_3d(std::size_t size2, std::size_t size3) const {
    const VectorHandle profile = payoff_on_spot_grid();
    const std::size_t size1 = profile.size();
    GridArray3D A{make_vector(size1 * size2 * size3), size1, size2, size3};
    for (std::size_t j = 0; j < size2 * size3; ++j)
        std::memcpy(A.data.data + j * size1, profile.data, size1 * sizeof(double));
    return A;
}

// ln(S0 / F(t*)) at the last time t* of the current time grid: the forward coordinate of a
// level minus its spot coordinate.
double IModel::handover_shift() const {
    const double t_star = time_grid[time_grid.size() - 1];
    return std::log(process->spot / process->forward(t_star));
}

// One profile: a clamped monotone spline of the previous grid's values, read at the current
// nodes moved by shift.
void IModel::hand_over(const double* from, double* to, double shift) const {
    const std::size_t n_prev = previous_spot_grid.size();
    VectorHandle values = make_vector(n_prev);
    std::memcpy(values.data, from, n_prev * sizeof(double));
    const Interp1D spline(previous_spot_grid, values, true, 3);
    for (std::size_t i = 0; i < spot_grid.size(); ++i)
        to[i] = spline.value(spot_grid[i] + shift, 0);
}

VectorHandle IModel::forward_to_spot_1d(const VectorHandle& V) const {
    VectorHandle result = make_vector(spot_grid.size());
    hand_over(V.data, result.data, handover_shift());
    return result;
}

VectorHandle IModel::spot_to_forward_1d(const VectorHandle& V) const {
    VectorHandle result = make_vector(spot_grid.size());
    hand_over(V.data, result.data, -handover_shift());
    return result;
}

GridArray2D IModel::forward_to_spot_2d(const GridArray2D& A) const {
    const std::size_t n = spot_grid.size();
    GridArray2D B{make_vector(n * A.size2), n, A.size2};
    const double shift = handover_shift();
    for (std::size_t j = 0; j < A.size2; ++j)
        hand_over(A.data.data + j * A.size1, B.data.data + j * n, shift);
    return B;
}

GridArray2D IModel::spot_to_forward_2d(const GridArray2D& A) const {
    const std::size_t n = spot_grid.size();
    GridArray2D B{make_vector(n * A.size2), n, A.size2};
    const double shift = -handover_shift();
    for (std::size_t j = 0; j < A.size2; ++j)
        hand_over(A.data.data + j * A.size1, B.data.data + j * n, shift);
    return B;
}

GridArray3D IModel::forward_to_spot_3d(const GridArray3D& A) const {
    const std::size_t n = spot_grid.size();
    GridArray3D B{make_vector(n * A.size2 * A.size3), n, A.size2, A.size3};
    const double shift = handover_shift();
    for (std::size_t j = 0; j < A.size2 * A.size3; ++j)
        hand_over(A.data.data + j * A.size1, B.data.data + j * n, shift);
    return B;
}

GridArray3D IModel::spot_to_forward_3d(const GridArray3D& A) const {
    const std::size_t n = spot_grid.size();
    GridArray3D B{make_vector(n * A.size2 * A.size3), n, A.size2, A.size3};
    const double shift = -handover_shift();
    for (std::size_t j = 0; j < A.size2 * A.size3; ++j)
        hand_over(A.data.data + j * A.size1, B.data.data + j * n, shift);
    return B;
}

MatrixHandle IModel::resample_local_vol(const VectorHandle& T0, const VectorHandle& X0,
                                        const MatrixHandle& LV0) const {
    if (coordinate_flag == 1) {
        // On the calibration grids themselves bilinear interpolation returns the knot values:
        // copy them instead of evaluating the spline at every node.
        if (T0.vector == time_grid.vector && X0.vector == spot_grid.vector) {
            MatrixHandle copy = make_matrix(LV0.matrix->size1, LV0.matrix->size2);
            gsl_matrix_memcpy(copy.gsl(), LV0.gsl());
            return copy;
        }
        return Interp2D(T0, X0, LV0, true, 0).value(time_grid, spot_grid);
    }
    // Spot coordinates: each calibration row is first read at the current nodes' forward
    // coordinates at that row's time, then the rows are interpolated in time.
    const std::size_t rows = T0.size(), n = spot_grid.size();
    MatrixHandle M = make_matrix(rows, n);
    Matrix& m = *M.matrix;
    VectorHandle shifted = make_vector(n);
    for (std::size_t r = 0; r < rows; ++r) {
        const Interp1D row(X0, VectorHandle(LV0.row(int(r))), true, 0);
        const double shift = std::log(process->spot / process->forward(T0[r]));
        for (std::size_t j = 0; j < n; ++j)
            shifted[j] = spot_grid[j] + shift;
        const VectorHandle values = row.value(shifted, 0);
        std::copy(values.data, values.data + n, m.data + r * m.tda);
    }
    return Interp2D(T0, spot_grid, M, true, 0).value(time_grid, spot_grid);
}

}  // namespace Ostrel
