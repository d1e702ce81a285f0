// The bracketing strike search shared by the smile solvers: Boost's bracket_and_solve_root
// from a start and growth factor, then the midpoint of the bracket it returns. Its failures
// say what was being solved, then Boost's own text.
#pragma once
#include <Ostrel/utility/errors.hpp>

#include <boost/math/tools/roots.hpp>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace Ostrel::detail {

// Bits of relative accuracy asked of Boost for a tolerance: 39 for 1e-12, 33 for 1e-10,
// 26 for 1e-8.
inline int tolerance_bits(double tol) { return static_cast<int>(std::fabs(std::log(tol) / std::log(2.0))); }

// A positive root (a strike) of an objective declared rising; 100 evaluations in all,
// bracketing included. Boost's own failure (no sign change within the evaluations, or a bad
// bracket) comes back as this system's text raised at line of the market header: what was
// solved, from what(), then Boost's text. A downward search that runs into 0, where Boost
// gives up with the bracket (0, a), fails the same way. Errors that the objective throws
// pass unchanged.
template <class F, class What>
double bracket_midpoint(F objective, double start, double factor, double tol, const char* line, What what) {
    std::pair<double, double> bracket;
    try {
        std::uintmax_t evaluations = 100;
        bracket = boost::math::tools::bracket_and_solve_root(
            objective, start, factor, true, boost::math::tools::eps_tolerance<double>(tolerance_bits(tol)),
            evaluations);
    } catch (const boost::math::evaluation_error& e) {
        throw_runtime_error("Process.hpp", line, what(), e.what());
    } catch (const std::domain_error& e) {
        throw_runtime_error("Process.hpp", line, what(), e.what());
    }
    if (!(bracket.first > 0.0))
        throw_runtime_error("Process.hpp", line, what(), "the search ran down to 0");
    return 0.5 * (bracket.first + bracket.second);
}

}  // namespace Ostrel::detail
