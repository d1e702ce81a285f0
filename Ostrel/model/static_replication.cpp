#include <Ostrel/model/static_replication.hpp>

#include <Ostrel/Process.hpp>
#include <Ostrel/model/limits.hpp>

#include <cmath>

namespace Ostrel {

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
    const double Fs = smile->forward;
    const VectorHandle g = vector_map(exp(grid) * Fs, [&](double S) { return S * smile->density(S); });
    const VectorHandle payoff = p.payoff_vector(exp(grid) * F);
    const VectorHandle f = payoff * g;
    const VectorHandle dx = diff(grid, 1);
    const double integral = 0.5 * sum(dx * (slice(f, 0, -1) + slice(f, 1)));
    return discount_factor(process->domestic_curve, T) * integral;
}

}  // namespace Ostrel
