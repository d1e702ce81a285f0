/*
 * Changes variables so that a solver without bounds can search a bounded region: to_unconstrained
 * converts bounded values to solver variables, and to_constrained undoes it for values inside
 * their bounds.
 */
#include <Ostrel/utility/bounds.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Ostrel {

// The scratch size is read from the member kinds_, which is declared and so initialised first; the
// parameter has been moved from by then.
ParameterBounds::ParameterBounds(std::vector<int> kinds, VectorHandle lower, VectorHandle upper)
    : kinds_(std::move(kinds)), lower_(std::move(lower)), upper_(std::move(upper)), scratch_(kinds_.size()) {}

VectorHandle ParameterBounds::to_constrained(const gsl_vector* y) const {
    const size_t p = y->size;
    VectorHandle x = make_vector(p);
    for (size_t i = 0; i < p; ++i) {
        const double v = y->data[i * y->stride];
        const int kind = i < kinds_.size() ? kinds_[i] : 0;
        switch (kind) {
        case 1: x[i] = lower_[i] + v * v; break;
        case 2: x[i] = upper_[i] - v * v; break;
        case 3: x[i] = (std::tanh(v) * (upper_[i] - lower_[i]) + (upper_[i] + lower_[i])) / 2; break;
        default: x[i] = v; break;
        }
    }
    return x;
}

const Vector& ParameterBounds::to_unconstrained(const VectorHandle& x) {
    if (kinds_.empty())
        return *x.vector;
    const size_t n = std::min(x.size(), kinds_.size());
    for (size_t i = 0; i < n; ++i) {
        const double v = x[i];
        switch (kinds_[i]) {
        case 1: scratch_.data[i] = std::sqrt(v - lower_[i]); break;
        case 2: scratch_.data[i] = std::sqrt(upper_[i] - v); break;
        // Inverse of the tanh case, for v strictly between the bounds: with bounds 0 and 4, v = 3
        // gives 0.5 ln 3 = 0.549, whose tanh of 0.5 maps back to 3.
        case 3: scratch_.data[i] = 0.5 * std::log((v - lower_[i]) / (upper_[i] - v)); break;
        default: scratch_.data[i] = v; break;
        }
    }
    return scratch_;
}

} // namespace Ostrel
