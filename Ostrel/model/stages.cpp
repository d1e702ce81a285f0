// Layout of the PDE stages: the spot and time grids of each stage, its bands, cell widths and
// the operator with the boundary rows that suit the product.
#include <Ostrel/model/model.hpp>

#include <Ostrel/Process.hpp>
#include <Ostrel/model/limits.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace Ostrel {

namespace {

// Four days: the fine uniform end piece of the whole-life time grids.
constexpr double fine_piece = 4.0 / 365.0;
constexpr std::size_t fine_steps = 12;
// The smile at time 0 has no width: a stage that ends or starts at 0 reads the smile here.
constexpr double earliest_smile_time = 1e-8;

VectorHandle points(const std::vector<double>& values) {
    VectorHandle v = make_vector(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        v[i] = values[i];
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
Bounds central_range(const Smile& smile, double forward) {
    return {std::log(smile.strike_at_probability(1e-5) / forward),
            std::log(smile.strike_at_probability(0.99999) / forward)};
}

// The spot grid of a stage: a concentrated grid with cell anchors (the strike and, before the
// window, the barriers) placed between nodes. An anchor in the grid's last cell, at the edge
// of the smile's range, cannot have a node above it inside the grid and is left where it
// falls. Anchors that share a cell are too close for n intervals: the grid is then empty.
VectorHandle anchored_grid(double a, double b, std::size_t n, double c, const VectorHandle& centres,
                           std::initializer_list<double> cell_anchors) {
    const VectorHandle grid = concentrated_grid(a, b, n, c, centres, make_vector(0), make_vector(0));
    std::vector<double> kept;
    for (double q : cell_anchors)
        if (!cell_anchor_in_last_cell(grid, q))
            kept.push_back(q);
    const VectorHandle anchors = points(kept);
    if (!anchors_fit(grid, make_vector(0), anchors))
        return make_vector(0);
    return snap_grid_to_anchors(grid, make_vector(0), anchors);
}

// The search for a size that parts the anchors ends here: a few seconds of grid building.
constexpr std::uint64_t max_anchor_search = std::uint64_t(1) << 17;

// The anchored grid of n_spot intervals, or, when the strike and the barriers share a cell at
// that size, the text that names the smallest n_spot that places them apart (searched up to
// 64 times n_spot and max_anchor_search; beyond, they must be moved apart).
VectorHandle anchored_spot_grid(double a, double b, std::uint64_t n_spot, double c,
                                const VectorHandle& centres, std::initializer_list<double> cell_anchors) {
    const VectorHandle grid = anchored_grid(a, b, n_spot, c, centres, cell_anchors);
    if (grid.size() > 0)
        return grid;
    const std::uint64_t limit = std::max(n_spot, std::min(64 * n_spot, max_anchor_search));
    const auto fits = [&](std::uint64_t n) { return anchored_grid(a, b, n, c, centres, cell_anchors).size() > 0; };
    std::uint64_t below = n_spot, above = n_spot;
    do {
        below = above;
        above = std::min(2 * above, limit);
    } while (above > below && !fits(above));
    if (above == below)
        throw_runtime_error("Utility.hpp", "1432", "anchor points are too close",
                            "no n_spot up to " + num_to_string(limit) +
                                " parts the strike and the barriers into cells of their own",
                            "move them apart");
    while (above - below > 1) {
        const std::uint64_t mid = below + (above - below) / 2;
        (fits(mid) ? above : below) = mid;
    }
    throw_runtime_error("Utility.hpp", "1432", "anchor points are too close",
                        "n_spot " + num_to_string(n_spot) +
                            " puts two of the strike and the barriers into one cell of the grid",
                        "the smallest n_spot that places them apart is " + num_to_string(above));
}

// A barrier beyond the central range of the smile at the window's end [K_1e-5, K_0.99999] is
// as good as never hit: the window stage ends at that range's edge instead, with the
// product's boundary row there, and no grid is concentrated at or anchored to the barrier,
// so that a far barrier of any level gives the same grids and value.
struct WindowRange {
    double lower, upper;         // the corridor's ends in spot coordinates ln(S / S0)
    bool lower_far, upper_far;   // whether the barrier lies beyond the range there
    double range;                // ln K_0.99999 - ln K_1e-5
};

WindowRange window_range(const Process& process, const Product& p) {
    const auto smile = process.smile_at(std::max(p.window_end, earliest_smile_time));
    const double lo = smile->strike_at_probability(1e-5), hi = smile->strike_at_probability(0.99999);
    const double S0 = process.spot;
    // a corridor that lies wholly beyond one edge keeps both its barriers
    const bool lower_far = p.lower_barrier < lo && p.upper_barrier > lo;
    const bool upper_far = p.upper_barrier > hi && p.lower_barrier < hi;
    return {std::log((lower_far ? lo : p.lower_barrier) / S0),
            std::log((upper_far ? hi : p.upper_barrier) / S0), lower_far, upper_far,
            std::log(hi) - std::log(lo)};
}

// The centres {bL, 0, k, bU} (no k for a no-touch) without the far barriers.
VectorHandle window_centres(double bL, double k, double bU, bool no_touch, const WindowRange& w) {
    std::vector<double> c;
    if (!w.lower_far)
        c.push_back(bL);
    c.push_back(0.0);
    if (!no_touch)
        c.push_back(k);
    if (!w.upper_far)
        c.push_back(bU);
    return points(c);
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

    // Boundary rows: the product's own outside the window (Neumann for a digital or a no-touch,
    // whose values flatten, ExpLinear for the others); Dirichlet at the barriers.
    const int outer_condition = p.type() == EuropeanDigitalType || no_touch ? Neumann : ExpLinear;
    int lower_condition = outer_condition, upper_condition = outer_condition;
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
        const auto smile = process->smile_at(T);
        const double F = process->forward(T);
        const Bounds r = central_range(*smile, F);
        const double k = std::log(p.strike / F);
        if (stage == AfterWindowStage && no_touch)
            new_spot_grid = anchored_spot_grid(r.a, r.b, n_spot, 0.2, points({0.0}), {0.0});
        else
            new_spot_grid = anchored_spot_grid(r.a, r.b, n_spot,
                                               stage == CalibrationStage ? 0.08 : 0.1,
                                               points({0.0, k}), {k});
        break;
    }
    case WindowStage: {
        // Spot coordinates between the barriers, which are the grid's ends (a far barrier's end
        // is the edge of the smile's range); the intervals scale with the square root of the
        // corridor's share of the smile's central range.
        const WindowRange w = window_range(*process, p);
        const double bL = std::log(p.lower_barrier / S0);
        const double bU = std::log(p.upper_barrier / S0);
        const double k = std::log(p.strike / S0);
        const std::size_t n_corridor = model_limits::interval_count(
            std::sqrt((w.upper - w.lower) / w.range) * double(n_spot), 30.0);
        const std::size_t steps = piece_steps(p.window_end - p.window_start, n_time, 1.0);
        model_limits::check_stage_nodes(steps + 1, n_corridor + 1);

        coordinate_flag = 0;
        new_time_grid = time_piece(p.window_start, p.window_end, 0.25, steps);
        new_spot_grid = concentrated_grid(w.lower, w.upper, n_corridor, 0.08,
                                          window_centres(bL, k, bU, no_touch, w), none(),
                                          points({w.lower, w.upper}));
        lower_condition = w.lower_far ? outer_condition : Dirichlet;
        upper_condition = w.upper_far ? outer_condition : Dirichlet;
        break;
    }
    case BeforeWindowStage: {
        // Forward coordinates against the forward at the window's start; the barriers that are
        // not far and the strike fall between nodes.
        const double s = p.window_start;
        const std::size_t steps = piece_steps(s, n_time, 1.0);
        model_limits::check_stage_nodes(steps + 1, n_spot + 1);

        coordinate_flag = 1;
        new_time_grid = time_piece(0.0, s, 0.25, steps);
        const double F = process->forward(s);
        const Bounds r = central_range(*process->smile_at(std::max(s, earliest_smile_time)), F);
        const WindowRange w = window_range(*process, p);
        const double bL = std::log(p.lower_barrier / F);
        const double bU = log_moneyness(p.upper_barrier, s);
        const double k = no_touch ? 0.0 : log_moneyness(p.strike, s);
        // a far barrier's anchor lies outside the grid, where it has no effect
        const double aL = w.lower_far ? r.a : bL, aU = w.upper_far ? r.b : bU;
        const VectorHandle centres = window_centres(bL, k, bU, no_touch, w);
        if (no_touch)
            new_spot_grid = anchored_spot_grid(r.a, r.b, n_spot, 0.08, centres, {aL, aU});
        else
            new_spot_grid = anchored_spot_grid(r.a, r.b, n_spot, 0.08, centres, {aL, k, aU});
        break;
    }
    }
    spot_grid = new_spot_grid;
    time_grid = new_time_grid;

    spot_operator = TridiagonalOperator(spot_grid, lower_condition, upper_condition);
    spot_d1 = fd_derivative_bands(spot_grid, 1);
    spot_d2 = fd_derivative_bands(spot_grid, 2);
    spot_widths = cell_widths(spot_grid);
}

}  // namespace Ostrel
