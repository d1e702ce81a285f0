// Randomised Sobol normals for the Monte-Carlo engines: one dimension of the sequence (one
// time step) for all paths per call.
#pragma once
#include <bit>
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

    // The coordinate of the 64-bit Sobol integer y, the point y * 2^-64, shifted by u in
    // [0, 1) modulo 1. A sum that rounds to exactly 1 becomes the largest double below 1, so
    // that no coordinate is 0 or 1, whose normal quantiles are infinite; every other
    // coordinate is the plain shifted point. y has no bit below bit 12 (a direction number of
    // bit i has none below 64 - i, and no point count that fits in memory needs 53 bits), so
    // y >> 12 is an integer k < 2^52 and the double of bits 2^52 + k, less 2^52, is k exactly:
    // a conversion that vector registers can do, where an unsigned 64-bit conversion branches
    // on the top bit.
    static double coordinate(std::uint64_t y, double u) {
        const double k = std::bit_cast<double>(0x4330000000000000u | (y >> 12)) - 0x1p52;
        double c = k * 0x1p-52 + u;
        // less 1 when above 1, by a mask rather than a branch, so that the loop vectorises
        c -= std::bit_cast<double>(-static_cast<std::uint64_t>(c > 1.0) & 0x3ff0000000000000u);
        return c < 1.0 ? c : 0x1.fffffffffffffp-1;
    }

private:
    struct RngFree {
        void operator()(gsl_rng* r) const { gsl_rng_free(r); }
    };

    void build_direction_numbers();

    std::unique_ptr<gsl_rng, RngFree> rng;
    bool randomize;
    size_t n_points;
    size_t bits;
    size_t dimension = 0;
    std::vector<std::uint64_t> gray;
    std::vector<std::uint64_t> direction;
};

}  // namespace Ostrel
