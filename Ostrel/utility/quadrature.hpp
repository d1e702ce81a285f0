// Finite sets of states with probabilities standing for a standard normal factor: Gauss-Hermite
// nodes and weights, or a standardised binomial distribution.
#pragma once
#include <cstddef>

#include <Ostrel/utility/vector.hpp>

namespace Ostrel {

struct GaussHermite {
    GaussHermite() = default;
    // The n-point rule for the weight exp(-x^2); normalised, sum w_i f(x_i) approximates
    // E f(Z) for a standard normal Z and the weights add up to 1.
    GaussHermite(size_t n, bool normalise);

    size_t n = 0;
    VectorHandle nodes = make_vector(0);
    VectorHandle weights = make_vector(0);
};

// Replaces out by n normalised Gauss-Hermite states, or by the n binomial states
// (2i - m) / sqrt(m) with weights C(m, i) / 2^m, m = n - 1.
void normal_states(size_t n, GaussHermite& out, bool gauss_hermite);

}  // namespace Ostrel
