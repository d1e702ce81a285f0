#include <Ostrel/process/smiles.hpp>
#include <Ostrel/process/bracket.hpp>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace Ostrel {

namespace {

double hyp(double x, double f) { return std::sqrt(x * x + f * f); }

VectorHandle squared(const VectorHandle& vols) {
    VectorHandle w = make_vector(5);
    for (size_t i = 0; i < 5; ++i)
        w[i] = vols[i] * vols[i];
    return w;
}

VectorHandle vector_of(double a, double b, double c, double d, double e) {
    VectorHandle v = make_vector(5);
    v[0] = a;
    v[1] = b;
    v[2] = c;
    v[3] = d;
    v[4] = e;
    return v;
}

VectorHandle no_bounds() { return make_vector(0); }

// target minus the smile's variance at its pillar log-strikes, with its current parameters
VectorHandle pillar_residuals(const Smile& smile, const VectorHandle& target) {
    VectorHandle model = make_vector(5);
    for (size_t i = 0; i < 5; ++i)
        model[i] = smile.variance(smile.pillar_log_strikes[i]);
    return VectorHandle(target - model);
}

// Coefficients of the quartic through the pillars (ln vol_i at coordinate
// N((k_i - ln F) / (sigma_i sqrt T)) - centre), with sigma_i = coordinate_vol(i).
template <class CoordinateVol>
VectorHandle quartic_through_pillars(const Smile& smile, const VectorHandle& vols, double centre,
                                     CoordinateVol coordinate_vol) {
    const double sqrt_T = std::sqrt(smile.expiry);
    const double log_F = std::log(smile.forward);
    MatrixHandle M = make_matrix(5, 5);
    VectorHandle rhs = make_vector(5);
    for (size_t i = 0; i < 5; ++i) {
        const double x = gsl_cdf_ugaussian_P((smile.pillar_log_strikes[i] - log_F) / (coordinate_vol(i) * sqrt_T)) - centre;
        double power = 1.0;
        for (size_t j = 0; j < 5; ++j) {
            M(i, j) = power;
            power *= x;
        }
        rhs[i] = std::log(vols[i]);
    }
    return M.lu_solve(rhs);
}

// The trial parameters of least residual norm that a fit has evaluated: where a fit that
// ran out of iterations got to. The fits' residual functions pass every trial through seen().
class BestTrial {
public:
    VectorHandle seen(const VectorHandle& trial, VectorHandle residuals) {
        double norm = 0.0;
        for (size_t i = 0; i < residuals.size(); ++i)
            norm += residuals[i] * residuals[i];
        if (norm < norm_) {
            norm_ = norm;
            params_ = trial;
        }
        return residuals;
    }
    // the best trial since the last forget(); none when no trial had a finite norm
    const VectorHandle* best() const { return norm_ < INFINITY ? &params_ : nullptr; }
    void forget() { norm_ = INFINITY; }

private:
    double norm_ = INFINITY;
    VectorHandle params_;
};

// params := a least-squares fit through the pillar variances: GSL's solver on the residuals,
// five free parameters, from start (the residuals set params as they go). GSL may stop short
// of the pillars: its forward-difference Jacobian steps each parameter by a multiple of its
// size, so a parameter that lands next to 0 (a slope of 1e-16 where the start had 0) gets a
// step too small to move the variances, its column vanishes and tiny steps pass as
// convergence, or it runs into its iteration cap crawling. Such a fit is carried on from
// where it stopped (at the cap, from the best trial it evaluated) with the parameters below
// 1e-6 set to 0 (their steps are then absolute), as long as that brings the smile closer to
// the pillar vols; a fit that meets the pillar fit tolerance is kept as it is. A fit that ran
// out of iterations and whose carry-on still misses a pillar vol by more than the pillar vol
// tolerance fails with GSL's text, saying how close it came.
template <class Residuals>
void fit_through_pillars(const Smile& smile, VectorHandle& params, const VectorHandle& vols,
                         const VectorHandle& start, const char* name, const char* line, const char* solver,
                         Residuals residuals, BestTrial& trials) {
    // the fit's end point, or at its iteration cap the failure and the best trial
    std::optional<std::runtime_error> capped;
    const auto fit = [&](const VectorHandle& from) {
        trials.forget();
        try {
            return gsl_multifit_fn(solver, 5, residuals, from, 1e-12, {}, no_bounds(), no_bounds(), 200);
        } catch (const std::runtime_error& e) {
            const VectorHandle* best = trials.best();
            if (!best || !std::string_view(e.what()).starts_with(gsl_strerror(GSL_EMAXITER)))
                throw;
            if (!capped)
                capped.emplace(e);
            return *best;
        }
    };
    const auto what = [&] {
        return str_join(" ", "no", name, "smile through the pillar vols at expiry", num_to_string(smile.expiry));
    };
    params = with_context([&] { return fit(start); }, "Process.hpp", line, what);
    double miss = smile.pillar_miss(vols);
    const auto settle = [&] {
        if (capped && !(miss <= pillar_vol_tolerance))
            detail::raise_in_context(
                str_join(", ", what(), "the closest found misses a pillar vol by " + num_to_string(miss),
                         "another smile type may fit these quotes"),
                capped->what(), "Process.hpp", line);
    };
    // a fit that crawls into its cap again and again is given a few rounds only
    for (int round = 0; round < (capped ? 3 : 20) && miss > pillar_fit_tolerance; ++round) {
        const VectorHandle reached = params;
        VectorHandle from = make_vector(reached.size());
        for (size_t j = 0; j < from.size(); ++j)
            from[j] = std::fabs(reached[j]) < 1e-6 ? 0.0 : reached[j];
        double next;
        try {
            params = fit(from);
            next = smile.pillar_miss(vols);
        } catch (const std::runtime_error&) {
            next = miss;
        }
        if (!(next < miss)) {
            params = reached;
            return settle();
        }
        miss = next;
    }
    settle();
}

double horner(const VectorHandle& c, double x) {
    return (((c[4] * x + c[3]) * x + c[2]) * x + c[1]) * x + c[0];
}

}  // namespace

