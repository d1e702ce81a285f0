#include <Ostrel/process/process.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace Ostrel {

namespace {

// w(i) = vol(F(s) e^x_i)^2 s: total implied variance at time s on the log-moneyness grid.
// Returns the smile at s.
std::shared_ptr<Smile> total_variance(const Process& process, double s, const VectorHandle& exp_x,
                                      VectorHandle& w) {
    std::shared_ptr<Smile> smile = process.smile_at(s);
    const double F = process.forward(s);
    for (size_t i = 0; i < w.size(); ++i) {
        const double vol = smile->vol_at_strike(F * exp_x[i]);
        w[i] = vol * vol * s;
    }
    return smile;
}

// Refuses the quotes when a pillar's total variance falls from one quoted expiry to the next
// on an expiry interval that the time bumps [u, v] reach: the surface is interpolated
// linearly between the expiries, so it falls with time there, inside the quoted strikes.
void check_quoted_calendar(const Process& process, double t, double u, double v) {
    const VectorHandle& T = process.expiries;
    for (size_t j = 1; j < T.size(); ++j) {
        if (v < T[j - 1] || u > T[j])
            continue;
        for (size_t k = 0; k < 5; ++k) {
            const double before = process.pillar_variance_curves[k]->value(T[j - 1], 0);
            const double after = process.pillar_variance_curves[k]->value(T[j], 0);
            if (!(after < before))
                continue;
            const double strike = std::exp(process.smile_at(T[j])->pillar_log_strikes[k]);
            const std::string name = pillar_names[k];
            throw_runtime_error(
                "Process.hpp", "1182", "calendar arbitrage in the quotes @ t = " + num_to_string(t),
                str_join(" ", "the", name, "total variance falls from", num_to_string(before), "at expiry",
                         num_to_string(T[j - 1]), "to", num_to_string(after), "at expiry", num_to_string(T[j]),
                         "(strike " + num_to_string(strike) + ")"),
                str_join(" ", "raise the", name, "vol at expiry", num_to_string(T[j]), "from",
                         num_to_string(std::sqrt(after / T[j])), "to at least", num_to_string(std::sqrt(before / T[j])),
                         "or lower it at expiry", num_to_string(T[j - 1])));
        }
    }
}

}  // namespace

// Gatheral's formula in total implied variance: a central difference in time and
// three-point differences in log-moneyness, whose bands are halved so that the operator
// returns half the first and half the second derivative.
//
// Outside the quoted strikes (beyond the 10-delta strikes of the row's smile) the surface the
// smiles extrapolate may fall with time or bend too far, which leaves no local variance
// there; it is then held at the node's implied variance w / t, the level the surface itself
// shows at that strike. Inside the quoted strikes the calculation is refused: with the
// quotes' own calendar arbitrage named when they carry it, else with the domain error.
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
        const std::shared_ptr<Smile> smile = total_variance(*this, t, exp_x, w_mid);
        total_variance(*this, u, exp_x, w_dn);
        const VectorHandle Z = op.apply_to(half_d1, w_mid, 0.0, 0.0);
        const VectorHandle W2 = op.apply_to(half_d2, w_mid, 0.0, 0.0);
        const double log_F = std::log(forward(t));
        for (size_t i = 0; i < n; ++i) {
            const double w = w_mid[i], y = xs[i];
            const double den = (y * Z[i] / w - 1) * (y * Z[i] / w - 1) - (0.25 + 1 / w) * Z[i] * Z[i] + W2[i];
            const double variance = (w_up[i] - w_dn[i]) / (v - u) / den;
            if (variance >= 0 && variance < HUGE_VAL) {
                result(j, i) = std::sqrt(variance);
                continue;
            }
            check_quoted_calendar(*this, t, u, v);
            const double k = log_F + y;
            if (!(k < smile->pillar_log_strikes[0] || k > smile->pillar_log_strikes[4]))
                throw_runtime_error("Process.hpp", "1182", std::string(std::strerror(EDOM)) + " @ t = " + num_to_string(t));
            result(j, i) = std::sqrt(w / t);
        }
        if (errno != 0)
            throw_runtime_error("Process.hpp", "1182", std::string(std::strerror(errno)) + " @ t = " + num_to_string(t));
    }
    result.row(0) = result.row(1);
    return result;
}

}  // namespace Ostrel
