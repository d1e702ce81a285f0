#include <Ostrel/model/static_replication.hpp>

#include <Ostrel/Process.hpp>
#include <Ostrel/model/limits.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace Ostrel {

namespace {

// The smile's density differences the smile over strikes 1e-4 of the forward apart. A central
// range narrower than 200 such steps in log-moneyness (expiries of a few hours) is not resolved
// by them: the density's mass strays from 1 by more than about 2e-5, growing as the expiry
// shrinks (3% at 1e-9 years).
constexpr double min_range_width = 200 * 1e-4;

// Mass below which a node of the far tails counts as negligible: 100 times the tail
// probability that the central range already leaves out.
constexpr double negligible_mass = 1e-6;

// S density(S) at the nodes x of a grid around the forward Fs. A density that cannot be
// evaluated (for strikes so low that its strike bumps reach below 0) is refused where the
// node stands for mass; it carries none at a node outside the central range [a, b], which
// holds all but 2e-8 of the mass, or beyond the strike with probability negligible_mass on
// its side, so that a finer grid's nodes in the far tail do not refuse what a coarser grid
// values.
VectorHandle weighted_density(const Smile& smile, const VectorHandle& grid, double a, double b) {
    const double Fs = smile.forward;
    VectorHandle g = vector_map(exp(grid) * Fs, [&](double S) { return S * smile.density(S); });
    // ln(K / Fs) at the strikes with probability negligible_mass below and above, found when
    // first needed
    std::optional<double> low, high;
    const auto edge = [&](std::optional<double>& e, double p) {
        if (!e)
            e = std::log(smile.strike_at_probability(p) / Fs);
        return *e;
    };
    const auto far = [&](double x) {
        return x < 0 ? x <= edge(low, negligible_mass) : x >= edge(high, 1.0 - negligible_mass);
    };
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (std::isfinite(g[i]))
            continue;
        const double x = grid[i];
        if (x > a && x < b && !far(x))
            throw_runtime_error("Model.hpp", "167", "the smile has no density at strike " + num_to_string(Fs * std::exp(x)));
        g[i] = 0.0;
    }
    return g;
}

double trapezoid(const VectorHandle& grid, const VectorHandle& f) {
    return 0.5 * sum(diff(grid, 1) * (slice(f, 0, -1) + slice(f, 1)));
}

}  // namespace

StaticReplication::StaticReplication(int n_spot, int n_time, double T,
                                     std::shared_ptr<Process> process)
    : IModel(n_spot, n_time, T, std::move(process)) {}

StaticReplication::StaticReplication(int n_spot, int n_time, std::shared_ptr<IModel> calibrated,
                                     std::shared_ptr<Product> product)
    : IModel(n_spot, n_time, std::move(calibrated), std::move(product)) {}

MatrixHandle StaticReplication::output(const std::string& code, int dimension, double position) {
    if (code == "pv")
        return scalar_matrix(pv());
    return IModel::output(code, dimension, position);
}

double StaticReplication::pv() {
    const Product& p = *product;
    const double T = p.maturity;
    const double F = process->forward(T);
    const double k = std::log(p.strike / F);
    const auto smile = process->smile_at(T);
    const double a = std::log(smile->strike_at_probability(tail_probability) / F);
    const double b = std::log(smile->strike_at_probability(1.0 - tail_probability) / F);
    if (!(b - a >= min_range_width))
        throw_runtime_error("Model.hpp", "166", "maturity too short for static replication",
                            "the smile's density is not resolved", "value it with a PDE or Monte-Carlo model");

    const auto none = [] { return make_vector(0); };
    VectorHandle anchors = make_vector(1);
    anchors[0] = k;
    VectorHandle grid = make_vector(0);
    if (p.is_barrier()) {
        const double bL = std::log(p.lower_barrier / F);
        const double bU = std::log(p.upper_barrier / F);
        // A corridor so narrow that the count truncates to 0 still gets one interval.
        const std::size_t n = model_limits::interval_count(
            std::sqrt((bU - bL) / (b - a)) * double(n_spot), 1.0);
        VectorHandle centres = make_vector(3);
        centres[0] = bL;
        centres[1] = k;
        centres[2] = bU;
        grid = concentrated_grid(bL, bU, n, 0.1, centres, none(), anchors);
    } else {
        grid = concentrated_grid(a, b, n_spot, 0.1, anchors, none(), anchors);
    }
    spot_grid = grid;

    // S density(S) dx = density(S) dS: the trapezoid rule in x.
    const VectorHandle g = weighted_density(*smile, grid, a, b);
    const VectorHandle payoff = p.payoff_vector(exp(grid) * F);
    const VectorHandle f = payoff * g;
    const double DF = discount_factor(process->domestic_curve, T);
    double value = DF * trapezoid(grid, f);
    // The trapezoid mass of the density strays from 1 by its discretisation error (and a smile
    // with arbitrage has negative density): a payoff of at most 1 is worth at most the discount
    // factor, and no payoff is worth less than 0.
    if (p.type() == EuropeanDigitalType || p.type() == NoTouchType)
        value = std::min(value, DF);
    return std::max(value, 0.0);
}

}  // namespace Ostrel