SmilePID::SmilePID(const VectorHandle& vols, double T, double F, double df, int atm_delta_neutral, int delta_type)
    : Smile(vols, T, F, df, atm_delta_neutral, delta_type), pillar_coeffs(make_vector(0)), atm_coeffs(make_vector(0)),
      centre(0.0), atm_pillar_vol(vols[2]), log_forward_(std::log(F)), sqrt_expiry_(std::sqrt(T)) {
    centre = gsl_cdf_ugaussian_P((pillar_log_strikes[2] - log_forward_) / (atm_pillar_vol * sqrt_expiry_));
    atm_coeffs = quartic_through_pillars(*this, vols, centre, [&](size_t) { return atm_pillar_vol; });
    pillar_coeffs = quartic_through_pillars(*this, vols, centre, [&](size_t i) { return vols[i]; });
}

double SmilePID::variance(double k) const {
    const double e_a = gsl_cdf_ugaussian_P((k - log_forward_) / (atm_pillar_vol * sqrt_expiry_)) - centre;
    const double sigma_a = std::exp(horner(atm_coeffs, e_a));
    const double e_b = gsl_cdf_ugaussian_P((k - log_forward_) / (sigma_a * sqrt_expiry_)) - centre;
    const double sigma_b = std::exp(horner(pillar_coeffs, e_b));
    return sigma_b * sigma_b;
}

SmileUniSVI::SmileUniSVI(const VectorHandle& vols, double T, double F, double df, int atm_delta_neutral,
                         int delta_type)
    : Smile(vols, T, F, df, atm_delta_neutral, delta_type), params(make_vector(0)) {
    const VectorHandle target = squared(vols);
    const VectorHandle& k = pillar_log_strikes;
    const VectorHandle& w = target;
    // Level and centre at the ATM point, width half the 25-delta span; slope and curvature
    // from the chords to the 10-delta pillars with the hyperbola replaced by its asymptotes.
    const double g = (k[3] - k[1]) / 2;
    const double o = (w[2] - w[0]) / (k[2] - k[0]);
    const double m = 1 - g / (k[2] - k[0]);
    const double u = ((w[4] - w[2]) / (k[4] - k[2]) - o) / (1 - g / (k[4] - k[2]) + m);
    const VectorHandle start = vector_of(w[2], u * m + o, k[2], u, g);

    BestTrial trials;
    const auto fit_residuals = [this, &target, &trials](const VectorHandle& trial) {
        params = trial;
        return trials.seen(trial, pillar_residuals(*this, target));
    };
    fit_through_pillars(*this, params, vols, start, smile_type_name(SmileType::UniSVI), "960", "dogleg",
                        fit_residuals, trials);
}

double SmileUniSVI::variance(double k) const {
    const double x = k - params[2];
    return params[0] + params[1] * x + params[3] * (hyp(x, params[4]) - params[4]);
}

