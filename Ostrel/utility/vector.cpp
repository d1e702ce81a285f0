/*
 * Allocates and frees the contiguous double arrays behind the vector and matrix handles, and
 * copies, slices and solves with them. Storage comes from new[], with owner set to 1 only when
 * there is an array, and the destructors free by that flag, so views and moved-from objects leave
 * the array alone. GSL works on the same objects in place through gsl(), which is how copies
 * follow a stride and how the LU solve fills its result.
 */
#include <Ostrel/utility/vector.hpp>

#include <limits>
#include <new>
#include <utility>

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_permutation.h>

namespace Ostrel {

Vector::Vector(std::size_t n)
    : size(n), stride(1), data(n ? new double[n] : nullptr), block(nullptr), owner(n ? 1 : 0) {}

Vector::Vector(Vector&& other) noexcept
    : size(other.size), stride(other.stride), data(other.data), block(other.block), owner(other.owner) {
    // Clearing data and owner leaves the source an empty vector whose destructor frees nothing;
    // otherwise both objects would delete the same array.
    other.size = 0;
    other.data = nullptr;
    other.owner = 0;
}

Vector& Vector::operator=(Vector&& other) noexcept {
    // Self-assignment has to be skipped, because the next line would free the array that is about
    // to be taken over.
    if (this != &other) {
        if (owner) delete[] data;
        size = std::exchange(other.size, 0);
        stride = other.stride;
        data = std::exchange(other.data, nullptr);
        block = other.block;
        owner = std::exchange(other.owner, 0);
    }
    return *this;
}

Vector::~Vector() {
    if (owner) delete[] data;
}

VectorHandle::VectorHandle() : VectorHandle(std::make_shared<Vector>(0)) {}

VectorHandle::VectorHandle(const Vector& v) : VectorHandle(std::make_shared<Vector>(v.size)) {
    gsl_vector_memcpy(vector->gsl(), v.gsl());
}

VectorHandle make_vector(std::size_t n) { return VectorHandle(std::make_shared<Vector>(n)); }

namespace {

std::size_t element_count(std::size_t rows, std::size_t cols) {
    // a wrapped product would allocate too little
    if (cols != 0 && rows > std::numeric_limits<std::size_t>::max() / cols) throw std::bad_array_new_length();
    return rows * cols;
}

}  // namespace

Matrix::Matrix(std::size_t rows, std::size_t cols)
    : size1(rows), size2(cols), tda(cols), data(nullptr), block(nullptr), owner(0) {
    if (const std::size_t n = element_count(rows, cols); n != 0) {
        data = new double[n];
        owner = 1;
    }
}

Matrix::~Matrix() {
    if (owner) delete[] data;
}

MatrixHandle::MatrixHandle() : matrix(std::make_shared<Matrix>(0, 0)) {}

MatrixHandle make_matrix(std::size_t rows, std::size_t cols) {
    return MatrixHandle(std::make_shared<Matrix>(rows, cols));
}

MatrixHandle column_matrix(const Vector& v) {
    MatrixHandle m = make_matrix(v.size, 1);
    VectorView target = m.column(0);
    gsl_vector_memcpy(target.gsl(), v.gsl());
    return m;
}

MatrixHandle column_matrix(const VectorHandle& v) { return column_matrix(*v.vector); }

MatrixHandle scalar_matrix(double x) {
    MatrixHandle m = make_matrix(1, 1);
    m.matrix->data[0] = x;
    return m;
}

VectorView slice(const Vector& v, int from, int to) noexcept {
    // For size 5, slice(v, 1, -1) gives start 1, end 4 and n 3. With slice(v, 3, 1) the test gives
    // n 0 where the unsigned difference would wrap to a huge count.
    const std::size_t start = signed_index(from, v.size);
    const std::size_t end = signed_index(to, v.size);
    const std::size_t n = end > start ? end - start : 0;
    return VectorView(v.data + start * v.stride, n, v.stride);
}

namespace detail {

VectorHandle lu_solve(const Matrix& a, const Vector& b) {
    // the permutation is released on every path, also when GSL's handler throws
    struct PermutationFree {
        void operator()(gsl_permutation* p) const noexcept { gsl_permutation_free(p); }
    };
    VectorHandle x = make_vector(a.size1);
    std::unique_ptr<gsl_permutation, PermutationFree> p(gsl_permutation_alloc(a.size1));
    // LU_decomp overwrites its argument with the factors, so it works on a copy.
    MatrixHandle lu = make_matrix(a.size1, a.size2);
    int status = p ? 0 : GSL_ENOMEM;
    if (status == 0) status = gsl_matrix_memcpy(lu.gsl(), a.gsl());
    int signum = 0;
    // Each step runs only while status is 0, so the first failure skips the rest and reaches the
    // NaN fill.
    if (status == 0) status = gsl_linalg_LU_decomp(lu.gsl(), p.get(), &signum);
    if (status == 0) status = gsl_linalg_LU_solve(lu.gsl(), p.get(), b.gsl(), x.gsl());
    // GSL has reported the failure to its handler; with a handler that returns, the caller
    // gets NaNs rather than uninitialised values
    if (status != 0) gsl_vector_set_all(x.gsl(), std::numeric_limits<double>::quiet_NaN());
    return x;
}

}  // namespace detail

}  // namespace Ostrel
