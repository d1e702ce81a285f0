/*
 * Turns a grid into three-point finite-difference weights, and applies or inverts the tridiagonal
 * operator that such weights define. Bands travel as one block of 3n numbers: lower, diagonal,
 * upper. Binding a block folds the kind of boundary condition into the first and last rows, while
 * the boundary values enter later, with each apply or solve. Binding therefore comes first, and
 * again whenever the end coefficients change. Solving finds the vector that applying would map to
 * the right-hand side, except that a Dirichlet end takes its given value.
 */
#include <Ostrel/utility/tridiagonal.hpp>

#include <type_traits>

#include <Ostrel/utility/errors.hpp>

namespace Ostrel {

namespace {

// The contiguous forms pass this instead of a run-time stride, so their loops index
// storage directly.
using Unit = std::integral_constant<size_t, 1>;

}  // namespace

VectorHandle fd_derivative_bands(const VectorHandle& grid, size_t order) {
    if (order != 1 && order != 2)
        throw_runtime_error("Utility.hpp", "1466", "order of derivative must be 1 or 2");
    const size_t n = grid.size();
    VectorHandle bands = make_vector(3 * n);
    double* lo = bands.data;
    double* di = lo + n;
    double* up = di + n;
    for (size_t i = 0; i < 3 * n; ++i) lo[i] = 0.0;
    // A lone node has no spacing to divide by, so its bands stay zero.
    if (n < 2) return bands;
    const double* x = grid.data;
    for (size_t i = 0; i < n; ++i) {
        // An end row reuses its only spacing for the missing neighbour, so lo[0] and up[n - 1]
        // weight a ghost point one step outside the grid, which set_boundary_conditions
        // eliminates.
        const double b = i == 0 ? x[1] - x[0] : x[i] - x[i - 1];
        const double c = i == n - 1 ? x[n - 1] - x[n - 2] : x[i + 1] - x[i];
        if (order == 1) {
            // On the grid 0, 1, 3 the middle row has b = 1 and c = 2, giving -2/3, 1/2, 1/6;
            // applied to x^2 this is 1/2 + 9/6 = 2, the exact slope at 1.
            lo[i] = -c / (b * (b + c));
            di[i] = (c - b) / (c * b);
            up[i] = b / (c * (b + c));
        } else {
            lo[i] = 2.0 / (b * (b + c));
            di[i] = -2.0 / (c * b);
            up[i] = 2.0 / (c * (b + c));
        }
    }
    return bands;
}

TridiagonalOperator::TridiagonalOperator() : coefficients(make_vector(0)) {}

// The bands point at the operator's own zero coefficients until a binding replaces them, so
// an operator used before any binding computes with zeros instead of reading through null.
TridiagonalOperator::TridiagonalOperator(const VectorHandle& grid, int lower_bc_, int upper_bc_)
    : lower_bc(lower_bc_),
      upper_bc(upper_bc_),
      n(grid.size()),
      last(n == 0 ? 0 : n - 1),
      scratch(n, 0.0),
      coefficients(make_vector(3 * n)) {
    if (n >= 2) {
        dx_lo = grid[1] - grid[0];
        dx_hi = grid[n - 1] - grid[n - 2];
    }
    for (size_t i = 0; i < 3 * n; ++i) coefficients[i] = 0.0;
    lower = coefficients.data;
    diag = lower + n;
    upper = diag + n;
}

// Keeps raw pointers into c, so its 3n elements must stay alive while the operator uses them.
// Later writes to c reach the interior rows directly, but the two end rows are computed here and
// stay as they are until the next call.
void TridiagonalOperator::set_boundary_conditions(const VectorHandle& c) {
    lower = c.data;
    diag = lower + n;
    upper = diag + n;
    if (n == 0) return;

    {
        const double h = dx_lo, l = lower[0], d = diag[0], u = upper[0];
        switch (lower_bc) {
        case Dirichlet:
            b0 = 1.0;
            c0 = 0.0;
            lower_factor = 0.0;
            break;
        case Neumann:
            // The central slope g = (v1 - v_-1) / (2h) gives v_-1 = v1 - 2hg, so l moves onto v1
            // and g is multiplied by -2lh.
            b0 = d;
            c0 = l + u;
            lower_factor = -2.0 * l * h;
            break;
        case SecondDerivative:
            // From (v_-1 - 2 v0 + v1) / h^2 = g, the ghost value is 2 v0 - v1 + g h^2.
            b0 = 2.0 * l + d;
            c0 = u - l;
            lower_factor = l * h * h;
            break;
        case ExpLinear:
            // Sets the second difference equal to the central first difference, so v_-1 = (4 v0 +
            // (h - 2) v1) / (h + 2) and the boundary value g drops out.
            b0 = 4.0 * l / (h + 2.0) + d;
            c0 = (h - 2.0) * l / (h + 2.0) + u;
            lower_factor = 0.0;
            break;
        default:
            throw_runtime_error("Utility.hpp", "1237", "invalid lower boundary condition");
        }
    }
    {
        const double h = dx_hi, l = lower[last], d = diag[last], u = upper[last];
        switch (upper_bc) {
        case Dirichlet:
            a_last = 0.0;
            b_last = 1.0;
            upper_factor = 0.0;
            break;
        case Neumann:
            // Here the ghost point follows the last node and equals v_N-1 + 2hg, hence the sign
            // opposite to the lower end.
            a_last = l + u;
            b_last = d;
            upper_factor = 2.0 * u * h;
            break;
        case SecondDerivative:
            a_last = l - u;
            b_last = 2.0 * u + d;
            upper_factor = u * h * h;
            break;
        case ExpLinear:
            a_last = (h + 2.0) * u / (h - 2.0) + l;
            b_last = d - 4.0 * u / (h - 2.0);
            upper_factor = 0.0;
            break;
        default:
            throw_runtime_error("Utility.hpp", "1248", "invalid upper boundary condition");
        }
    }
}

VectorHandle TridiagonalOperator::apply_to(const VectorHandle& c, const VectorHandle& in,
                                           double g_lo, double g_hi) {
    // This binding outlasts the call: later apply and solve calls use c too.
    set_boundary_conditions(c);
    VectorHandle out = make_vector(in.size());
    apply(in, out, g_lo, g_hi);
    return out;
}

// Reads in_{i+1} before writing out_i and carries in_{i-1} and in_i in locals, so out may be
// the same storage as in.
template <class StrideIn, class StrideOut>
void TridiagonalOperator::apply_impl(const double* in, StrideIn si, double* out, StrideOut so,
                                     double g_lo, double g_hi) const {
    // Below two nodes, out is left untouched.
    if (n < 2) return;
    const size_t N = last;
    // A Dirichlet row has b0 = 1 and c0 = 0, so out[0] becomes in_0 + (g_lo - in_0), the boundary
    // value.
    const double L = lower_bc != Dirichlet ? g_lo * lower_factor : g_lo - in[0];
    const double U = upper_bc != Dirichlet ? g_hi * upper_factor : g_hi - in[N * si];
    double prev = in[0];
    double cur = in[si];
    out[0] = c0 * cur + (b0 * prev + L);
    for (size_t i = 1; i < N; ++i) {
        const double next = in[(i + 1) * si];
        out[i * so] = lower[i] * prev + diag[i] * cur + upper[i] * next;
        prev = cur;
        cur = next;
    }
    out[N * so] = b_last * cur + a_last * prev + U;
}

// r_i is read before x_i is written, so x may be the same storage as r.
template <class StrideIn, class StrideOut>
void TridiagonalOperator::solve_impl(const double* r, StrideIn si, double* x, StrideOut so,
                                     double g_lo, double g_hi) {
    if (n < 2) return;
    const size_t N = last;
    double* w = scratch.data();
    // L and U are subtracted from r below, so a Dirichlet row gives r_0 - (r_0 - g_lo) = g_lo
    // whatever r_0 holds.
    const double L = lower_bc != Dirichlet ? g_lo * lower_factor : r[0] - g_lo;
    const double U = upper_bc != Dirichlet ? g_hi * upper_factor : r[N * si] - g_hi;
    w[0] = c0 / b0;
    double xi = (r[0] - L) / b0;
    x[0] = xi;
    for (size_t i = 1; i < N; ++i) {
        // Forward elimination without pivoting, so m must not vanish; w[i] keeps the scaled upper
        // weight for the backward pass.
        const double m = diag[i] - w[i - 1] * lower[i];
        w[i] = upper[i] / m;
        xi = (r[i * si] - lower[i] * xi) / m;
        x[i * so] = xi;
    }
    xi = (r[N * si] - U - a_last * xi) / (b_last - a_last * w[N - 1]);
    x[N * so] = xi;
    // The test decrements i before the body runs, which covers N - 1 down to 0 with an unsigned
    // index.
    for (size_t i = N; i-- > 0;) {
        xi = x[i * so] - xi * w[i];
        x[i * so] = xi;
    }
}

void TridiagonalOperator::apply(const VectorHandle& in, const VectorHandle& out, double g_lo,
                                double g_hi) const {
    apply_impl(in.data, Unit{}, out.data, Unit{}, g_lo, g_hi);
}

void TridiagonalOperator::apply(const VectorView& in, const VectorView& out, double g_lo,
                                double g_hi) const {
    // Strides count elements, so a view can run along a matrix column without copying.
    apply_impl(in.data, in.stride, out.data, out.stride, g_lo, g_hi);
}

void TridiagonalOperator::solve(const VectorHandle& rhs, const VectorHandle& x, double g_lo,
                                double g_hi) {
    solve_impl(rhs.data, Unit{}, x.data, Unit{}, g_lo, g_hi);
}

void TridiagonalOperator::solve(const VectorView& rhs, const VectorView& x, double g_lo,
                                double g_hi) {
    solve_impl(rhs.data, rhs.stride, x.data, x.stride, g_lo, g_hi);
}

}  // namespace Ostrel
