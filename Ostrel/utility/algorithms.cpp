/*
 * Joins, differences, searches and integrates arrays without altering the inputs; array results go
 * into newly made handles. The overloads taking two handles, or a handle and a lag, forward to the
 * Vector versions, which hold the logic.
 */
#include <Ostrel/utility/algorithms.hpp>

#include <algorithm>

namespace Ostrel {

VectorHandle concat(const VectorHandle& a, const Vector& b) {
    VectorHandle out = make_vector(a.size() + b.size);
    slice(out, 0) = a;
    slice(out, static_cast<int>(a.size())) = slice(b, 0);
    return out;
}

VectorHandle concat(const VectorHandle& a, const VectorHandle& b) { return concat(a, *b.vector); }

// For v = 1, 4, 9 and lag 1 the tail is 4, 9, giving 3, 5.
VectorHandle diff(const Vector& v, int lag) {
    const VectorView head = slice(v, 0);
    const VectorView tail = slice(v, lag);
    // tail and head both start within v, so tail.size() elements of each exist
    VectorHandle out = make_vector(tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) out[i] = tail[i] - head[i];
    return out;
}

VectorHandle diff(const VectorHandle& v, int lag) { return diff(*v.vector, lag); }

// On nodes 1, 2, 4, x = 3 gives 2; x = 9 lies past the end, so the search returns 3 and the cap
// makes it 2.
std::size_t grid_index(double x, const VectorHandle& grid) {
    const std::size_t n = grid.size();
    const double* first = grid.data;
    const std::size_t k = static_cast<std::size_t>(std::lower_bound(first, first + n, x) - first);
    // unsigned: an empty grid gives 0
    return std::min(k, n - 1);
}

double trapezoid_2d(const std::pair<VectorHandle, VectorHandle>& steps, const MatrixHandle& M) {
    const VectorHandle& w = steps.first;
    const VectorHandle& v = steps.second;
    const std::size_t rows = M.size1();
    const std::size_t cols = M.size2();
    // Testing rows first keeps the unsigned rows - 1 from wrapping on an empty matrix.
    const std::size_t nw = std::min(w.size(), rows ? rows - 1 : 0);
    const std::size_t nv = std::min(v.size(), cols ? cols - 1 : 0);
    VectorHandle t = make_vector(cols);
    // Integrates down each column, then across the column results. A 2 by 2 matrix of ones with
    // widths 2 and 3 gives t = 2, 2 and then 0.5 * (2 + 2) * 3 = 6.
    for (std::size_t j = 0; j < cols; ++j) {
        const VectorView c = M.column(static_cast<int>(j));
        double s = 0.0;
        for (std::size_t k = 0; k < nw; ++k) s += (c[k] + c[k + 1]) * w[k];
        t[j] = 0.5 * s;
    }
    double s = 0.0;
    for (std::size_t k = 0; k < nv; ++k) s += (t[k] + t[k + 1]) * v[k];
    return 0.5 * s;
}

}  // namespace Ostrel
