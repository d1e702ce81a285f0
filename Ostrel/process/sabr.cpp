/*
 * Fits a three-parameter SABR curve to a finished smile by sampling its volatility at three deltas
 * and passing the differences to a bounded least-squares solver.
 */
#include <Ostrel/process/smile.hpp>
#include <Ostrel/process/bracket.hpp>

#include <cmath>

namespace Ostrel {

VectorHandle Smile::fit_3pt_sabr(const VectorHandle& deltas) const {
    double strikes[3];
    double targets[3];
    for (size_t m = 0; m < 3; ++m) {
        // Strikes are solved under the smile's own delta convention, so the same deltas can give
        // other strikes on another smile.
        strikes[m] = strike_at_delta(deltas[m]);
        targets[m] = vol(std::log(strikes[m]));
    }

    VectorHandle start = make_vector(3);
    start[0] = targets[1];
    start[1] = 1.0;
    start[2] = 0.0;
    VectorHandle lower = make_vector(3);
    VectorHandle upper = make_vector(3);
    lower[0] = lower[1] = upper[0] = upper[1] = 0.0;
    // Keeps rho off 1 and -1; at rho = 1 the divisor 1 - rho in chi would be 0.
    lower[2] = -0.999;
    upper[2] = 0.999;

    const double F = forward;
    const double T = expiry;
    // Hagan's lognormal approximation with beta = 1, model minus target
    const auto sabr_residual = [&strikes, &targets, F, T](const VectorHandle& p) {
        const double alpha = p[0], nu = p[1], rho = p[2];
        const double c = (2 - 3 * rho * rho) * nu * nu / 24 + rho * nu * alpha / 4;
        VectorHandle residuals = make_vector(3);
        for (size_t m = 0; m < 3; ++m) {
            const double e = std::log(F / strikes[m]);
            double f = alpha;
            // At the money z and chi both go to 0 and their ratio cannot be computed; its limit
            // leaves alpha, used within about 0.1% of the forward.
            if (std::fabs(e) >= 0.001) {
                const double z = nu / alpha * e;
                const double chi = std::log((std::sqrt(1 - 2 * rho * z + z * z) + z - rho) / (1 - rho));
                f = e * nu / chi;
            }
            residuals[m] = (1 + c * T) * f - targets[m];
        }
        return residuals;
    };
    return with_context(
        [&] { return gsl_multifit_fn("dogleg", 3, sabr_residual, start, 1e-8, {0, 1, 3}, lower, upper, 200); }, "Process.hpp", "970",
        [&] { return str_join(" ", "no SABR fit to the smile at expiry", num_to_string(expiry)); });
}

}  // namespace Ostrel
