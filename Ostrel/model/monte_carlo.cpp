#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <future>
#include <vector>

namespace Ostrel {

namespace {

// trunc(max(sqrt(length) * c, 1)) as a double, so that a huge count is seen before it is
// converted; a negative or NaN length still gets its one step
double piece_steps(double length, double c) {
    const double n = std::trunc(std::sqrt(length) * c);
    return n >= 1.0 ? n : 1.0;
}

// 1 - exp(-2 d0 d1 / s^2), the probability that a Brownian bridge with variance s^2 between
// points at distances d0 and d1 from a barrier does not touch it. Below an exponent of -40 the
// result rounds to 1, which is seen without a division: far from the barriers (and always
// without barriers) the step costs two multiplications.
inline double survival(double d0, double d1, double s) {
    const double p = d0 * d1, s2 = s * s;
    if (s2 > 0.0 && p > 20.0 * s2) return 1.0;
    return 1.0 - std::exp(-2 * p / s2);
}

const std::shared_ptr<Dupire>& calibrated(const std::shared_ptr<Dupire>& model) {
    const MatrixHandle& lv = model->local_vol;
    if (!lv.matrix || lv.size1() < 2 || lv.size2() < 2 || lv.size1() != model->time_grid.size() ||
        lv.size2() != model->spot_grid.size())
        throw_runtime_error("Model.hpp", "2289", "Monte Carlo needs a calibrated local volatility");
    return model;
}

const std::shared_ptr<Product>& checked(const std::shared_ptr<Product>& product, const Process& process) {
    model_limits::check_product_on_market(*product, process);
    return product;
}

uint64_t checked_paths(int paths) {
    if (paths < 1) throw_runtime_error("Model.hpp", "2290", "number of paths must be positive");
    return static_cast<uint64_t>(paths);
}

// The barrier distances of a window step: ln U and ln L less the log forward at its start
// (up0, lo0) and at its end (up1, lo1).
struct Corridor {
    double up0, up1, lo0, lo1;
};

// xn := the paths x moved by their volatilities s and normals z; w := 0 for a dead path or one
// that ends outside the corridor; mark := 1 where the path lives and a bridge factor may differ
// from 1, else 0. Compiled for each vector unit (the same IEEE operations in every version).
[[gnu::always_inline]] inline void
move_in_window_on(const double* __restrict x, const double* __restrict s, const double* __restrict z,
                  double* __restrict xn, double* __restrict w, std::uint64_t* __restrict mark, size_t n,
                  Corridor c) {
    for (size_t i = 0; i < n; ++i) {
        const double si = s[i], xi = x[i];
        const double xe = xi + (z[i] - si / 2) * si;
        xn[i] = xe;
        const double s2 = si * si;
        const std::uint64_t dead =
            std::uint64_t(w[i] < 1e-10) | std::uint64_t(xe <= c.lo1) | std::uint64_t(xe >= c.up1);
        // survival's own test for a factor that rounds to 1, written without short-circuits so
        // that the loop vectorises
        const std::uint64_t far = std::uint64_t(s2 > 0.0) &
                                  std::uint64_t((c.up0 - xi) * (c.up1 - xe) > 20.0 * s2) &
                                  std::uint64_t((c.lo0 - xi) * (c.lo1 - xe) > 20.0 * s2);
        w[i] = dead ? 0.0 : w[i];
        mark[i] = ~dead & ~far & 1u;
    }
}

// move_in_window_on in the processor's widest vector unit.
void move_in_window(const double* x, const double* s, const double* z, double* xn, double* w,
                    std::uint64_t* mark, size_t n, Corridor c) {
    run_on_widest<move_in_window_on>(x, s, z, xn, w, mark, n, c);
}

}  // namespace

unsigned mc_batch_seed() {
    const auto now = static_cast<uint64_t>(std::time(nullptr));
    const auto thread = current_thread_id();
    return static_cast<unsigned>((now + thread) & 0xffffffffu);
}

double mc_step_count(double s, double e, double T, double c) {
    return piece_steps(s, c) + piece_steps(e - s, c) + piece_steps(T - e, c);
}

LocalVolRows::LocalVolRows(const VectorHandle& times, const VectorHandle& points,
                           const MatrixHandle& values)
    : xs(times.data), ys(points.data), zs(values.matrix->data), tda(values.matrix->tda),
      nx(times.size()), ny(points.size()), row(ny), slope(ny), inv_dy(ny) {
    double narrowest = ys[ny - 1] - ys[0];
    for (size_t j = 0; j + 1 < ny; ++j) {
        inv_dy[j] = 1.0 / (ys[j + 1] - ys[j]);
        narrowest = std::min(narrowest, ys[j + 1] - ys[j]);
    }
    // buckets no wider than the narrowest cell hold at most one knot each, so that one step
    // from the bucket's interval finds the point's interval
    const double fit = std::ceil((ys[ny - 1] - ys[0]) / narrowest);
    const size_t buckets = static_cast<size_t>(std::min(fit, 64.0 * static_cast<double>(ny))) + 1;
    inv_width = static_cast<double>(buckets) / (ys[ny - 1] - ys[0]);
    first.resize(buckets + 1);
    size_t j = 0;
    for (size_t b = 0; b <= buckets; ++b) {
        const double y = ys[0] + static_cast<double>(b) / inv_width;
        while (j + 2 < ny && ys[j + 1] <= y) ++j;
        first[b] = j;
    }
}

void LocalVolRows::set_time(double t) {
    t = clamp(t, xs[0], xs[nx - 1]);
    size_t i = static_cast<size_t>(std::upper_bound(xs, xs + nx, t) - xs);
    i = i == 0 ? 0 : std::min(i - 1, nx - 2);
    const double a = (t - xs[i]) / (xs[i + 1] - xs[i]);
    for (size_t j = 0; j < ny; ++j) row[j] = (1.0 - a) * zs[i * tda + j] + a * zs[(i + 1) * tda + j];
    for (size_t j = 0; j + 1 < ny; ++j) slope[j] = (row[j + 1] - row[j]) * inv_dy[j];
}

void LocalVolRows::scaled_values(const double* __restrict x, double* __restrict out, size_t n,
                                 double scale) const {
    const double* y = ys;
    const double* values = row.data();
    const double* slopes = slope.data();
    const size_t* buckets = first.data();
    const double lo = y[0], hi = y[ny - 1], per_width = inv_width;
    const size_t last = ny;
    for (size_t i = 0; i < n; ++i)
        out[i] = scale * value_at(x[i], lo, hi, y, values, slopes, buckets, last, per_width);
}

VectorHandle mc_time_grid(double s, double e, double T, double c) {
    if (!(mc_step_count(s, e, T, c) <= static_cast<double>(max_mc_time_steps)))
        throw_runtime_error("Model.hpp", "2291", "too many Monte-Carlo time steps");
    VectorHandle p1 = uniform_grid(0.0, s, static_cast<size_t>(piece_steps(s, c)));
    VectorHandle p2 = uniform_grid(s, e, static_cast<size_t>(piece_steps(e - s, c)));
    VectorHandle p3 = uniform_grid(e, T, static_cast<size_t>(piece_steps(T - e, c)));
    VectorHandle grid = make_vector(p1.size() + p2.size() + p3.size() - 2);
    size_t k = 0;
    for (size_t i = 0; i < p1.size(); ++i) grid[k++] = p1[i];
    for (size_t i = 1; i < p2.size(); ++i) grid[k++] = p2[i];
    for (size_t i = 1; i < p3.size(); ++i) grid[k++] = p3[i];
    return grid;
}

DupireMC::DupireMC(int paths_, int steps_per_sqrt_year, const std::shared_ptr<Dupire>& model,
                   const std::shared_ptr<Product>& product_)
    : process(calibrated(model)->process),
      product(checked(product_, *model->process)),
      local_vol_surface(model->time_grid, model->spot_grid, model->local_vol, true, 0),
      surface_times(model->time_grid),
      surface_points(model->spot_grid),
      surface_values(model->local_vol),
      paths(checked_paths(paths_)),
      time_grid(mc_time_grid(product_->window_start, product_->window_end, product_->maturity,
                             static_cast<double>(steps_per_sqrt_year))) {}

double DupireMC::product_pv() const { return scaled_product_pv(nullptr, mc_batch_seed()); }

double DupireMC::product_pv(unsigned seed) const { return scaled_product_pv(nullptr, seed); }

double DupireMC::scaled_product_pv(const std::function<double(double)>& scale, unsigned seed) const {
    const size_t n = paths;
    SobolGenerator sobol(n, true, seed);

    LocalVolRows local_vol(surface_times, surface_points, surface_values);
    const auto domestic = process->domestic_curve->clone();
    const auto foreign = process->foreign_curve->clone();
    const double spot = process->spot;
    auto ln_forward = [&](double t) {
        return std::log(std::exp(foreign->value(t, 0)) * spot / std::exp(domestic->value(t, 0)));
    };

    const double lnU = std::log(product->upper_barrier);
    const double lnL = std::log(product->lower_barrier);
    const double ws = product->window_start;
    const double we = product->window_end;

    // the per-path state, and the step's volatilities: the step looks the volatilities up in
    // one pass and moves the paths in the next, each a simple loop over the batch
    std::vector<double> x(n, 0.0), w(n, 1.0), vol(n), moved(n);
    std::vector<std::uint64_t> near(n);
    VectorHandle z = make_vector(n);
    const double* zk = z.data;
    double m = 0.0;
    const size_t N = time_grid.size();
    for (size_t k = 1; k < N; ++k) {
        const double t0 = time_grid[k - 1], t1 = time_grid[k];
        const double tm = (t0 + t1) / 2;
        const double r = std::sqrt(std::abs(t1 - t0)) * (scale ? scale(tm) : 1.0);
        sobol.normals(1.0, z);
        local_vol.set_time(tm);
        local_vol.scaled_values(x.data(), vol.data(), n, r);

        if (ws <= tm && tm <= we) {
            if (t0 == ws) {
                m = ln_forward(ws);
                for (size_t i = 0; i < n; ++i)
                    if (x[i] <= lnL - m || x[i] >= lnU - m) w[i] = 0.0;
            }
            const double nf = ln_forward(t1);
            const double up0 = lnU - m, up1 = lnU - nf, lo0 = lnL - m, lo1 = lnL - nf;
            // Each path moves; its weight is cleared when it is dead or ends outside the
            // corridor and kept when both bridge factors round to 1 (survival's own test), in a
            // loop that vector code runs; the paths near a barrier are marked and take the
            // bridge factors one by one after it.
            const double* xs = x.data();
            const double* vs = vol.data();
            double* xn = moved.data();
            double* wt = w.data();
            std::uint64_t* mark = near.data();
            move_in_window(xs, vs, zk, xn, wt, mark, n, {up0, up1, lo0, lo1});
            for (size_t i = 0; i < n; ++i)
                if (mark[i]) {
                    const double s = vs[i], xi = xs[i], xe = xn[i];
                    wt[i] = wt[i] * survival(up0 - xi, up1 - xe, s) * survival(lo0 - xi, lo1 - xe, s);
                }
            x.swap(moved);
            m = nf;
        } else {
            for (size_t i = 0; i < n; ++i) {
                const double s = vol[i];
                x[i] += (zk[i] - s / 2) * s;
            }
        }
    }

    const double T = N > 0 ? time_grid[N - 1] : product->maturity;
    const double F = spot * std::exp(foreign->value(T, 0)) / std::exp(domestic->value(T, 0));
    double total = 0.0;
    for (size_t i = 0; i < n; ++i) total += product->payoff(std::exp(x[i]) * F) * w[i];
    return total / static_cast<double>(n);
}

double DupireMC::async_product_pv(uint64_t n_tasks) const {
    if (n_tasks == 0) throw_runtime_error("Model.hpp", "2330", "task count must be at least 1");
    std::vector<std::future<double>> batches;
    batches.reserve(n_tasks);
    for (uint64_t i = 0; i < n_tasks; ++i)
        batches.push_back(std::async(std::launch::async, [this] { return product_pv(); }));
    double sum = 0.0;
    for (auto& batch : batches) sum += batch.get();
    return sum / static_cast<double>(n_tasks);
}

}  // namespace Ostrel
