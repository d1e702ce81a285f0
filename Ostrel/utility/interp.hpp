// One- and two-dimensional GSL splines with optional clamping to the knot range, the two
// readers of log-discount curves, and step functions over a time grid.
#pragma once
#include <Ostrel/utility/vector.hpp>

#include <gsl/gsl_spline.h>
#include <gsl/gsl_spline2d.h>

#include <memory>
#include <vector>

namespace Ostrel {

// A spline over (x, y): type 0 linear, 1 natural cubic, 2 Akima, 3 Steffen (monotone).
// With clamp set, arguments are first confined to [first knot, last knot], so the curve
// extends flat instead of failing. Evaluation updates the accelerator: one object must not
// be evaluated from two threads at once; give each thread its own clone().
class Interp1D {
public:
    Interp1D(const VectorHandle& x, const VectorHandle& y, bool clamp, int type);
    // A linear spline over two GSL-layout vectors (typically two strided columns of a
    // worksheet table), copied into contiguous storage first.
    Interp1D(const Vector& x, const Vector& y, bool clamp);

    // kind 0 value, 1 first derivative, 2 second derivative
    double value(double x, int kind) const;
    VectorHandle value(const VectorHandle& xs, int kind) const;

    // Shares the spline data, with a fresh accelerator of its own.
    std::shared_ptr<Interp1D> clone() const;

private:
    Interp1D() = default;
    double confine(double x) const;
    // The vector form of a linear spline's values; false when it leaves the points to value(x).
    bool linear_values(const VectorHandle& xs, VectorHandle& out) const;

    bool clamp_ = false;
    std::shared_ptr<gsl_spline> spline_;
    std::shared_ptr<gsl_interp_accel> accelerator_;
};

// A surface z(i, j) at (x_i, y_j): type 0 bilinear, 1 bicubic. With clamp set, each
// coordinate is confined to its own knot range. Plain copies share the accelerators; a
// reader on another thread takes clone().
class Interp2D {
public:
    Interp2D(const VectorHandle& x, const VectorHandle& y, const MatrixHandle& z, bool clamp, int type);

    double value(double x, double y) const;
    VectorHandle value(double x, const VectorHandle& ys) const;
    // element (i, j) is value(xs[i], ys[j])
    MatrixHandle value(const VectorHandle& xs, const VectorHandle& ys) const;

    // Shares the spline data, with two fresh accelerators.
    Interp2D clone() const;

    // Reads the surface at fixed ys, one x at a time, into storage the caller owns: the same
    // values as value(x, ys[j]), with the cells of ys found once for a bilinear surface and
    // nothing allocated per row. Holds the surface and ys by reference.
    class RowReader {
    public:
        RowReader(const Interp2D& surface, const VectorHandle& ys);
        // out[j] := value(x, ys[j]) for j < ys.size
        void read(double x, double* out) const;

    private:
        const Interp2D& surface_;
        const VectorHandle& ys_;
        bool cached_ = false;
        std::vector<std::size_t> cell_;  // k nx for the cell [y_k, y_k+1] of each y
        std::vector<double> weight_;
    };

private:
    Interp2D() = default;
    double confine_x(double x) const;
    double confine_y(double y) const;

    bool clamp_ = false;
    std::shared_ptr<gsl_spline2d> spline_;
    std::shared_ptr<gsl_interp_accel> x_accelerator_;
    std::shared_ptr<gsl_interp_accel> y_accelerator_;
};

// exp of a log-discount curve at t.
double discount_factor(const std::shared_ptr<Interp1D>& curve, double t);

// -(f(x + h) - f(x - h)) / (2 h): for a log-discount curve, the instantaneous forward rate.
double curve_derivative(const std::shared_ptr<Interp1D>& curve, double x, double h);

// A step function: each value holds on the interval that ends at its own time, the first
// also before the first time and the last beyond the last time; a single value is a constant.
struct PiecewiseConstant {
    VectorHandle times;
    VectorHandle values;

    double value(double t) const;
    VectorHandle value(const VectorHandle& ts) const;
};

} // namespace Ostrel
