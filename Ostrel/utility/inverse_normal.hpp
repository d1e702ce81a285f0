// The standard normal quantile by Wichura's algorithm AS241 (PPND16): rational approximations
// of degree 7 in a central region |p - 1/2| <= 0.425, in an intermediate region and in a far
// tail in r = sqrt(-ln(min(p, 1 - p))), split at r = 5. Each polynomial is evaluated by
// Horner's rule from its highest coefficient and each rational as the quotient of the two,
// which gives, bit for bit, the values of gsl_cdf_ugaussian_Pinv; the quantile of 0 is -inf and
// that of 1 is +inf.
//
// The arithmetic must stay IEEE double: a contracted multiply-add or reassociation would
// change the last bits, so the definitions are compiled with contraction off and refuse
// fast-math; callers need neither.
#pragma once

#include <cstddef>

#include <Ostrel/utility/platform.hpp>

namespace Ostrel {

// The standard normal quantile of p.
double inverse_normal(double p);

// z[i] := the standard normal quantile of p[i] for i < n (p and z must not overlap), as
// inverse_normal gives it: the central region (about 85% of uniform values) without branches
// or calls, in vector registers, the other values after it. Compiled for the processor's
// widest vector unit.
void inverse_normals(const double* p, double* z, std::size_t n);

// The same, compiled for the vector unit `unit`, which the processor must have; every unit
// gives the same bits.
void inverse_normals(const double* p, double* z, std::size_t n, VectorUnit unit);

}  // namespace Ostrel
