#include <Ostrel/utility/grids.hpp>

#include <Ostrel/utility/expr.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include <boost/math/tools/roots.hpp>
#include <gsl/gsl_randist.h>

#include <Ostrel/utility/errors.hpp>

namespace Ostrel {

namespace {

// Index of the first node not below p, limited to the last node.
size_t first_node_not_below(const VectorHandle& grid, double p) {
    const double* x = grid.data;
    const size_t n = grid.size();
    const size_t k = size_t(std::lower_bound(x, x + n, p) - x);
    return std::min(k, n - 1);
}

}  // namespace

VectorHandle uniform_grid(double a, double b, size_t n) {
    VectorHandle x = make_vector(n + 1);
    const double dn = double(n);
    x[0] = a;
    for (size_t i = 1; i < n; ++i) x[i] = (double(n - i) / dn) * a + (double(i) / dn) * b;
    x[n] = b;
    return x;
}

VectorHandle sinh_grid(double a, double b, size_t n, double c, double d,
                       const VectorHandle& node_anchors, const VectorHandle& cell_anchors) {
    if (d == DBL_MAX) return snap_grid_to_anchors(uniform_grid(a, b, n), node_anchors, cell_anchors);
    const double e = (b - a) * c;
    const double F = std::asinh((b - d) / e);
    const double G = std::asinh((a - d) / e);
    VectorHandle x = make_vector(n + 1);
    const double dn = double(n);
    for (size_t i = 0; i <= n; ++i) {
        const double t = double(i) / dn;
        x[i] = d + e * std::sinh((1.0 - t) * G + t * F);
    }
    return snap_grid_to_anchors(x, node_anchors, cell_anchors);
}

namespace {

// The spacing function of a concentrated grid, g(y) = 1 / sqrt(sum over the centres of
// 1 / ((y - c_j)^2 + w^2)). The sum starts from its first term rather than from 0, which adds
// nothing (every term is positive) and saves one addition on the integration's critical path.
struct Spacing {
    const double* centres;
    size_t count;
    double w2;

