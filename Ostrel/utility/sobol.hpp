// Randomised Sobol normals for the Monte-Carlo engines: one dimension of the sequence (one
// time step) for all paths per call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <gsl/gsl_rng.h>

#include <Ostrel/utility/vector.hpp>

namespace Ostrel {

class SobolGenerator {
public:
    // n_points paths per dimension; with randomize, each dimension is shifted modulo 1 by one
    // uniform number of a ranlxd2 generator seeded with seed.
    SobolGenerator(size_t n_points, bool randomize, unsigned seed);

    // The standard normal quantiles of the next dimension's points 1 to n_points (Gray-code
    // order), times scale. A scale of 0 gives zeros and consumes no dimension.
    VectorHandle normals(double scale);

    // The same values written into out, which holds at least n_points elements, so that a
    // simulation can reuse one Vector for every time step.
    void normals(double scale, VectorHandle& out);

private:
    struct RngFree {
        void operator()(gsl_rng* r) const { gsl_rng_free(r); }
    };

    void build_direction_numbers();

    double scale;
    std::unique_ptr<gsl_rng, RngFree> rng;
    bool randomize;
    size_t n_points;
    size_t bits;
    size_t dimension = 0;
    std::vector<std::uint64_t> gray;
    std::vector<std::uint64_t> direction;
};

}  // namespace Ostrel
