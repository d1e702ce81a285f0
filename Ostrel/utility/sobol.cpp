#include <Ostrel/utility/sobol.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include <Ostrel/utility/errors.hpp>
#include <Ostrel/utility/inverse_normal.hpp>

namespace Ostrel {

// Generated from the direction-number file at build time: per row d, s, a, m_1 .. m_18.
extern const std::size_t sobol_table_rows;
extern const std::uint32_t sobol_table[];

namespace {

constexpr size_t table_columns = 21;

// points per block of quantiles in normals
constexpr size_t block = 256;

// z[j] := x times the standard normal quantile of the coordinate of y[j] shifted by u, for
// j < m <= block, compiled for each vector unit: every version does the same IEEE operations in
// the same order (contraction is off), so all give the same bits.
[[gnu::always_inline]] inline void block_normals_on(const std::uint64_t* y, double u, double x,
                                                    double* z, size_t m) {
    double c[block];
    for (size_t j = 0; j < m; ++j) c[j] = SobolGenerator::coordinate(y[j], u);
    // the first m entries, all that are read, are written above; GCC 12 cannot see that in the
    // vector-unit versions, and clearing the block would cost a pass over it per block
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    inverse_normals(c, z, m);
#pragma GCC diagnostic pop
    for (size_t j = 0; j < m; ++j) z[j] *= x;
}

void block_normals(const std::uint64_t* y, double u, double x, double* z, size_t m) {
    run_on_widest<block_normals_on>(y, u, x, z, m);
}

// gsl_rng_env_setup writes GSL's global default type and seed; the Monte-Carlo tasks build
// their generators concurrently.
std::mutex env_setup_mutex;

}  // namespace

SobolGenerator::SobolGenerator(size_t n_points_, bool randomize_, unsigned seed)
    : randomize(randomize_), n_points(n_points_), bits(0) {
    {
        std::lock_guard<std::mutex> lock(env_setup_mutex);
        gsl_rng_env_setup();
    }
    rng.reset(gsl_rng_alloc(gsl_rng_ranlxd2));
    if (!rng) throw std::bad_alloc();
    gsl_rng_set(rng.get(), seed);

    if (n_points > 0) {
        for (size_t n = n_points; n > 1; n /= 2) ++bits;
        ++bits;
    }
    gray.assign(n_points, 1);
    for (size_t i = 0; i < n_points; ++i)
        for (size_t j = i; j & 1; j >>= 1) ++gray[i];
    direction.assign(bits + 1, 0);
}

void SobolGenerator::build_direction_numbers() {
    std::uint64_t* v = direction.data();
    if (dimension == 0) {
        for (size_t i = 1; i <= bits; ++i) v[i] = std::uint64_t(1) << (64 - i);
        return;
    }
    const std::uint32_t* row = sobol_table + (dimension - 1) * table_columns;
    const size_t s = row[1];
    const std::uint32_t a = row[2];
    const std::uint32_t* m = row + 2;  // m[i] is m_i
    for (size_t i = 1; i <= bits && i <= s; ++i) v[i] = std::uint64_t(m[i]) << (64 - i);
    for (size_t i = s + 1; i <= bits; ++i) {
        v[i] = v[i - s] ^ (v[i - s] >> s);
        for (size_t j = 1; j < s; ++j)
            if ((a >> (s - 1 - j)) & 1u) v[i] ^= v[i - j];
    }
}

VectorHandle SobolGenerator::normals(double x) {
    VectorHandle out = make_vector(n_points);
    normals(x, out);
    return out;
}

void SobolGenerator::normals(double x, VectorHandle& out) {
    double* z = out.data;
    if (x == 0.0) {
        for (size_t i = 0; i < n_points; ++i) z[i] = 0.0;
        return;
    }
    // The first dimension needs no row; dimension k uses row k - 1.
    if (dimension > sobol_table_rows)
        throw_runtime_error("Utility.hpp", "1522", "too many Sobol dimensions");
    build_direction_numbers();

    double u = 0.0;
    if (randomize) {
        do u = gsl_rng_uniform(rng.get());
        while (u == 0.0);
    }
    // The points run through a small buffer, a block at a time: the XOR recursion is serial,
    // the rest runs in vector registers while the block is in cache.
    const std::uint64_t* v = direction.data();
    const std::uint64_t* g = gray.data();
    std::uint64_t y = 0, points[block];
    for (size_t i0 = 0; i0 < n_points; i0 += block) {
        const size_t m = std::min(block, n_points - i0);
        for (size_t j = 0; j < m; ++j) points[j] = y ^= v[g[i0 + j]];
        block_normals(points, u, x, z + i0, m);
    }
    ++dimension;
}

}  // namespace Ostrel
