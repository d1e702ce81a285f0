// Vectors and matrices of doubles with exactly the memory layout of gsl_vector and gsl_matrix,
// so that GSL routines take them directly, their shared handles and non-owning strided views.
#pragma once

#include <climits>
#include <compare>
#include <concepts>
#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

namespace Ostrel {

// Signed index rule: i < n wraps modulo n (so -1 is the last element), any i >= n means the
// end. A negative index against an empty size gives 0.
inline std::size_t signed_index(int i, std::size_t size) noexcept {
    const int n = static_cast<int>(size);
    if (i >= n) return static_cast<std::size_t>(n);
    if (n == 0) return 0;
    int r = i % n;
    if (r < 0) r += n;
    return static_cast<std::size_t>(r);
}

// Empty base of every element-wise vector expression: handles, views and expression nodes.
// The derived type supplies size() and operator[](std::size_t).
template <class E>
struct VectorExpr {
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = double;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = double;

        const_iterator() = default;
        const_iterator(const E* expr, std::size_t index) : expr_(expr), index_(index) {}

        double operator*() const { return (*expr_)[index_]; }
        double operator[](difference_type k) const { return (*expr_)[index_ + k]; }
        const_iterator& operator++() { ++index_; return *this; }
        const_iterator operator++(int) { const_iterator t = *this; ++index_; return t; }
        const_iterator& operator--() { --index_; return *this; }
        const_iterator operator--(int) { const_iterator t = *this; --index_; return t; }
        const_iterator& operator+=(difference_type k) { index_ += k; return *this; }
        const_iterator& operator-=(difference_type k) { index_ -= k; return *this; }
        friend const_iterator operator+(const_iterator a, difference_type k) { return a += k; }
        friend const_iterator operator+(difference_type k, const_iterator a) { return a += k; }
        friend const_iterator operator-(const_iterator a, difference_type k) { return a -= k; }
        friend difference_type operator-(const_iterator a, const_iterator b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const_iterator a, const_iterator b) { return a.index_ == b.index_; }
        friend auto operator<=>(const_iterator a, const_iterator b) { return a.index_ <=> b.index_; }

    private:
        const E* expr_ = nullptr;
        std::size_t index_ = 0;
    };

    const E& derived() const { return static_cast<const E&>(*this); }
    const_iterator begin() const { return const_iterator(&derived(), 0); }
    const_iterator end() const { return const_iterator(&derived(), derived().size()); }
};

template <class T>
concept VectorExpression =
    std::is_base_of_v<VectorExpr<std::remove_cvref_t<T>>, std::remove_cvref_t<T>>;

// Empty base of matrix handles; carries the linear solve.
template <class M>
struct MatrixExpr {
    // x with A x = b for the matrix A of this handle; A is left unchanged.
    template <class B>
    auto lu_solve(const B& b) const;
};

// gsl_vector layout. An owning Vector lives inside std::make_shared and is reached through
// VectorHandles; a VectorView is a non-owning Vector held by value.
class Vector {
public:
    std::size_t size;
    std::size_t stride;
    double* data;
    gsl_block* block;
    int owner;

    // n uninitialised elements
    explicit Vector(std::size_t n);
    Vector(Vector&& other) noexcept;
    Vector& operator=(Vector&& other) noexcept;
    ~Vector();

    gsl_vector* gsl() noexcept { return reinterpret_cast<gsl_vector*>(this); }
    const gsl_vector* gsl() const noexcept { return reinterpret_cast<const gsl_vector*>(this); }

protected:
    Vector(double* data, std::size_t n, std::size_t stride) noexcept
        : size(n), stride(stride), data(data), block(nullptr), owner(0) {}
    // shallow: only non-owning views are copied
    Vector(const Vector&) = default;
    Vector& operator=(const Vector&) = default;
};

static_assert(std::is_standard_layout_v<Vector> && sizeof(Vector) == sizeof(gsl_vector));
static_assert(offsetof(Vector, size) == offsetof(gsl_vector, size) &&
              offsetof(Vector, stride) == offsetof(gsl_vector, stride) &&
              offsetof(Vector, data) == offsetof(gsl_vector, data) &&
              offsetof(Vector, block) == offsetof(gsl_vector, block) &&
              offsetof(Vector, owner) == offsetof(gsl_vector, owner));

namespace detail {

// Writes e[i] for i < n to out[i * stride], in increasing i, reading element i of every
// operand before writing element i of the target.
template <class E>
void assign_elements(double* out, std::size_t stride, std::size_t n, const E& e);

}  // namespace detail

