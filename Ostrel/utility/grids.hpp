// One-dimensional grids for the PDE engines and quadratures: uniform, concentrated around
// points, snapped to anchor points, with their trapezoid weights and start densities.
#pragma once
#include <cstddef>

#include <Ostrel/utility/vector.hpp>

namespace Ostrel {

// n + 1 equally spaced nodes from a to b, both ends exact.
VectorHandle uniform_grid(double a, double b, size_t n);

// n + 1 nodes from a to b concentrated around d by a sinh map of relative width c (smaller
// concentrates more), then snapped to the anchors; d == DBL_MAX stands for no centre and
// gives the uniform grid.
VectorHandle sinh_grid(double a, double b, size_t n, double c, double d,
                       const VectorHandle& node_anchors, const VectorHandle& cell_anchors);

// n + 1 nodes from a to b whose spacing is smallest near each of the centres, relative width
// c, then snapped to the anchors. With one centre this is the sinh grid up to the error of
// the integration; the last node is b exactly.
VectorHandle concentrated_grid(double a, double b, size_t n, double c,
                               const VectorHandle& centres, const VectorHandle& node_anchors,
                               const VectorHandle& cell_anchors);

// Moves nodes so that every node anchor inside the grid becomes a node and every cell anchor
// lies about half a cell below one; the nodes between two anchors keep their relative
// spacing. Returns the given grid itself when no anchor lies strictly inside it.
VectorHandle snap_grid_to_anchors(const VectorHandle& grid, const VectorHandle& node_anchors,
                                  const VectorHandle& cell_anchors);

// Whether snap_grid_to_anchors places these anchors: each must get a node of its own, apart
// from the first node and from one another.
bool anchors_fit(const VectorHandle& grid, const VectorHandle& node_anchors,
                 const VectorHandle& cell_anchors);

// Whether a cell anchor q alone cannot be placed: it lies so near the grid's last node that,
// moved up half a cell, its nearest node is that node, and no node is left above it.
bool cell_anchor_in_last_cell(const VectorHandle& grid, double q);

// Trapezoid weight of each node; they add up to the grid's length.
VectorHandle cell_widths(const VectorHandle& grid);

// A normal density of standard deviation b centred at a, or, when b is at most half the cell
// width at the node nearest a, a unit mass there (height 1 / cell width).
VectorHandle initial_density(const VectorHandle& grid, double a, double b);

// A unit mass at x = 0 (today's spot in log-moneyness): split between the two nodes around 0
// in the proportions that put its mean at 0, a unit mass at one node when 0 is a node or lies
// outside the grid. A unit mass at the nearest node would start the forward off by up to half
// a cell, an offset a leverage calibration carries to every later time.
VectorHandle unit_mass_at_zero(const VectorHandle& grid);

}  // namespace Ostrel
