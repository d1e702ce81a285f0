// The spot/factor correlation of the Ornstein-Uhlenbeck model, against oracles in which its
// sign shows: the covariance of log-moneyness and factor in the calibrated joint density, and
// the skew of the stochastic-vol part against a simulation of the same dynamics.
#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/markets.hpp"
#include "model/oracles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

using namespace Ostrel;

namespace {

constexpr double s0 = 0.5, kappa = 1.0, sigma = 0.8;

TEST(OUDupireCorrelationSign, JointDensityCarriesTheCovarianceOfSpotAndFactor) {
    // With mixing weight 0 the factor leaves the volatility alone, so on the flat market
    // x = ln(S / F) is a Brownian motion with volatility v = 0.1 and drift -v^2 / 2, and Y an
    // Ornstein-Uhlenbeck process independent of it but for the correlation of the drivers:
    // Cov(x_T, Y_T) = rho v sigma (1 - exp(-kappa T)) / kappa; Y(0) is independent of both
    // Brownian motions.
    const auto process = markets::flat_market().process();
    const double T = 1.0, v = 0.10;
    for (double rho : {0.5, -0.5}) {
        SCOPED_TRACE(rho);
        const OUDupire m(100, 60, T, process, markets::table({{0.0, 0.0}, {1.0, 0.0}}), s0, kappa, sigma, rho);
        double mass = 0.0, x_mean = 0.0, y_mean = 0.0, xy = 0.0;
        for (std::size_t i = 0; i < m.result.size1(); ++i)
            for (std::size_t j = 0; j < m.result.size2(); ++j) {
                const double p = m.spot_widths[i] * m.vol_widths[j] * m.result(i, j);
                const double x = m.spot_grid[i], y = m.vol_grid[j];
                mass += p;
                x_mean += p * x;
                y_mean += p * y;
                xy += p * x * y;
            }
        const double covariance = xy / mass - (x_mean / mass) * (y_mean / mass);
        const double expected = rho * v * sigma * -std::expm1(-kappa * T) / kappa;
        EXPECT_NEAR(covariance, expected, 1e-2 * std::fabs(expected));
    }
}

// The stochastic-vol part: dx = -s^2 / 2 dt + s dW, s(t) = omega(t) exp(alpha(t) Y - alpha(t)^2
// v(t) / 2), dY = -kappa Y dt + sigma dB, d<W, B> = rho dt. Given the path of B, x_T is normal
// with mean -int s^2 dt / 2 + rho int s dB - rho^2 int s^2 dt / 2 and variance
// (1 - rho^2) int s^2 dt, so a call is the average over simulated factor paths of Black
// values on the shifted forward. The factor steps by Euler on a fine grid.
struct FactorPaths {
    std::vector<double> integrated, driven;
};

FactorPaths simulate_factor(const OUDupire& m, double T, int paths, int steps) {
    const double dt = T / steps;
    std::mt19937_64 rng(20261221);
    std::normal_distribution<double> normal;
    FactorPaths out;
    std::vector<double> a(steps), w(steps), v(steps);
    const PiecewiseConstant alpha{m.vol_tenors, m.vol_alpha}, omega{m.vol_tenors, m.vol_omega};
    for (int k = 0; k < steps; ++k) {
        const double t = (k + 0.5) * dt;
        a[k] = alpha.value(t);
        w[k] = omega.value(t);
        v[k] = m.ou_variance(t);
    }
    for (int p = 0; p < paths; ++p) {
        double y = m.s0 * normal(rng), integrated = 0.0, driven = 0.0;
        for (int k = 0; k < steps; ++k) {
            const double s = w[k] * std::exp(a[k] * y - 0.5 * a[k] * a[k] * v[k]);
            const double dB = std::sqrt(dt) * normal(rng);
            integrated += s * s * dt;
            driven += s * dB;
            y += -m.kappa * y * dt + m.sigma * dB;
        }
        out.integrated.push_back(integrated);
        out.driven.push_back(driven);
    }
    return out;
}

// Mean and standard error of the conditional Black values of a call, with int s dB (whose
// mean is 0) as control variate.
std::pair<double, double> sv_call(const FactorPaths& f, double F, double K, double df, double rho) {
    const std::size_t n = f.integrated.size();
    std::vector<double> c(n);
    double mean = 0.0, dmean = 0.0;
    for (std::size_t p = 0; p < n; ++p) {
        const double I = f.integrated[p];
        c[p] = oracles::black("C", F * std::exp(rho * f.driven[p] - 0.5 * rho * rho * I), K,
                              std::sqrt((1 - rho * rho) * I), df);
        mean += c[p] / n;
        dmean += f.driven[p] / n;
    }
    double cov = 0.0, var = 0.0;
    for (std::size_t p = 0; p < n; ++p) {
        cov += (c[p] - mean) * (f.driven[p] - dmean);
        var += (f.driven[p] - dmean) * (f.driven[p] - dmean);
    }
    const double beta = var > 0.0 ? cov / var : 0.0;
    double value = 0.0, spread = 0.0;
    for (std::size_t p = 0; p < n; ++p) value += (c[p] - beta * f.driven[p]) / n;
    for (std::size_t p = 0; p < n; ++p) {
        const double d = c[p] - beta * f.driven[p] - value;
        spread += d * d;
    }
    return {value, std::sqrt(spread / n / n)};
}

// Calls on either side of the forward, under rho and -rho: positive correlation lifts the
// upper wing and lowers the lower one, by about 1e-3 here. The simulation's standard error
// is near 5e-5 with the control variate; the PDE moves by less than 1.5e-5 when its time
// steps are halved or its spot grid refined.
TEST(OUDupireCorrelationSign, StochasticVolPartHasTheSkewOfItsCorrelation) {
    const auto process = markets::smiled_market().process();
    const double T = 0.5, F = process->forward(T), df = discount_factor(process->domestic_curve, T);
    const MatrixHandle weights = markets::table({{0.0, 1.0}, {1.0, 1.0}});
    const double strikes[] = {0.95 * F, F, 1.05 * F};
    double wings[2][2] = {};
    for (int r = 0; r < 2; ++r) {
        const double rho = r == 0 ? 0.5 : -0.5;
        SCOPED_TRACE(rho);
        const auto model = std::make_shared<OUDupire>(100, 60, 1.0, process, weights, s0, kappa, sigma, rho);
        const FactorPaths f = simulate_factor(*model, T, 20000, 200);
        for (int k = 0; k < 3; ++k) {
            const double K = strikes[k];
            const double pde = std::make_shared<OUDupire>(150, 150, model, make_product("C", K, T, 0, 0, 0, 0))->pv_sv();
            const auto [mc, se] = sv_call(f, F, K, df, rho);
            EXPECT_NEAR(pde, mc, 4 * se + 3e-5) << "K / F " << K / F;
            if (k != 1) wings[r][k / 2] = pde;
        }
    }
    EXPECT_GT(wings[0][1] - wings[1][1], 1e-3);
    EXPECT_LT(wings[0][0] - wings[1][0], -1e-3);
}

}  // namespace