SmileBiSVI::SmileBiSVI(const VectorHandle& vols, double T, double F, double df, int atm_delta_neutral, int delta_type)
    : Smile(vols, T, F, df, atm_delta_neutral, delta_type), params(make_vector(0)), s1(0.0), s2(0.0) {
    const VectorHandle target = squared(vols);
    const VectorHandle& k = pillar_log_strikes;
    const VectorHandle& w = target;
    s1 = 0.25 * (k[3] - k[1]);
    s2 = 0.75 * (k[3] - k[1]);
    const double slope = ((w[4] - w[0]) / (k[4] - k[0]) + (w[3] - w[1]) / (k[3] - k[1])) / 2;
    const double curv = ((w[0] + w[4] - 2 * w[2]) / (k[4] - k[0]) + (w[1] + w[3] - 2 * w[2]) / (k[3] - k[1])) / 2;
    const VectorHandle start = vector_of(w[2], slope, k[2], curv, curv);

    BestTrial trials;
    const auto fit_residuals = [this, &target, &trials](const VectorHandle& trial) {
        params = trial;
        return trials.seen(trial, pillar_residuals(*this, target));
    };
    fit_through_pillars(*this, params, vols, start, smile_type_name(SmileType::BiSVI), "961", "dogleg",
                        fit_residuals, trials);
}

double SmileBiSVI::variance(double k) const {
    const double x = k - params[2];
    return params[0] + params[1] * x + params[3] * (hyp(x, s1) - s1) + params[4] * (hyp(x, s2) - s2);
}

SmileTriSVI::SmileTriSVI(const VectorHandle& vols, double T, double F, double df, int atm_delta_neutral,
                         int delta_type)
    : Smile(vols, T, F, df, atm_delta_neutral, delta_type), params(make_vector(0)), f1(0.0), f2(0.0), f3(0.0) {
    const VectorHandle target = squared(vols);
    const VectorHandle& k = pillar_log_strikes;
    const VectorHandle& w = target;
    f1 = 0.4 * (k[2] - k[0]);
    f2 = 0.4 * (k[3] - k[1]);
    f3 = 0.4 * (k[4] - k[2]);
    const double h = (w[2] - w[1]) / (k[2] - k[1]) / 2;
    const double l = h - (w[1] - w[0]) / (k[1] - k[0]) / 2;
    const double m = (w[3] - w[2]) / (k[3] - k[2]) / 2;
    const double o = (w[4] - w[3]) / (k[4] - k[3]) / 2 - m;
    const VectorHandle start = vector_of(w[2] - l * (k[2] - k[1]) - o * (k[3] - k[2]), m + h, l, m - h, o);

    BestTrial trials;
    const auto fit_residuals = [this, &target, &trials](const VectorHandle& trial) {
        params = trial;
        return trials.seen(trial, pillar_residuals(*this, target));
    };
    fit_through_pillars(*this, params, vols, start, smile_type_name(SmileType::TriSVI), "962", "dogleg",
                        fit_residuals, trials);
}

double SmileTriSVI::variance(double k) const {
    const double a = k - pillar_log_strikes[1];
    const double b = k - pillar_log_strikes[2];
    const double c = k - pillar_log_strikes[3];
    return params[0] + params[1] * b + params[2] * (hyp(a, f1) - f1) + params[3] * (hyp(b, f2) - f2) +
           params[4] * (hyp(c, f3) - f3);
}

SmileThreeSVI::SmileThreeSVI(bool low_vol, const VectorHandle& vols, double T, double F, double df,
                             int atm_delta_neutral, int delta_type)
    : Smile(vols, T, F, df, atm_delta_neutral, delta_type), params(make_vector(0)), f1(0.0), f2(0.0), f3(0.0) {
    const VectorHandle target = squared(vols);
    const VectorHandle& k = pillar_log_strikes;
    const VectorHandle& w = target;
    f1 = f3 = 0.6 * (k[3] - k[1]);
    f2 = low_vol ? f1 / 2 : f1;
    const double h = (w[1] - w[2]) / (k[1] - k[2]);
    const double m = (w[3] - w[2]) / (k[3] - k[2]);
    const VectorHandle start =
        vector_of((w[0] - w[1]) / (k[0] - k[1]) - h, h, w[2], m, (w[4] - w[3]) / (k[4] - k[3]) - m);

    BestTrial trials;
    const auto fit_residuals = [this, &target, &trials](const VectorHandle& trial) {
        params = trial;
        return trials.seen(trial, pillar_residuals(*this, target));
    };
    fit_through_pillars(*this, params, vols, start,
                        smile_type_name(low_vol ? SmileType::LowVolThreeSVI : SmileType::ThreeSVI), "963", "lmaccel",
                        fit_residuals, trials);
}

double SmileThreeSVI::variance(double k) const {
    const double a = k - pillar_log_strikes[1];
    const double b = k - pillar_log_strikes[2];
    const double c = k - pillar_log_strikes[3];
    return params[0] * (a - hyp(a, f1)) / 2 + params[1] * (b - hyp(b, f2)) / 2 + params[2] +
           params[3] * (b + hyp(b, f2)) / 2 + params[4] * (c + hyp(c, f3)) / 2;
}

}  // namespace Ostrel
