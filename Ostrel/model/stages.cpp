// Layout of the PDE stages: the spot and time grids of each stage, its bands, cell widths and
// the operator with the boundary rows that suit the product.
#include <Ostrel/model/model.hpp>

#include <Ostrel/Process.hpp>
#include <Ostrel/model/limits.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace Ostrel {

namespace {

// Four days: the fine uniform end piece of the whole-life time grids.
constexpr double fine_piece = 4.0 / 365.0;
constexpr std::size_t fine_steps = 12;
// The smile at time 0 has no width: a stage that ends or starts at 0 reads the smile here.
constexpr double earliest_smile_time = 1e-8;

VectorHandle points(std::initializer_list<double> values) {
    VectorHandle v = make_vector(values.size());
    std::size_t i = 0;
    for (double x : values)
        v[i++] = x;
    return v;
}

// Steps of the concentrated piece of a time grid over an interval of the given length.
std::size_t piece_steps(double length, std::uint64_t n_time, double floor) {
    return model_limits::interval_count(std::sqrt(length) * double(n_time), floor);
}

// The concentrated piece over [a, b]: steps packed towards both ends; a piece of zero length is
// steps + 1 copies of a.
VectorHandle time_piece(double a, double b, double c, std::size_t steps) {
    if (!(b > a)) {
        VectorHandle flat = make_vector(steps + 1);
        for (std::size_t i = 0; i <= steps; ++i)
            flat[i] = a;
        return flat;
    }
    return concentrated_grid(a, b, steps, c, points({a, b}), make_vector(0), make_vector(0));
}

// a followed by b without b's first point.
VectorHandle join(const VectorHandle& a, const VectorHandle& b) { return concat(a, slice(b, 1)); }

struct Bounds {
    double a;
    double b;
};

// [ln(K_1e-5 / F), ln(K_0.99999 / F)] of the smile at t, measured against the forward F.
Bounds central_range(const Process& process, double smile_time, double forward) {
    const auto smile = process.smile_at(smile_time);
    return {std::log(smile->strike_at_probability(1e-5) / forward),
            std::log(smile->strike_at_probability(0.99999) / forward)};
}

}  // namespace

void IModel::setup_stage(int stage) {
    previous_spot_grid = spot_grid;
    if (stage < BeforeWindowStage || stage > CalibrationStage ||
        (stage != CalibrationStage && stage != ValuationStage && !product->is_barrier()))
        throw_runtime_error("Model.hpp", "191", "invalid stage");

    const Product& p = *product;
    model_limits::check_product(p);
    const bool no_touch = p.type() == NoTouchType;
    const double T = p.maturity;
    const double S0 = process->spot;
    const auto none = [] { return make_vector(0); };

    VectorHandle new_spot_grid, new_time_grid;
    switch (stage) {
    case CalibrationStage:
    case ValuationStage:
    case AfterWindowStage: {
        // Time grid: a fine uniform piece over the four days where the sweep starts (the
        // maturity for the roll-backs, time 0 for the calibration) and a concentrated rest.
        const double start = stage == AfterWindowStage ? p.window_end : 0.0;
        const double m = std::min(T - start, fine_piece);
        const bool fine_only = m == T - start;
        const std::size_t steps = fine_only ? 0 : piece_steps(T - start - m, n_time, 5.0);
        model_limits::check_stage_nodes(steps + fine_steps + 1, n_spot + 1);
        if (fine_only)
            new_time_grid = uniform_grid(start, T, fine_steps);
        else if (stage == CalibrationStage)
            new_time_grid = join(uniform_grid(0.0, m, fine_steps), time_piece(m, T, 0.3, steps));
        else
            new_time_grid = join(time_piece(start, T - m, 0.25, steps),
                                 uniform_grid(T - m, T, fine_steps));

        coordinate_flag = 1;
        const double F = process->forward(T);
        const Bounds r = central_range(*process, T, F);
        const double k = std::log(p.strike / F);
        if (stage == AfterWindowStage && no_touch)
            new_spot_grid = concentrated_grid(r.a, r.b, n_spot, 0.2, points({0.0}), none(),
                                              points({0.0}));
        else
            new_spot_grid = concentrated_grid(r.a, r.b, n_spot,
                                              stage == CalibrationStage ? 0.08 : 0.1,
                                              points({0.0, k}), none(), points({k}));
        break;
    }
    case WindowStage: {
        // Spot coordinates between the barriers, which are the grid's ends; the intervals scale
        // with the square root of the corridor's share of the smile's central range.
        const auto smile = process->smile_at(std::max(p.window_end, earliest_smile_time));
        const double range = std::log(smile->strike_at_probability(0.99999)) -
                             std::log(smile->strike_at_probability(1e-5));
        const double bL = std::log(p.lower_barrier / S0);
        const double bU = std::log(p.upper_barrier / S0);
        const double k = std::log(p.strike / S0);
        const std::size_t n_corridor =
            model_limits::interval_count(std::sqrt((bU - bL) / range) * double(n_spot), 30.0);
        const std::size_t steps = piece_steps(p.window_end - p.window_start, n_time, 1.0);
        model_limits::check_stage_nodes(steps + 1, n_corridor + 1);

        coordinate_flag = 0;
        new_time_grid = time_piece(p.window_start, p.window_end, 0.25, steps);
        new_spot_grid = concentrated_grid(bL, bU, n_corridor, 0.08,
                                          no_touch ? points({bL, 0.0, bU})
                                                   : points({bL, 0.0, k, bU}),
                                          none(), points({bL, bU}));
        break;
    }
    case BeforeWindowStage: {
        // Forward coordinates against the forward at the window's start; the barriers and the
        // strike fall between nodes.
        const double s = p.window_start;
        const std::size_t steps = piece_steps(s, n_time, 1.0);
        model_limits::check_stage_nodes(steps + 1, n_spot + 1);

        coordinate_flag = 1;
        new_time_grid = time_piece(0.0, s, 0.25, steps);
        const double F = process->forward(s);
        const Bounds r = central_range(*process, std::max(s, earliest_smile_time), F);
        const double bL = std::log(p.lower_barrier / F);
        const double bU = log_moneyness(p.upper_barrier, s);
        if (no_touch) {
            new_spot_grid = concentrated_grid(r.a, r.b, n_spot, 0.08, points({bL, 0.0, bU}),
                                              none(), points({bL, bU}));
        } else {
            const double k = log_moneyness(p.strike, s);
            new_spot_grid = concentrated_grid(r.a, r.b, n_spot, 0.08, points({bL, 0.0, k, bU}),
                                              none(), points({bL, k, bU}));
        }
        break;
    }
    }
    spot_grid = new_spot_grid;
    time_grid = new_time_grid;

    int condition = ExpLinear;
    if (stage == WindowStage)
        condition = Dirichlet;
    else if (p.type() == EuropeanDigitalType || no_touch)
        condition = Neumann;
    spot_operator = TridiagonalOperator(spot_grid, condition, condition);
    spot_d1 = fd_derivative_bands(spot_grid, 1);
    spot_d2 = fd_derivative_bands(spot_grid, 2);
    spot_widths = cell_widths(spot_grid);
}

}  // namespace Ostrel
