#include <Ostrel/utility/quadrature.hpp>

#include <cmath>

#include <gsl/gsl_integration.h>
#include <gsl/gsl_randist.h>

#include <Ostrel/utility/grids.hpp>

namespace Ostrel {

GaussHermite::GaussHermite(size_t n_, bool normalise) {
    gsl_integration_fixed_workspace* ws =
        gsl_integration_fixed_alloc(gsl_integration_fixed_hermite, n_, 0.0, 1.0, 0.0, 0.0);
    if (!ws) return;  // GSL has reported the failure through its handler
    VectorHandle x = make_vector(n_), w = make_vector(n_);
    const double* xs = gsl_integration_fixed_nodes(ws);
    const double* ws_ = gsl_integration_fixed_weights(ws);
    for (size_t i = 0; i < n_; ++i) {
        x[i] = xs[i];
        w[i] = ws_[i];
    }
    gsl_integration_fixed_free(ws);
    if (normalise) {
        // Substituting z = sqrt(2) x turns exp(-x^2) into the normal density's exponent, and
        // dividing by sqrt(pi) makes the weights sum to 1.
        for (size_t i = 0; i < n_; ++i) {
            x[i] *= 1.4142135623730951;
            w[i] /= 1.772453850905516;
        }
    }
    n = n_;
    nodes = x;
    weights = w;
}

void normal_states(size_t n, GaussHermite& out, bool gauss_hermite) {
    if (gauss_hermite) {
        out = GaussHermite(n, true);
        return;
    }
    // Handled first because n - 1 would wrap around.
    if (n == 0) {
        out = GaussHermite();
        return;
    }
    const size_t m = n - 1;
    GaussHermite states;
    states.n = n;
    // For n = 3, m = 2: nodes -1.414, 0, 1.414 with weights 1/4, 1/2, 1/4, so the variance is 1.
    states.nodes = uniform_grid(-std::sqrt(double(m)), std::sqrt(double(m)), m);
    states.weights = make_vector(n);
    for (size_t i = 0; i < n; ++i)
        states.weights[i] = gsl_ran_binomial_pdf(unsigned(i), 0.5, unsigned(m));
    out = std::move(states);
}

}  // namespace Ostrel
