// Small array algorithms used throughout the market and model code.
#pragma once

#include <cstddef>
#include <utility>

#include <Ostrel/utility/expr.hpp>
#include <Ostrel/utility/vector.hpp>

namespace Ostrel {

// a's elements followed by b's, read through b's stride
VectorHandle concat(const VectorHandle& a, const Vector& b);
VectorHandle concat(const VectorHandle& a, const VectorHandle& b);

// element i := v[i + lag] - v[i]: slice(v, lag) minus slice(v, 0, -lag); lag 1 gives the
// spacings of a grid
VectorHandle diff(const Vector& v, int lag);
VectorHandle diff(const VectorHandle& v, int lag);

// Index of the first node not below x (the meaning of std::lower_bound) on ascending nodes,
// capped at the last node; 0 for an empty grid.
std::size_t grid_index(double x, const VectorHandle& grid);

// Trapezoid rule in both directions over the function values M: steps.first are the widths
// along M's rows (first index), steps.second along its columns. Widths beyond the matrix
// (more than size - 1 of them) are not read.
double trapezoid_2d(const std::pair<VectorHandle, VectorHandle>& steps, const MatrixHandle& M);

}  // namespace Ostrel
