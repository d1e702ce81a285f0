#include <Ostrel/utility/inverse_normal.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__FAST_MATH__)
#error "the inverse normal needs IEEE arithmetic: build without -ffast-math"
#endif

namespace Ostrel {

namespace {

// Central region: r = 0.180625 - q^2 with q = p - 1/2; the quantile is q a(r) / b(r).
[[gnu::always_inline]] inline double central(double p) {
    const double q = p - 0.5;
    const double r = 0.180625 - q * q;
    double a = 2.5090809287301226727e+3;
    a = r * a + 3.3430575583588128105e+4;
    a = r * a + 6.7265770927008700853e+4;
    a = r * a + 4.5921953931549871457e+4;
    a = r * a + 1.3731693765509461125e+4;
    a = r * a + 1.9715909503065514427e+3;
    a = r * a + 1.3314166789178437745e+2;
    a = r * a + 3.3871328727963666080e+0;
    double b = 5.2264952788528545610e+3;
    b = r * b + 2.8729085735721942674e+4;
    b = r * b + 3.9307895800092710610e+4;
    b = r * b + 2.1213794301586595867e+4;
    b = r * b + 5.3941960214247511077e+3;
    b = r * b + 6.8718700749205790830e+2;
    b = r * b + 4.2313330701600911252e+1;
    b = r * b + 1.0;
    return q * (a / b);
}

// Whether p lies outside the central region (NaN does).
[[gnu::always_inline]] inline bool outside_central(double p) {
    return !(std::fabs(p - 0.5) <= 0.425);
}

// The intermediate region's rational at r = sqrt(-ln(min(p, 1 - p))) <= 5, unsigned.
[[gnu::always_inline]] inline double intermediate(double r) {
    r -= 1.6;
    double c = 7.74545014278341407640e-4;
    c = r * c + 2.27238449892691845833e-2;
    c = r * c + 2.41780725177450611770e-1;
    c = r * c + 1.27045825245236838258e+0;
    c = r * c + 3.64784832476320460504e+0;
    c = r * c + 5.76949722146069140550e+0;
    c = r * c + 4.63033784615654529590e+0;
    c = r * c + 1.42343711074968357734e+0;
    double d = 1.05075007164441684324e-9;
    d = r * d + 5.47593808499534494600e-4;
    d = r * d + 1.51986665636164571966e-2;
    d = r * d + 1.48103976427480074590e-1;
    d = r * d + 6.89767334985100004550e-1;
    d = r * d + 1.67638483018380384940e+0;
    d = r * d + 2.05319162663775882187e+0;
    d = r * d + 1.0;
    return c / d;
}

// The far tail's rational at r > 5, unsigned.
[[gnu::always_inline]] inline double far_tail(double r) {
    r -= 5.0;
    double c = 2.01033439929228813265e-7;
    c = r * c + 2.71155556874348757815e-5;
    c = r * c + 1.24266094738807843860e-3;
    c = r * c + 2.65321895265761230930e-2;
    c = r * c + 2.96560571828504891230e-1;
    c = r * c + 1.78482653991729133580e+0;
    c = r * c + 5.46378491116411436990e+0;
    c = r * c + 6.65790464350110377720e+0;
    double d = 2.04426310338993978564e-15;
    d = r * d + 1.42151175831644588870e-7;
    d = r * d + 1.84631831751005468180e-5;
    d = r * d + 7.86869131145613259100e-4;
    d = r * d + 1.48753612908506148525e-2;
    d = r * d + 1.36929880922735805310e-1;
    d = r * d + 5.99832206555887937690e-1;
    d = r * d + 1.0;
    return c / d;
}

// r = sqrt(-ln(min(p, 1 - p))): p below 1/2, else 1 - p (exact above 1/2).
[[gnu::always_inline]] inline double tail_distance(double p) {
    return std::sqrt(-std::log(std::min(p, 1.0 - p)));
}

// Intermediate region and far tail, for p outside the central region.
double outer(double p) {
    if (p == 0.0) return -std::numeric_limits<double>::infinity();
    if (p == 1.0) return std::numeric_limits<double>::infinity();
    const double r = tail_distance(p);
    const double x = r <= 5.0 ? intermediate(r) : far_tail(r);
    return p < 0.5 ? -x : x;
}

// At most this many values per pass of the batch form, whose work arrays live on the stack.
constexpr std::size_t block = 256;

// The batch form for n <= block values: every value goes through the central rational in
// vector registers; the positions outside the central region are gathered, their distances r
// computed one by one (ln is a call), and the intermediate rational then runs over them in
// vector registers again. The rare rest (r > 5, or p exactly 0 or 1) takes outer.
[[gnu::always_inline]] inline void block_quantiles(const double* __restrict p, double* __restrict z,
                                                   std::size_t n) {
    std::size_t tails[block];
    double r[block], x[block];
    for (std::size_t i = 0; i < n; ++i) z[i] = central(p[i]);
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        tails[count] = i;
        count += outside_central(p[i]);
    }
    for (std::size_t k = 0; k < count; ++k) r[k] = tail_distance(p[tails[k]]);
    for (std::size_t k = 0; k < count; ++k) x[k] = intermediate(r[k]);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = tails[k];
        z[i] = p[i] < 0.5 ? -x[k] : x[k];
        if (!(r[k] <= 5.0)) z[i] = outer(p[i]);
    }
}

}  // namespace

double inverse_normal(double p) { return outside_central(p) ? outer(p) : central(p); }

void inverse_normals(const double* p, double* z, std::size_t n, VectorUnit unit) {
    for (std::size_t i = 0; i < n; i += block)
        run_on<block_quantiles>(unit, p + i, z + i, std::min(block, n - i));
}

void inverse_normals(const double* p, double* z, std::size_t n) {
    inverse_normals(p, z, n, vector_unit());
}

}  // namespace Ostrel