// Non-owning strided window over storage held elsewhere (a slice of a Vector, a matrix row
// or column). Valid only while the viewed storage is alive. Assigning to a view writes
// elements through it; the view itself is never reseated by assignment.
class VectorView : public Vector, public VectorExpr<VectorView> {
public:
    VectorView(double* data, std::size_t n, std::size_t stride = 1) noexcept : Vector(data, n, stride) {}
    VectorView(const VectorView&) = default;

    std::size_t size() const noexcept { return Vector::size; }
    double& operator[](std::size_t i) const noexcept { return data[i * stride]; }
    double& operator()(int i) const noexcept { return data[signed_index(i, Vector::size) * stride]; }

    // Writes size(e) elements along the stride; the view's own size is not consulted.
    VectorView& operator=(const VectorView& e) { return assign(e); }
    template <class E>
    VectorView& operator=(const VectorExpr<E>& e) { return assign(e.derived()); }

    template <class E>
    VectorView& operator+=(const VectorExpr<E>& e) {
        const E& x = e.derived();
        for (std::size_t i = 0; i < Vector::size; ++i) data[i * stride] += x[i];
        return *this;
    }
    template <class E>
    VectorView& operator-=(const VectorExpr<E>& e) {
        const E& x = e.derived();
        for (std::size_t i = 0; i < Vector::size; ++i) data[i * stride] -= x[i];
        return *this;
    }
    VectorView& operator*=(double k) noexcept {
        for (std::size_t i = 0; i < Vector::size; ++i) data[i * stride] *= k;
        return *this;
    }
    VectorView& operator/=(double k) noexcept {
        for (std::size_t i = 0; i < Vector::size; ++i) data[i * stride] /= k;
        return *this;
    }

private:
    template <class E>
    VectorView& assign(const E& e) {
        detail::assign_elements(data, stride, e.size(), e);
        return *this;
    }
};

// The form in which every Vector is passed, returned and stored: the shared Vector plus its
// cached data pointer. Copies share the storage. Default construction holds an empty Vector.
class VectorHandle : public VectorExpr<VectorHandle> {
public:
    std::shared_ptr<Vector> vector;
    double* data;

    VectorHandle();
    explicit VectorHandle(std::shared_ptr<Vector> v) noexcept : vector(std::move(v)), data(vector ? vector->data : nullptr) {}
    VectorHandle(const VectorHandle&) = default;
    VectorHandle(VectorHandle&& other) noexcept : vector(std::move(other.vector)), data(other.data) { other.data = nullptr; }
    // deep, contiguous copy of any GSL-layout vector (a Vector or a strided VectorView)
    VectorHandle(const Vector& v);
    VectorHandle(const VectorView& v) : VectorHandle(static_cast<const Vector&>(v)) {}
    // a new Vector of size(e), filled in one pass
    template <class E>
        requires(VectorExpression<E> && !std::same_as<E, VectorHandle> && !std::same_as<E, VectorView>)
    VectorHandle(const E& e);

    VectorHandle& operator=(const VectorHandle&) = default;
    VectorHandle& operator=(VectorHandle&& other) noexcept {
        vector = std::move(other.vector);
        data = other.data;
        other.data = nullptr;
        return *this;
    }
    // In place when size(e) equals the held size (every sharer sees the values), otherwise
    // into a new Vector to which this handle is rebound, leaving other holders untouched.
    template <class E>
    VectorHandle& operator=(const VectorExpr<E>& e);

    template <class E>
    VectorHandle& operator+=(const VectorExpr<E>& e) {
        const E& x = e.derived();
        for (std::size_t i = 0, n = size(); i < n; ++i) data[i] += x[i];
        return *this;
    }
    template <class E>
    VectorHandle& operator-=(const VectorExpr<E>& e) {
        const E& x = e.derived();
        for (std::size_t i = 0, n = size(); i < n; ++i) data[i] -= x[i];
        return *this;
    }
    VectorHandle& operator*=(double k) noexcept {
        for (std::size_t i = 0, n = size(); i < n; ++i) data[i] *= k;
        return *this;
    }
    VectorHandle& operator/=(double k) noexcept {
        for (std::size_t i = 0, n = size(); i < n; ++i) data[i] /= k;
        return *this;
    }

