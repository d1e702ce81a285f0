// Simple bounds for least-squares fits: the solver works on free variables, and each
// residual evaluation maps them to the bounded parameters first.
#pragma once
#include <Ostrel/utility/vector.hpp>

#include <gsl/gsl_vector.h>

#include <vector>

namespace Ostrel {

// Kinds per parameter: 0 free, 1 bounded below (lower + y^2), 2 bounded above (upper - y^2),
// 3 bounded on both sides (tanh onto the open interval). Empty kinds: no mapping at all.
// lower and upper are read only at positions whose kind needs them. Parameters past the
// end of a non-empty kinds list, and unknown kinds, are left free.
class ParameterBounds {
public:
    ParameterBounds(std::vector<int> kinds, VectorHandle lower, VectorHandle upper);

    // Bounded parameters from solver variables y (read through y's stride), in new storage.
    VectorHandle to_constrained(const gsl_vector* y) const;
    // Solver variables from bounded parameters x: written into the scratch, or x's own
    // Vector when nothing is bounded. Valid until the next call or until x is released.
    const Vector& to_unconstrained(const VectorHandle& x);

private:
    std::vector<int> kinds_;
    VectorHandle lower_;
    VectorHandle upper_;
    Vector scratch_;
};

} // namespace Ostrel
