// Three-point finite-difference bands on non-uniform grids and the tridiagonal operator
// that applies and inverts them with a boundary condition at each end.
#pragma once
#include <cstddef>
#include <vector>

#include <Ostrel/utility/expr.hpp>
#include <Ostrel/utility/vector.hpp>

namespace Ostrel {

// Codes of the conditions that eliminate the ghost node beyond each end of the grid.
enum BoundaryCondition : int {
    Dirichlet = 0,         // the end value is given
    Neumann = 1,           // the first derivative is given
    SecondDerivative = 2,  // the second derivative is given
    ExpLinear = 3          // second derivative equals first derivative; no value enters
};

// Bands [lower | diag | upper] of 3n elements for the first (order 1) or second (order 2)
// derivative on a grid of n nodes; the end rows reuse their one spacing on both sides.
VectorHandle fd_derivative_bands(const VectorHandle& grid, size_t order);

// A = lower, diag, upper over an n-node grid. Interior rows are read through pointers into
// the bound coefficient Vector at every call, so in-place changes to it act at once; the two
// boundary rows are copies taken by set_boundary_conditions and change only when it runs
// again. The bound Vector must outlive its use through the operator.
class TridiagonalOperator {
public:
    TridiagonalOperator();
    TridiagonalOperator(const VectorHandle& grid, int lower_bc, int upper_bc);

    // Binds the bands to coefficients (3n elements) and builds both boundary rows.
    void set_boundary_conditions(const VectorHandle& coefficients);

    // Evaluates e into the operator's own coefficients (in place when the size matches),
    // then binds them.
    template <class E>
    void set_coefficients(const VectorExpr<E>& e);

    // set_boundary_conditions(coefficients), then a new Vector := A in.
    VectorHandle apply_to(const VectorHandle& coefficients, const VectorHandle& in, double g_lo,
                          double g_hi);

    // out := A in with boundary values g_lo, g_hi; out may be the same storage as in.
    void apply(const VectorHandle& in, const VectorHandle& out, double g_lo, double g_hi) const;
    void apply(const VectorView& in, const VectorView& out, double g_lo, double g_hi) const;

    // Solves A x = rhs with boundary values g_lo, g_hi by the Thomas algorithm, without
    // pivoting; x may be the same storage as rhs.
    void solve(const VectorHandle& rhs, const VectorHandle& x, double g_lo, double g_hi);
    void solve(const VectorView& rhs, const VectorView& x, double g_lo, double g_hi);

    size_t size() const { return n; }
    int lower_condition() const { return lower_bc; }
    int upper_condition() const { return upper_bc; }

private:
    template <class StrideIn, class StrideOut>
    void apply_impl(const double* in, StrideIn si, double* out, StrideOut so, double g_lo,
                    double g_hi) const;
    template <class StrideIn, class StrideOut>
    void solve_impl(const double* r, StrideIn si, double* x, StrideOut so, double g_lo,
                    double g_hi);

    int lower_bc = Dirichlet;
    int upper_bc = Dirichlet;
    double dx_lo = 0.0;
    double dx_hi = 0.0;
    size_t n = 0;
    size_t last = 0;
    const double* lower = nullptr;
    const double* diag = nullptr;
    const double* upper = nullptr;
    double b0 = 0.0, c0 = 0.0;
    double a_last = 0.0, b_last = 0.0;
    double lower_factor = 0.0, upper_factor = 0.0;
    std::vector<double> scratch;

public:
    // The operator's own band Vector of 3n elements; models may assign expressions to it
    // directly and then bind it with set_boundary_conditions.
    VectorHandle coefficients;
};

template <class E>
void TridiagonalOperator::set_coefficients(const VectorExpr<E>& e) {
    copy_expr(e, coefficients);
    set_boundary_conditions(coefficients);
}

}  // namespace Ostrel