    double operator()(double y) const {
        double S = 1.0 / ((y - centres[0]) * (y - centres[0]) + w2);
        for (size_t j = 1; j < count; ++j)
            S += 1.0 / ((y - centres[j]) * (y - centres[j]) + w2);
        return 1.0 / std::sqrt(S);
    }
};

// n classical Runge-Kutta steps of dy/dt = s g(y) from y(0) = a with step h, for L scales at
// once. Each chain is computed exactly as it would be alone; they are independent, so their
// divisions and square roots overlap instead of waiting on one another. Nodes are written when
// nodes is given (one chain only); returns the ends through end.
template <size_t L>
void integrate_spacing(const Spacing& g, const double (&s)[L], double a, size_t n, double h,
                       double (&end)[L], double* nodes) {
    double y[L], K1[L], K2[L], K3[L], K4[L];
    for (size_t l = 0; l < L; ++l)
        y[l] = a;
    for (size_t i = 1; i <= n; ++i) {
        for (size_t l = 0; l < L; ++l)
            K1[l] = s[l] * g(y[l]);
        for (size_t l = 0; l < L; ++l)
            K2[l] = s[l] * g(y[l] + 0.5 * h * K1[l]);
        for (size_t l = 0; l < L; ++l)
            K3[l] = s[l] * g(y[l] + 0.5 * h * K2[l]);
        for (size_t l = 0; l < L; ++l)
            K4[l] = s[l] * g(y[l] + h * K3[l]);
        for (size_t l = 0; l < L; ++l)
            y[l] += h / 6.0 * (K1[l] + 2.0 * K2[l] + 2.0 * K3[l] + K4[l]);
        if (nodes)
            nodes[i] = y[0];
    }
    for (size_t l = 0; l < L; ++l)
        end[l] = y[l];
}

}  // namespace

VectorHandle concentrated_grid(double a, double b, size_t n, double c,
                               const VectorHandle& centres, const VectorHandle& node_anchors,
                               const VectorHandle& cell_anchors) {
    if (centres.size() == 0)
        return snap_grid_to_anchors(uniform_grid(a, b, n), node_anchors, cell_anchors);

    const Spacing g{centres.data, centres.size(), ((b - a) * c) * ((b - a) * c)};
    const double h = 1.0 / double(n);

    VectorHandle grid = make_vector(n + 1);
    grid[0] = a;
    double* x = grid.data;

    // The bracketing walk asks for the guess times 2, 4, 8, ... (divided, when the guess is
    // too large): those scales are known before their values are, so they are integrated
    // together with the one asked for and kept. Any other scale is integrated alone, writing
    // its nodes. The root search sees exactly the values of one integration per scale.
    constexpr size_t ahead = 4;
    double known_s[ahead] = {}, known_f[ahead] = {};
    size_t known = 0;
    double written = std::numeric_limits<double>::quiet_NaN();  // the scale whose nodes x holds
    auto concentrated_grid_objective = [&](double s) {
        for (size_t k = 0; k < known; ++k)
            if (known_s[k] == s)
                return known_f[k];
        int e = 0;
        if (std::frexp(s, &e) == 0.5) {
            const double step = s >= 1.0 ? 2.0 : 0.5;
            double scales[ahead], ends[ahead];
            scales[0] = s;
            for (size_t k = 1; k < ahead; ++k)
                scales[k] = scales[k - 1] * step;
            integrate_spacing(g, scales, a, n, h, ends, nullptr);
            for (size_t k = 0; k < ahead; ++k) {
                known_s[k] = scales[k];
                known_f[k] = ends[k] - b;
            }
            known = ahead;
            return known_f[0];
        }
        const double scale[1] = {s};
        double end[1];
        integrate_spacing(g, scale, a, n, h, end, x);
        written = s;
        return end[0] - b;
    };

    std::uintmax_t max_iter = 100;
    const auto bracket = boost::math::tools::bracket_and_solve_root(
        concentrated_grid_objective, 1.0, 2.0, true, boost::math::tools::eps_tolerance<double>(39),
        max_iter);
    // The grid of the bracket's midpoint; often the search's last scale, whose nodes x holds.
    const double mid = 0.5 * (bracket.first + bracket.second);
    if (!(mid == written)) {
        const double scale[1] = {mid};
        double end[1];
        integrate_spacing(g, scale, a, n, h, end, x);
    }
    x[n] = b;
    return snap_grid_to_anchors(grid, node_anchors, cell_anchors);
}

namespace {

// Node of the grid nearest to D (a tie goes to the upper node).
size_t nearest_node(const VectorHandle& grid, double D) {
    const double* x = grid.data;
    const size_t k = first_node_not_below(grid, D);
    return x[k] - D > D - x[k - 1] ? k - 1 : k;
}

// The points a snap makes nodes, ascending and ending with the last node: the node anchors
// strictly inside the grid, and each cell anchor inside it moved up by half the width of the
// cell that holds it (a point given as both is a cell anchor only).
std::set<double> snap_points(const VectorHandle& grid, const VectorHandle& node_anchors,
                             const VectorHandle& cell_anchors) {
    const double* x = grid.data;
    const double lo = x[0], hi = x[grid.size() - 1];
    std::set<double> anchors;
    for (size_t i = 0; i < node_anchors.size(); ++i) {
        const double p = node_anchors[i];
        if (lo < p && p < hi) anchors.insert(p);
    }
    for (size_t i = 0; i < cell_anchors.size(); ++i) {
        const double q = cell_anchors[i];
        if (!(lo < q && q < hi)) continue;
        anchors.erase(q);
        const size_t k = first_node_not_below(grid, q);
        anchors.insert(q + (x[k] - x[k - 1]) / 2.0);
    }
    if (!anchors.empty()) anchors.insert(hi);
    return anchors;
}

// Whether each snap point has a nearest node of its own above the first.
bool points_fit(const VectorHandle& grid, const std::set<double>& anchors) {
    size_t prev_index = 0;
    for (const double D : anchors) {
        const size_t m = nearest_node(grid, D);
        if (m == prev_index) return false;
        prev_index = m;
    }
    return true;
}

}  // namespace

bool anchors_fit(const VectorHandle& grid, const VectorHandle& node_anchors,
                 const VectorHandle& cell_anchors) {
    return grid.size() < 2 || points_fit(grid, snap_points(grid, node_anchors, cell_anchors));
}

bool cell_anchor_in_last_cell(const VectorHandle& grid, double q) {
    VectorHandle anchor = make_vector(1);
    anchor[0] = q;
    return !anchors_fit(grid, make_vector(0), anchor);
}

VectorHandle snap_grid_to_anchors(const VectorHandle& grid, const VectorHandle& node_anchors,
                                  const VectorHandle& cell_anchors) {
    const size_t N = grid.size();
    if (N < 2) return grid;
    const std::set<double> anchors = snap_points(grid, node_anchors, cell_anchors);
    if (anchors.empty()) return grid;

    const double* x = grid.data;
    VectorHandle result = make_vector(N);
    double* r = result.data;
    r[0] = x[0];
    size_t prev_index = 0;
    double prev_value = x[0];
    for (const double D : anchors) {
        const size_t m = nearest_node(grid, D);
        if (m == prev_index) throw_runtime_error("Utility.hpp", "1432", "anchor points are too close");
        const double scale = (D - prev_value) / (x[m] - x[prev_index]);
        for (size_t i = prev_index; i < m; ++i) r[i] = (x[i] - x[prev_index]) * scale + prev_value;
        r[m] = D;
        prev_index = m;
        prev_value = D;
    }
    return result;
}

VectorHandle cell_widths(const VectorHandle& grid) {
    const size_t N = grid.size();
    VectorHandle w = make_vector(N);
    if (N == 1) w[0] = 0.0;
    if (N < 2) return w;
    const double* x = grid.data;
    w[0] = (x[1] - x[0]) / 2.0;
    for (size_t i = 1; i + 1 < N; ++i) w[i] = (x[i + 1] - x[i - 1]) / 2.0;
    w[N - 1] = (x[N - 1] - x[N - 2]) / 2.0;
    return w;
}

// At an end node the cell is the half spacing inside the grid, the trapezoid weight of
// cell_widths, so the unit mass keeps its weighted sum of 1 there too.
VectorHandle initial_density(const VectorHandle& grid, double a, double b) {
    const size_t N = grid.size();
    VectorHandle p = make_vector(N);
    for (size_t i = 0; i < N; ++i) p[i] = 0.0;
    if (N == 0) return p;
    const double* x = grid.data;
    const size_t k = first_node_not_below(grid, a);
    const size_t m = k > 0 && std::fabs(x[k] - a) > std::fabs(a - x[k - 1]) ? k - 1 : k;
    double d = 0.0;
    if (N >= 2) {
        const double left = m > 0 ? x[m - 1] : x[m];
        const double right = m + 1 < N ? x[m + 1] : x[m];
        d = (right - left) / 2.0;
    }
    if (b > d / 2.0) {
        for (size_t i = 0; i < N; ++i) p[i] = gsl_ran_gaussian_pdf(x[i] - a, b);
    } else {
        p[m] = 1.0 / d;
    }
    return p;
}

VectorHandle unit_mass_at_zero(const VectorHandle& grid) {
    const size_t p = grid.size();
    size_t c = 0;
    while (c < p && grid[c] <= 0.0)
        ++c;
    if (c == 0 || c == p || grid[c - 1] == 0.0)
        return initial_density(grid, 0.0, 0.0);
    const double a = grid[c - 1], b = grid[c], share = -a / (b - a);
    return initial_density(grid, a, 0.0) * (1.0 - share) + initial_density(grid, b, 0.0) * share;
}

}  // namespace Ostrel
