#include <Ostrel/process/process.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace Ostrel {

namespace {

// w(i) = vol(F(s) e^x_i)^2 s: total implied variance at time s on the log-moneyness grid
void total_variance(const Process& process, double s, const VectorHandle& exp_x, VectorHandle& w) {
    const std::shared_ptr<Smile> smile = process.smile_at(s);
    const double F = process.forward(s);
    for (size_t i = 0; i < w.size(); ++i) {
        const double vol = smile->vol_at_strike(F * exp_x[i]);
        w[i] = vol * vol * s;
    }
}

}  // namespace

// Gatheral's formula in total implied variance: a central difference in time and
// three-point differences in log-moneyness, whose bands are halved so that the operator
// returns half the first and half the second derivative.
MatrixHandle Process::local_vol(const VectorHandle& times, const VectorHandle& xs) const {
    const size_t m = times.size(), n = xs.size();
    if (m < 2 || n < 2)
        throw_runtime_error("Process.hpp", "1141", "local volatility needs two times and two log-moneyness nodes");
    MatrixHandle result = make_matrix(m, n);
    TridiagonalOperator op(xs, SecondDerivative, SecondDerivative);
    const VectorHandle half_d1 = fd_derivative_bands(xs, 1) / 2.0;
    const VectorHandle half_d2 = fd_derivative_bands(xs, 2) / 2.0;
    const VectorHandle exp_x = exp(xs);
    VectorHandle w_up = make_vector(n), w_mid = make_vector(n), w_dn = make_vector(n);
    errno = 0;

    const double h = 0.0001220703125;  // 2^-13
    for (size_t j = 1; j < m; ++j) {
        const double t = times[j];
        const double v = t + h;
        const double u = t / 2 > h ? t - h : t;  // one-sided near time 0
        total_variance(*this, v, exp_x, w_up);
        total_variance(*this, t, exp_x, w_mid);
        total_variance(*this, u, exp_x, w_dn);
        const VectorHandle Z = op.apply_to(half_d1, w_mid, 0.0, 0.0);
        const VectorHandle W2 = op.apply_to(half_d2, w_mid, 0.0, 0.0);
        for (size_t i = 0; i < n; ++i) {
            const double w = w_mid[i], y = xs[i];
            const double den = (y * Z[i] / w - 1) * (y * Z[i] / w - 1) - (0.25 + 1 / w) * Z[i] * Z[i] + W2[i];
            result(j, i) = std::sqrt((w_up[i] - w_dn[i]) / (v - u) / den);
        }
        if (errno != 0)
            throw_runtime_error("Process.hpp", "1182", std::string(std::strerror(errno)) + " @ t = " + num_to_string(t));
    }
    result.row(0) = result.row(1);
    return result;
}

}  // namespace Ostrel