    std::size_t size() const noexcept { return vector->size; }
    double& operator[](std::size_t i) noexcept { return data[i]; }
    const double& operator[](std::size_t i) const noexcept { return data[i]; }
    double& operator()(int i) noexcept { return data[signed_index(i, size())]; }
    const double& operator()(int i) const noexcept { return data[signed_index(i, size())]; }

    Vector& operator*() const noexcept { return *vector; }
    Vector* operator->() const noexcept { return vector.get(); }
    gsl_vector* gsl() const noexcept { return vector->gsl(); }
};

// a new Vector of n uninitialised elements
VectorHandle make_vector(std::size_t n);

// gsl_matrix layout, row-major: element (i, j) is data[i * tda + j]. Lives only inside
// std::make_shared, reached through MatrixHandles.
class Matrix {
public:
    std::size_t size1;
    std::size_t size2;
    std::size_t tda;
    double* data;
    gsl_block* block;
    int owner;

    // rows x cols uninitialised elements
    Matrix(std::size_t rows, std::size_t cols);
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;
    ~Matrix();

    double& operator()(std::size_t i, std::size_t j) noexcept { return data[i * tda + j]; }
    const double& operator()(std::size_t i, std::size_t j) const noexcept { return data[i * tda + j]; }
    gsl_matrix* gsl() noexcept { return reinterpret_cast<gsl_matrix*>(this); }
    const gsl_matrix* gsl() const noexcept { return reinterpret_cast<const gsl_matrix*>(this); }
};

static_assert(std::is_standard_layout_v<Matrix> && sizeof(Matrix) == sizeof(gsl_matrix));
static_assert(offsetof(Matrix, size1) == offsetof(gsl_matrix, size1) &&
              offsetof(Matrix, size2) == offsetof(gsl_matrix, size2) &&
              offsetof(Matrix, tda) == offsetof(gsl_matrix, tda) &&
              offsetof(Matrix, data) == offsetof(gsl_matrix, data) &&
              offsetof(Matrix, block) == offsetof(gsl_matrix, block) &&
              offsetof(Matrix, owner) == offsetof(gsl_matrix, owner));

// Shared handle of a Matrix; copies share it.
class MatrixHandle : public MatrixExpr<MatrixHandle> {
public:
    std::shared_ptr<Matrix> matrix;

    // an empty 0 x 0 Matrix
    MatrixHandle();
    explicit MatrixHandle(std::shared_ptr<Matrix> m) noexcept : matrix(std::move(m)) {}

    std::size_t size1() const noexcept { return matrix->size1; }
    std::size_t size2() const noexcept { return matrix->size2; }
    double& operator()(std::size_t i, std::size_t j) const noexcept { return matrix->data[i * matrix->tda + j]; }

    // row i and column j under the signed index rule (row(-1) is the last row)
    VectorView row(int i) const noexcept {
        return VectorView(matrix->data + signed_index(i, matrix->size1) * matrix->tda, matrix->size2, 1);
    }
    VectorView column(int j) const noexcept {
        return VectorView(matrix->data + signed_index(j, matrix->size2), matrix->size1, matrix->tda);
    }

    Matrix& operator*() const noexcept { return *matrix; }
    Matrix* operator->() const noexcept { return matrix.get(); }
    gsl_matrix* gsl() const noexcept { return matrix->gsl(); }
};

// a new rows x cols Matrix, uninitialised
MatrixHandle make_matrix(std::size_t rows, std::size_t cols);
// a new v.size x 1 Matrix holding a copy of v (read through v's stride)
MatrixHandle column_matrix(const Vector& v);
MatrixHandle column_matrix(const VectorHandle& v);
// a new 1 x 1 Matrix holding x: a single value (a price) as a model output
MatrixHandle scalar_matrix(double x);

inline VectorView row(const MatrixHandle& m, int i) noexcept { return m.row(i); }
inline VectorView column(const MatrixHandle& m, int j) noexcept { return m.column(j); }

// Elements [from, to) of v, both bounds under the signed index rule; slice(v, 1) drops the
// first element, slice(v, 0, -1) the last. A start past the end gives an empty view.
VectorView slice(const Vector& v, int from, int to = INT_MAX) noexcept;
inline VectorView slice(const VectorHandle& v, int from, int to = INT_MAX) noexcept { return slice(*v.vector, from, to); }

