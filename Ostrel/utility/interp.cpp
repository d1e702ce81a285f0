#include <Ostrel/utility/interp.hpp>
#include <Ostrel/utility/algorithms.hpp>
#include <Ostrel/utility/errors.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace Ostrel {

namespace {

const gsl_interp_type* interp_1d_type(int type) {
    switch (type) {
    case 0: return gsl_interp_linear;
    case 1: return gsl_interp_cspline;
    case 2: return gsl_interp_akima;
    case 3: return gsl_interp_steffen;
    default: throw_runtime_error("Utility.hpp", "129", "invalid 1D interpolation type");
    }
}

const gsl_interp2d_type* interp_2d_type(int type) {
    switch (type) {
    case 0: return gsl_interp2d_bilinear;
    case 1: return gsl_interp2d_bicubic;
    default: throw_runtime_error("Utility.hpp", "193", "invalid 2D interpolation type");
    }
}

std::shared_ptr<gsl_interp_accel> new_accelerator() {
    gsl_interp_accel* a = gsl_interp_accel_alloc();
    if (!a)
        throw std::bad_alloc();
    return {a, gsl_interp_accel_free};
}

// GSL allocates the spline record before it checks the knot count, so a throwing error
// handler would leak it; the bare interpolation object checks first and allocates nothing,
// and reports the same text.
void check_knot_count(const gsl_interp_type* t, size_t n) {
    if (n < gsl_interp_type_min_size(t))
        gsl_interp_free(gsl_interp_alloc(t, n));
}

} // namespace

Interp1D::Interp1D(const VectorHandle& x, const VectorHandle& y, bool clamp, int type) : clamp_(clamp) {
    const gsl_interp_type* t = interp_1d_type(type);
    const size_t n = x.size();
    check_knot_count(t, n);
    gsl_spline* s = gsl_spline_alloc(t, n);
    if (!s)
        throw std::bad_alloc();
    spline_ = std::shared_ptr<gsl_spline>(s, gsl_spline_free);
    accelerator_ = new_accelerator();
    gsl_spline_init(spline_.get(), x.data, y.data, n);
}

Interp1D::Interp1D(const Vector& x, const Vector& y, bool clamp)
    : Interp1D(VectorHandle(x), VectorHandle(y), clamp, 0) {}

double Interp1D::confine(double x) const {
    if (clamp_) {
        x = std::max(spline_->interp->xmin, x);
        x = std::min(spline_->interp->xmax, x);
    }
    return x;
}

double Interp1D::value(double x, int kind) const {
    x = confine(x);
    switch (kind) {
    case 0: return gsl_spline_eval(spline_.get(), x, accelerator_.get());
    case 1: return gsl_spline_eval_deriv(spline_.get(), x, accelerator_.get());
    case 2: return gsl_spline_eval_deriv2(spline_.get(), x, accelerator_.get());
    default: throw_runtime_error("Utility.hpp", "157", "invalid interpolation value type");
    }
}

VectorHandle Interp1D::value(const VectorHandle& xs, int kind) const {
    VectorHandle out = make_vector(xs.size());
    if (!(kind == 0 && spline_->interp->type == gsl_interp_linear && linear_values(xs, out)))
        for (size_t i = 0; i < xs.size(); ++i)
            out[i] = value(xs[i], kind);
    return out;
}

// GSL's linear formula on the interval that GSL's search would find (the one knot interval
// [x_k, x_k+1) that holds x, the last one for the last knot), without a library call per
// point: ascending points walk forward from the previous interval, any other point asks the
// accelerator. Declines, before writing anything, when an argument lies outside the knots or
// is NaN: the point form then reports it as GSL does.
bool Interp1D::linear_values(const VectorHandle& xs, VectorHandle& out) const {
    const gsl_interp& interp = *spline_->interp;
    const double* xa = spline_->x;
    const double* ya = spline_->y;
    const size_t size = interp.size, m = xs.size();
    const double lo = interp.xmin, hi = interp.xmax;
    const auto confined = [&](double x) { return clamp_ ? std::min(hi, std::max(lo, x)) : x; };
    for (size_t i = 0; i < m; ++i)
        if (const double x = confined(xs[i]); !(lo <= x && x <= hi))
            return false;
    size_t k = 0;
    for (size_t i = 0; i < m; ++i) {
        const double x = confined(xs[i]);
        if (i > 0 && x >= xa[k]) {
            while (k + 2 < size && x >= xa[k + 1])
                ++k;
        } else {
            k = gsl_interp_accel_find(accelerator_.get(), xa, size, x);
        }
        out[i] = ya[k] + (x - xa[k]) / (xa[k + 1] - xa[k]) * (ya[k + 1] - ya[k]);
    }
    return true;
}

std::shared_ptr<Interp1D> Interp1D::clone() const {
    std::shared_ptr<Interp1D> copy(new Interp1D());
    copy->clamp_ = clamp_;
    copy->spline_ = spline_;
    copy->accelerator_ = new_accelerator();
    return copy;
}

