/*
 * Translates solver names into GSL's method descriptors, for least squares and for bracketing root
 * finding. Matching is exact and case-sensitive; other strings give null, which gsl_multifit_fn
 * and gsl_uniroot_fn turn into an exception before allocating a solver.
 */
#include <Ostrel/utility/solvers.hpp>

namespace Ostrel::detail {

const gsl_multifit_nlinear_trs* multifit_trs(const std::string& method) {
    if (method == "lm")
        return gsl_multifit_nlinear_trs_lm;
    if (method == "lmaccel")
        return gsl_multifit_nlinear_trs_lmaccel;
    if (method == "dogleg")
        return gsl_multifit_nlinear_trs_dogleg;
    if (method == "ddogleg")
        return gsl_multifit_nlinear_trs_ddogleg;
    if (method == "subspace2d")
        return gsl_multifit_nlinear_trs_subspace2D;
    return nullptr;
}

const gsl_root_fsolver_type* uniroot_type(const std::string& method) {
    if (method == "brent")
        return gsl_root_fsolver_brent;
    if (method == "bisection")
        return gsl_root_fsolver_bisection;
    return nullptr;
}

} // namespace Ostrel::detail
