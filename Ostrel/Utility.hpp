// The numerical toolkit: vectors and matrices with element-wise expressions, error texts,
// interpolation, fitting and root finding, grids, finite-difference operators, the inverse
// normal, Sobol normals and quadrature node sets.
#pragma once

#include <Ostrel/utility/errors.hpp>
#include <Ostrel/utility/vector.hpp>
#include <Ostrel/utility/expr.hpp>
#include <Ostrel/utility/algorithms.hpp>
#include <Ostrel/utility/interp.hpp>
#include <Ostrel/utility/bounds.hpp>
#include <Ostrel/utility/solvers.hpp>
#include <Ostrel/utility/grids.hpp>
#include <Ostrel/utility/tridiagonal.hpp>
#include <Ostrel/utility/platform.hpp>
#include <Ostrel/utility/inverse_normal.hpp>
#include <Ostrel/utility/sobol.hpp>
#include <Ostrel/utility/quadrature.hpp>
