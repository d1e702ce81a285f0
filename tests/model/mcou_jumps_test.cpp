// The jumps of the Markov-chain model's states, against a simulation of the chain: its values
// depend on how the state moves, not only on where it starts.
#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/markets.hpp"
#include "model/oracles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

using namespace Ostrel;

namespace {

// A factor started in its stationary law has a constant variance v, and the chain moves from
// state k down at the rate k kappa / 2 and up at (n - 1 - k) kappa / 2: the number of up-spins
// among n - 1 independent spins of value +-1/2, each flipping at the rate kappa / 2, started
// at random (the binomial weights), that is s(t) = sum of the spins. The chain does not move
// during the first week. Given the path of s, the stochastic-vol part is lognormal with the
// total variance int omega^2 exp(2 d s - d^2 (n - 1) / 4) dt, d the state spacing, so a call
// is the average over simulated chain paths of Black values. Mean and standard error.
std::pair<double, double> chain_call(const MCOUDupire& m, const Process& process, const std::string& code,
                                     double K, double T, int paths) {
    const int spins = m.n_states - 1;
    const double rate = 0.5 * m.kappa, start = 7.0 / 365.0;
    const double F = process.forward(T), df = discount_factor(process.domestic_curve, T);
    const PiecewiseConstant omega{m.vol_tenors, m.vol_omega};
    // breakpoints of omega and d: the tenors within (0, T)
    std::vector<double> knots;
    for (std::size_t k = 0; k < m.vol_tenors.size(); ++k)
        if (m.vol_tenors[k] < T) knots.push_back(m.vol_tenors[k]);
    std::mt19937_64 rng(20261222);
    std::uniform_int_distribution<int> coin(0, 1);
    std::exponential_distribution<double> wait(rate);
    double sum = 0.0, sum2 = 0.0;
    std::vector<std::pair<double, int>> events;
    for (int p = 0; p < paths; ++p) {
        events.clear();
        int up = 0;
        for (int i = 0; i < spins; ++i) {
            int state = coin(rng);
            up += state;
            for (double t = start + wait(rng); t < T; t += wait(rng)) {
                events.emplace_back(t, state ? -1 : 1);
                state = 1 - state;
            }
        }
        for (double t : knots) events.emplace_back(t, 0);
        events.emplace_back(T, 0);
        std::sort(events.begin(), events.end());
        double variance = 0.0, from = 0.0;
        for (const auto& [t, change] : events) {
            const double tm = 0.5 * (from + t);
            const double w = omega.value(tm), d = m.state_spacing(tm);
            const double s = up - 0.5 * spins;
            variance += w * w * std::exp(2 * d * s - d * d * spins / 4.0) * (t - from);
            from = t;
            up += change;
        }
        const double c = oracles::black(code, F, K, std::sqrt(variance), df);
        sum += c;
        sum2 += c * c;
    }
    const double mean = sum / paths;
    return {mean, std::sqrt((sum2 / paths - mean * mean) / paths)};
}

// Puts and calls of one year, a wing and the money, with five states. The simulation's
// standard errors are 1e-5 to 5e-5; the PDE moves by at most 1e-5 when both its grids are
// refined twofold. A chain that never jumps values them 10 to 14 standard errors
// away (higher wings, a lower value at the money).
TEST(MCOUDupireJumps, StochasticVolPartFollowsTheMovingChain) {
    const double kappa = 1.0, sigma = 0.8, s0 = sigma / std::sqrt(2 * kappa), T = 1.0;
    const auto process = markets::smiled_market().process();
    const auto model = std::make_shared<MCOUDupire>(100, 60, 1.0, process, markets::table({{0.0, 1.0}, {1.0, 1.0}}),
                                                    s0, kappa, sigma, 5);
    const double F = process->forward(T);
    for (double k : {0.85, 1.0, 1.15}) {
        const std::string code = k < 1 ? "P" : "C";
        const double pde = std::make_shared<MCOUDupire>(150, 150, model, make_product(code, k * F, T, 0, 0, 0, 0))->pv_sv();
        const auto [mc, se] = chain_call(*model, *process, code, k * F, T, 80000);
        EXPECT_NEAR(pde, mc, 4 * se + 2e-5) << "K / F " << k;
    }
}

}  // namespace