namespace detail {

VectorHandle lu_solve(const Matrix& a, const Vector& b);

template <class E>
concept BandTree = requires { E::has_band; } && E::has_band;

// Row by row: the three elements j, m + j and 2 m + j of row j are all computed before any
// is stored, so a row coefficient shared by the bands (u v / k in band_repeat(x, u v / k)) is
// computed once. Rows 0 and m - 1 hold the elements that go through the element function.
template <class E>
void assign_band_edge_rows(double* out, std::size_t stride, const E& e, std::size_t m) {
    const std::size_t last = m - 1;
    const double r0[3] = {e[0], e.template band_at<1>(m, 0), e.template band_at<2>(2 * m, 0)};
    for (std::size_t b = 0; b < 3; ++b) out[b * m * stride] = r0[b];
    const double r1[3] = {e.template band_at<0>(last, last), e.template band_at<1>(m + last, last), e[3 * m - 1]};
    for (std::size_t b = 0; b < 3; ++b) out[(b * m + last) * stride] = r1[b];
}

template <class E>
void assign_band_rows(double* out, std::size_t stride, const E& e, std::size_t m) {
    assign_band_edge_rows(out, stride, e, m);
    if (stride == 1) {
#pragma GCC ivdep
        for (std::size_t j = 1; j + 1 < m; ++j) {
            const double lower = e.template band_at<0>(j, j);
            const double diagonal = e.template band_at<1>(m + j, j);
            const double upper = e.template band_at<2>(2 * m + j, j);
            out[j] = lower;
            out[m + j] = diagonal;
            out[2 * m + j] = upper;
        }
    } else {
        for (std::size_t j = 1; j + 1 < m; ++j) {
            const double lower = e.template band_at<0>(j, j);
            const double diagonal = e.template band_at<1>(m + j, j);
            const double upper = e.template band_at<2>(2 * m + j, j);
            out[j * stride] = lower;
            out[(m + j) * stride] = diagonal;
            out[(2 * m + j) * stride] = upper;
        }
    }
}

template <class E>
void assign_elements_of(double* out, std::size_t stride, std::size_t n, const E& e) {
    if constexpr (BandTree<E>) {
        // Band layout [lower | diagonal | upper] of m rows each, evaluated row by row: band
        // and row of every element are known, sparing a division per element. The first and
        // last elements (the extrapolated ones of band_shift) go through the element function.
        // Each row reads its three operand elements before writing them, which keeps the
        // target usable as a leaf at index i.
        const std::size_t m = e.band_m();
        if (m >= 2 && m != static_cast<std::size_t>(-1) && n == 3 * m) {
            assign_band_rows(out, stride, e, m);
            return;
        }
    }
    // Element i reads only element i of the target (the aliasing rule), so no iteration
    // depends on another: the target may share storage with an operand (x = x + z k) and the
    // loop still vectorises without a runtime overlap check that such sharing would fail.
    if (stride == 1) {
#pragma GCC ivdep
        for (std::size_t i = 0; i < n; ++i) out[i] = e[i];
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i * stride] = e[i];
    }
}

template <class E>
void assign_elements(double* out, std::size_t stride, std::size_t n, const E& e) {
    if constexpr (std::is_trivially_copyable_v<E>) {
        // a local copy of the node keeps its scalars in registers: stores to the target
        // could otherwise alias them and force a reload per element
        const E local = e;
        assign_elements_of(out, stride, n, local);
    } else {
        assign_elements_of(out, stride, n, e);
    }
}

}  // namespace detail

template <class E>
    requires(VectorExpression<E> && !std::same_as<E, VectorHandle> && !std::same_as<E, VectorView>)
VectorHandle::VectorHandle(const E& e) : VectorHandle(make_vector(e.size())) {
    detail::assign_elements(data, 1, vector->size, e);
}

template <class E>
VectorHandle& VectorHandle::operator=(const VectorExpr<E>& e) {
    const E& x = e.derived();
    const std::size_t n = x.size();
    if (vector && n == vector->size) {
        detail::assign_elements(data, 1, n, x);
    } else {
        VectorHandle fresh = make_vector(n);
        detail::assign_elements(fresh.data, 1, n, x);
        *this = std::move(fresh);
    }
    return *this;
}

template <class M>
template <class B>
auto MatrixExpr<M>::lu_solve(const B& b) const {
    const M& a = static_cast<const M&>(*this);
    if constexpr (std::is_same_v<B, VectorHandle>) {
        return detail::lu_solve(*a.matrix, *b.vector);
    } else {
        return detail::lu_solve(*a.matrix, b);
    }
}

}  // namespace Ostrel
