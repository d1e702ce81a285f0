// The bracketing strike search shared by the smile solvers: Boost's bracket_and_solve_root
// from a start and growth factor, then the midpoint of the bracket it returns.
#pragma once
#include <boost/math/tools/roots.hpp>

#include <cmath>
#include <cstdint>

namespace Ostrel::detail {

// Bits of relative accuracy asked of Boost for a tolerance: 39 for 1e-12, 33 for 1e-10,
// 26 for 1e-8.
inline int tolerance_bits(double tol) { return static_cast<int>(std::fabs(std::log(tol) / std::log(2.0))); }

// The objective is declared rising; 100 evaluations in all, bracketing included.
template <class F>
double bracket_midpoint(F objective, double start, double factor, double tol) {
    std::uintmax_t evaluations = 100;
    const auto bracket = boost::math::tools::bracket_and_solve_root(
        objective, start, factor, true, boost::math::tools::eps_tolerance<double>(tolerance_bits(tol)), evaluations);
    return 0.5 * (bracket.first + bracket.second);
}

}  // namespace Ostrel::detail