Interp2D::Interp2D(const VectorHandle& x, const VectorHandle& y, const MatrixHandle& z, bool clamp, int type)
    : clamp_(clamp) {
    const size_t nx = x.size();
    const size_t ny = y.size();
    const gsl_interp2d_type* t = interp_2d_type(type);
    gsl_spline2d* s = gsl_spline2d_alloc(t, nx, ny);
    if (!s)
        throw std::bad_alloc();
    spline_ = std::shared_ptr<gsl_spline2d>(s, gsl_spline2d_free);
    x_accelerator_ = new_accelerator();
    y_accelerator_ = new_accelerator();
    // GSL keeps x varying fastest (element i + j nx, where gsl_spline2d_set would put it); the
    // matrix has one row per x knot. The values are transposed straight into the spline's own
    // arrays, which is what gsl_spline2d_init fills by copying, and the spline is then
    // initialised on them: no temporary surface and no library call per element.
    gsl_spline2d& spline = *spline_;
    std::copy(x.data, x.data + nx, spline.xarr);
    std::copy(y.data, y.data + ny, spline.yarr);
    const Matrix& m = *z.matrix;
    for (size_t i = 0; i < nx; ++i) {
        const double* row = m.data + i * m.tda;
        for (size_t j = 0; j < ny; ++j)
            spline.zarr[i + j * nx] = row[j];
    }
    gsl_interp2d_init(&spline.interp_object, spline.xarr, spline.yarr, spline.zarr, nx, ny);
}

double Interp2D::confine_x(double x) const {
    if (clamp_) {
        const gsl_interp2d& range = spline_->interp_object;
        x = std::min(range.xmax, std::max(range.xmin, x));
    }
    return x;
}

double Interp2D::confine_y(double y) const {
    if (clamp_) {
        const gsl_interp2d& range = spline_->interp_object;
        y = std::min(range.ymax, std::max(range.ymin, y));
    }
    return y;
}

double Interp2D::value(double x, double y) const {
    return gsl_spline2d_eval(spline_.get(), confine_x(x), confine_y(y), x_accelerator_.get(),
                             y_accelerator_.get());
}

VectorHandle Interp2D::value(double x, const VectorHandle& ys) const {
    VectorHandle out = make_vector(ys.size());
    for (size_t j = 0; j < ys.size(); ++j)
        out[j] = value(x, ys[j]);
    return out;
}

MatrixHandle Interp2D::value(const VectorHandle& xs, const VectorHandle& ys) const {
    MatrixHandle out = make_matrix(xs.size(), ys.size());
    Matrix& m = *out.matrix;
    const RowReader rows(*this, ys);
    for (size_t i = 0; i < xs.size(); ++i)
        rows.read(xs[i], m.data + i * m.tda);
    return out;
}

// The cell and weight of a coordinate depend on that coordinate alone, so along a fixed set
// of ys they are found once (with the accelerator, in order) instead of once per point; each
// value is then GSL's bilinear formula, term for term. Any other surface, or a y outside the
// knots or NaN, leaves every point to value(x, y), which reports it as GSL does.
Interp2D::RowReader::RowReader(const Interp2D& surface, const VectorHandle& ys) : surface_(surface), ys_(ys) {
    const gsl_spline2d& s = *surface.spline_;
    const gsl_interp2d& range = s.interp_object;
    if (range.type != gsl_interp2d_bilinear)
        return;
    const size_t cols = ys.size();
    cell_.resize(cols);
    weight_.resize(cols);
    for (size_t j = 0; j < cols; ++j) {
        const double y = surface.confine_y(ys[j]);
        if (!(range.ymin <= y && y <= range.ymax))
            return;
        const size_t k = gsl_interp_accel_find(surface.y_accelerator_.get(), s.yarr, range.ysize, y);
        cell_[j] = k * range.xsize;
        weight_[j] = (y - s.yarr[k]) / (s.yarr[k + 1] - s.yarr[k]);
    }
    cached_ = true;
}

void Interp2D::RowReader::read(double x, double* out) const {
    const gsl_spline2d& s = *surface_.spline_;
    const gsl_interp2d& range = s.interp_object;
    const size_t cols = ys_.size();
    x = surface_.confine_x(x);
    if (!cached_ || !(range.xmin <= x && x <= range.xmax)) {
        for (size_t j = 0; j < cols; ++j)
            out[j] = surface_.value(x, ys_[j]);
        return;
    }
    const size_t nx = range.xsize;
    const size_t r = gsl_interp_accel_find(surface_.x_accelerator_.get(), s.xarr, nx, x);
    const double t = (x - s.xarr[r]) / (s.xarr[r + 1] - s.xarr[r]);
    const double* lower = s.zarr + r;  // z at (x_r, y_k) is lower[k * nx]
    const double* upper = lower + nx;  // at (x_r, y_k+1)
    const double rest = 1.0 - t;
    for (size_t j = 0; j < cols; ++j) {
        const size_t k = cell_[j];
        const double u = weight_[j], v = 1.0 - u;
        const double zminmin = lower[k], zmaxmin = lower[k + 1];
        const double zminmax = upper[k], zmaxmax = upper[k + 1];
        out[j] = rest * v * zminmin + t * v * zmaxmin + rest * u * zminmax + t * u * zmaxmax;
    }
}

Interp2D Interp2D::clone() const {
    Interp2D copy;
    copy.clamp_ = clamp_;
    copy.spline_ = spline_;
    copy.x_accelerator_ = new_accelerator();
    copy.y_accelerator_ = new_accelerator();
    return copy;
}

double discount_factor(const std::shared_ptr<Interp1D>& curve, double t) {
    return std::exp(curve->value(t, 0));
}

double curve_derivative(const std::shared_ptr<Interp1D>& curve, double x, double h) {
    return (curve->value(x - h, 0) - curve->value(x + h, 0)) / h * 0.5;
}

double PiecewiseConstant::value(double t) const {
    if (values.size() == 1)
        return values[0];
    return values[grid_index(t, times)];
}

VectorHandle PiecewiseConstant::value(const VectorHandle& ts) const {
    VectorHandle out = make_vector(ts.size());
    for (size_t i = 0; i < ts.size(); ++i)
        out[i] = value(ts[i]);
    return out;
}

} // namespace Ostrel
