// Nonlinear least squares (GSL's trust-region solver) and bracketing root finding over a
// caller's lambda. Failures name the method and the function in which the lambda was written.
#pragma once
#include <Ostrel/utility/bounds.hpp>
#include <Ostrel/utility/errors.hpp>
#include <Ostrel/utility/vector.hpp>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_roots.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace Ostrel {

template <class F>
struct MultifitProblem {
    gsl_multifit_nlinear_fdf fdf;
    F closure;
    ParameterBounds* bounds;
};

template <class F>
struct UnirootProblem {
    gsl_function function;
    F closure;
};

// GSL's residual signature: bounded parameters from the solver variables, then the lambda.
template <class F>
int multifit_residual_callback(const gsl_vector* x, void* params, gsl_vector* f) {
    auto* problem = static_cast<MultifitProblem<F>*>(params);
    VectorHandle bounded = problem->bounds->to_constrained(x);
    VectorHandle residuals = problem->closure(bounded);
    return gsl_vector_memcpy(f, residuals.gsl());
}

template <class F>
double uniroot_callback(double x, void* params) {
    return static_cast<UnirootProblem<F>*>(params)->closure(x);
}

namespace detail {

inline void ignore_progress(const size_t, void*, const gsl_multifit_nlinear_workspace*) {}

struct MultifitWorkspaceFree {
    void operator()(gsl_multifit_nlinear_workspace* w) const { gsl_multifit_nlinear_free(w); }
};

struct RootSolverFree {
    void operator()(gsl_root_fsolver* s) const { gsl_root_fsolver_free(s); }
};

const gsl_multifit_nlinear_trs* multifit_trs(const std::string& method);
const gsl_root_fsolver_type* uniroot_type(const std::string& method);

} // namespace detail

// Fits p = x0.size() parameters so that residuals(parameters), a Vector of n_residuals
// elements, is least in the 2-norm. One iteration always runs before the first convergence
// test (tol as xtol, gtol and ftol); the driver then runs at most max_iter more. kinds,
// lower and upper bound the parameters (ParameterBounds); x0 is left unchanged.
template <class F>
VectorHandle gsl_multifit_fn(const std::string& method, size_t n_residuals, F residuals, VectorHandle x0,
                             double tol, std::vector<int> kinds, VectorHandle lower, VectorHandle upper,
                             size_t max_iter) {
    ParameterBounds bounds(std::move(kinds), std::move(lower), std::move(upper));
    MultifitProblem<F> problem{gsl_multifit_nlinear_fdf{}, std::move(residuals), &bounds};
    problem.fdf.f = &multifit_residual_callback<F>;
    problem.fdf.df = nullptr;
    problem.fdf.fvv = nullptr;
    problem.fdf.n = n_residuals;
    problem.fdf.p = x0.size();
    problem.fdf.params = &problem;

    gsl_multifit_nlinear_parameters parameters = gsl_multifit_nlinear_default_parameters();
    parameters.trs = detail::multifit_trs(method);
    if (!parameters.trs)
        throw_runtime_error("Utility.hpp", "675", "invalid solver type", method, _lambda_sig_<F>());

    std::unique_ptr<gsl_multifit_nlinear_workspace, detail::MultifitWorkspaceFree> workspace(
        gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &parameters, n_residuals, x0.size()));
    if (!workspace)
        throw std::bad_alloc();

    // A failed start (reported as a status only when GSL's handler returns) must not be
    // iterated from an unset state.
    const int start = gsl_multifit_nlinear_init(bounds.to_unconstrained(x0).gsl(), &problem.fdf, workspace.get());
    if (start != GSL_SUCCESS) {
        workspace.reset();
        throw_runtime_error("Utility.hpp", "685", gsl_strerror(start), method, _lambda_sig_<F>());
    }
    gsl_multifit_nlinear_iterate(workspace.get());
    int info = 0;
    if (gsl_multifit_nlinear_test(tol, tol, tol, &info, workspace.get()) != GSL_SUCCESS) {
        const int status = gsl_multifit_nlinear_driver(max_iter, tol, tol, tol, &detail::ignore_progress, nullptr,
                                                       &info, workspace.get());
        if (status != GSL_SUCCESS) {
            workspace.reset();
            throw_runtime_error("Utility.hpp", "685", gsl_strerror(status), method, _lambda_sig_<F>());
        }
    }
    return bounds.to_constrained(gsl_multifit_nlinear_position(workspace.get()));
}

// A root of f in the bracket [lo, hi] by "brent" or "bisection": iterates until the
// bracket passes GSL's interval test with absolute and relative tolerance tol, at most
// max_iter times; a bracket that passes at once gives its midpoint.
template <class F>
double gsl_uniroot_fn(const std::string& method, F f, double lo, double hi, double tol, size_t max_iter) {
    const gsl_root_fsolver_type* type = detail::uniroot_type(method);
    if (!type)
        throw_runtime_error("Utility.hpp", "316", "invalid solver type", "gsl_uniroot_fn", _lambda_sig_<F>());

    std::unique_ptr<gsl_root_fsolver, detail::RootSolverFree> solver(gsl_root_fsolver_alloc(type));
    if (!solver)
        throw std::bad_alloc();
    UnirootProblem<F> problem{gsl_function{}, std::move(f)};
    problem.function.function = &uniroot_callback<F>;
    problem.function.params = &problem;
    // A bad bracket reaches GSL's handler; should the handler return, the unset solver is
    // not iterated.
    int status = gsl_root_fsolver_set(solver.get(), &problem.function, lo, hi);
    if (status == GSL_SUCCESS)
        status = gsl_root_test_interval(lo, hi, tol, tol);
    size_t count = 0;
    while (status == GSL_CONTINUE) {
        if (count >= max_iter)
            break;
        status = gsl_root_fsolver_iterate(solver.get());
        if (status != GSL_SUCCESS)
            break;
        lo = gsl_root_fsolver_x_lower(solver.get());
        hi = gsl_root_fsolver_x_upper(solver.get());
        status = gsl_root_test_interval(lo, hi, tol, tol);
        ++count;
    }
    const double root = gsl_root_fsolver_root(solver.get());
    solver.reset();
    if (status != GSL_SUCCESS)
        throw_runtime_error("Utility.hpp", "334", gsl_strerror(status), "gsl_uniroot_fn", _lambda_sig_<F>());
    return root;
}

} // namespace Ostrel
