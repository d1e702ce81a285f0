// Element-wise vector expressions. Each operator builds a small node recording its operands;
// elements are computed only when the finished expression is assigned to a handle or a
// view, used to construct a handle, summed or mapped, in one pass without temporaries.
//
// Named handles and views are held by pointer, temporaries (a slice made in the same
// statement, a handle returned by a call) by value as plain pointer records, child nodes by
// value, so every node is a trivially copyable record of pointers, scalars and counts.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

#include <Ostrel/utility/vector.hpp>

namespace Ostrel {

// keeps exp(double) visible next to the expression overload below
using std::exp;

namespace detail {

inline constexpr std::size_t no_band = 0;
inline constexpr std::size_t mixed_bands = static_cast<std::size_t>(-1);

// The band count m shared by the band and diagonal nodes of a tree; no_band when there are
// none, mixed_bands when two disagree.
constexpr std::size_t common_band(std::size_t a, std::size_t b) {
    if (a == no_band) return b;
    if (b == no_band || a == b) return a;
    return mixed_bands;
}

// Operand records. band_at<B>(i, j) is element i = B m + j of a band-layout evaluation
// (B the band 0, 1, 2, j the row); leaves and plain nodes forward it to their operands.
template <class Leaf>
struct LeafRef {
    const Leaf* leaf;
    std::size_t size() const { return leaf->size(); }
    double operator[](std::size_t i) const { return (*leaf)[i]; }
    template <int B>
    double band_at(std::size_t i, std::size_t) const { return (*leaf)[i]; }
    std::size_t band_m() const { return no_band; }
    static constexpr bool has_band = false;
};

struct DenseRecord {
    const double* data;
    std::size_t n;
    std::size_t size() const { return n; }
    double operator[](std::size_t i) const { return data[i]; }
    template <int B>
    double band_at(std::size_t i, std::size_t) const { return data[i]; }
    std::size_t band_m() const { return no_band; }
    static constexpr bool has_band = false;
};

struct StridedRecord {
    const double* data;
    std::size_t n;
    std::size_t stride;
    std::size_t size() const { return n; }
    double operator[](std::size_t i) const { return data[i * stride]; }
    template <int B>
    double band_at(std::size_t i, std::size_t) const { return data[i * stride]; }
    std::size_t band_m() const { return no_band; }
    static constexpr bool has_band = false;
};

template <class T>
auto as_operand(T&& x) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, VectorHandle>) {
        if constexpr (std::is_lvalue_reference_v<T>) return LeafRef<VectorHandle>{&x};
        else return DenseRecord{x.data, x.size()};
    } else if constexpr (std::is_same_v<U, VectorView>) {
        if constexpr (std::is_lvalue_reference_v<T>) return LeafRef<VectorView>{&x};
        else return StridedRecord{x.data, x.size(), x.stride};
    } else {
        return U(x);
    }
}

template <class T>
using operand_t = decltype(as_operand(std::declval<T>()));

struct Add {
    static double apply(double a, double b) { return a + b; }
};
struct Subtract {
    static double apply(double a, double b) { return a - b; }
};
struct Multiply {
    static double apply(double a, double b) { return a * b; }
};

}  // namespace detail

// a op b element by element; size of a
template <class Op, class A, class B>
struct BinaryExpr : VectorExpr<BinaryExpr<Op, A, B>> {
    A a;
    B b;
    BinaryExpr(A a, B b) : a(a), b(b) {}
    std::size_t size() const { return a.size(); }
    double operator[](std::size_t i) const { return Op::apply(a[i], b[i]); }
    template <int Band>
    double band_at(std::size_t i, std::size_t j) const {
        return Op::apply(a.template band_at<Band>(i, j), b.template band_at<Band>(i, j));
    }
    std::size_t band_m() const { return detail::common_band(a.band_m(), b.band_m()); }
    static constexpr bool has_band = A::has_band || B::has_band;
};

// a[i] k, or a[i] / k
template <bool Divide, class A>
struct ScaledExpr : VectorExpr<ScaledExpr<Divide, A>> {
    A a;
    double k;
    ScaledExpr(A a, double k) : a(a), k(k) {}
    std::size_t size() const { return a.size(); }
    double operator[](std::size_t i) const { return apply(a[i]); }
    template <int Band>
    double band_at(std::size_t i, std::size_t j) const { return apply(a.template band_at<Band>(i, j)); }
    std::size_t band_m() const { return a.band_m(); }
    static constexpr bool has_band = A::has_band;

private:
    double apply(double v) const {
        if constexpr (Divide) return v / k;
        else return v * k;
    }
};

template <class A>
struct ExpExpr : VectorExpr<ExpExpr<A>> {
    A a;
    explicit ExpExpr(A a) : a(a) {}
    std::size_t size() const { return a.size(); }
    double operator[](std::size_t i) const { return std::exp(a[i]); }
    template <int Band>
    double band_at(std::size_t i, std::size_t j) const { return std::exp(a.template band_at<Band>(i, j)); }
    std::size_t band_m() const { return a.band_m(); }
    static constexpr bool has_band = A::has_band;
};

// a[i] + c on the middle third lo <= i < hi, lo = n / 3 and hi = 2 (n / 3) for n = size(a)
// when the node is built
template <class A>
struct DiagonalExpr : VectorExpr<DiagonalExpr<A>> {
    A a;
    double c;
    std::size_t lo;
    std::size_t hi;
    DiagonalExpr(A a, double c) : a(a), c(c), lo(a.size() / 3), hi(2 * (a.size() / 3)) {}
    std::size_t size() const { return a.size(); }
    double operator[](std::size_t i) const {
        const double v = a[i];
        return i >= lo && i < hi ? v + c : v;
    }
    template <int Band>
    double band_at(std::size_t i, std::size_t j) const {
        if constexpr (Band == 1) return a.template band_at<Band>(i, j) + c;
        else return a.template band_at<Band>(i, j);
    }
    std::size_t band_m() const { return detail::common_band(lo ? lo : detail::mixed_bands, a.band_m()); }
    static constexpr bool has_band = true;
};

// x[i] e[i mod m], m = size(x) / 3: each row's three coefficients scaled by e at the row's node
template <class X, class E>
struct BandRepeatExpr : VectorExpr<BandRepeatExpr<X, E>> {
    X x;
    E e;
    std::size_t m;
    BandRepeatExpr(X x, E e) : x(x), e(e), m(x.size() / 3 ? x.size() / 3 : 1) {}
    std::size_t size() const { return x.size(); }
    double operator[](std::size_t i) const { return x[i] * e[i % m]; }
    template <int Band>
    double band_at(std::size_t i, std::size_t j) const { return x.template band_at<Band>(i, j) * e[j]; }
    std::size_t band_m() const { return detail::common_band(x.size() / 3 ? m : detail::mixed_bands, x.band_m()); }
    static constexpr bool has_band = true;
};

// x[i] e(p(i)), p(i) = (i mod m) + (i div m) - 1: each coefficient scaled by e at the node it
// acts on; the two coefficients acting outside the grid use e extrapolated on a straight line
template <class X, class E>
struct BandShiftExpr : VectorExpr<BandShiftExpr<X, E>> {
    X x;
    E e;
    std::size_t m;
    std::size_t n;
    BandShiftExpr(X x, E e) : x(x), e(e), m(x.size() / 3 ? x.size() / 3 : 1), n(x.size()) {}
    std::size_t size() const { return x.size(); }
    double operator[](std::size_t i) const {
        double v;
        if (i == 0) {
            v = 2.0 * e[0] - e[1];
        } else if (i + 1 == n) {
            v = 2.0 * e[m - 1] - e[m - 2];
        } else {
            v = e[i / m + i % m - 1];
        }
        return x[i] * v;
    }
    // never called for the two extrapolated elements
    template <int Band>
    double band_at(std::size_t i, std::size_t j) const { return x.template band_at<Band>(i, j) * e[j + Band - 1]; }
    std::size_t band_m() const { return detail::common_band(n / 3 ? m : detail::mixed_bands, x.band_m()); }
    static constexpr bool has_band = true;
};

template <VectorExpression A, VectorExpression B>
auto operator+(A&& a, B&& b) {
    return BinaryExpr<detail::Add, detail::operand_t<A>, detail::operand_t<B>>(
        detail::as_operand(std::forward<A>(a)), detail::as_operand(std::forward<B>(b)));
}

template <VectorExpression A, VectorExpression B>
auto operator-(A&& a, B&& b) {
    return BinaryExpr<detail::Subtract, detail::operand_t<A>, detail::operand_t<B>>(
        detail::as_operand(std::forward<A>(a)), detail::as_operand(std::forward<B>(b)));
}

template <VectorExpression A, VectorExpression B>
auto operator*(A&& a, B&& b) {
    return BinaryExpr<detail::Multiply, detail::operand_t<A>, detail::operand_t<B>>(
        detail::as_operand(std::forward<A>(a)), detail::as_operand(std::forward<B>(b)));
}

template <VectorExpression A>
auto operator*(A&& a, double k) {
    return ScaledExpr<false, detail::operand_t<A>>(detail::as_operand(std::forward<A>(a)), k);
}

template <VectorExpression A>
auto operator*(double k, A&& a) {
    return ScaledExpr<false, detail::operand_t<A>>(detail::as_operand(std::forward<A>(a)), k);
}

template <VectorExpression A>
auto operator/(A&& a, double k) {
    return ScaledExpr<true, detail::operand_t<A>>(detail::as_operand(std::forward<A>(a)), k);
}

template <VectorExpression A>
auto exp(A&& a) {
    return ExpExpr<detail::operand_t<A>>(detail::as_operand(std::forward<A>(a)));
}

template <VectorExpression A>
auto add_to_diagonal(A&& a, double c) {
    return DiagonalExpr<detail::operand_t<A>>(detail::as_operand(std::forward<A>(a)), c);
}

template <VectorExpression X, VectorExpression E>
auto band_repeat(X&& x, E&& e) {
    return BandRepeatExpr<detail::operand_t<X>, detail::operand_t<E>>(
        detail::as_operand(std::forward<X>(x)), detail::as_operand(std::forward<E>(e)));
}

template <VectorExpression X, VectorExpression E>
auto band_shift(X&& x, E&& e) {
    return BandShiftExpr<detail::operand_t<X>, detail::operand_t<E>>(
        detail::as_operand(std::forward<X>(x)), detail::as_operand(std::forward<E>(e)));
}

// Evaluates e into the target's storage through e's iterators: in place when the sizes agree,
// otherwise into a new Vector to which the target is rebound (as assignment does).
template <class E>
void copy_expr(const VectorExpr<E>& e, VectorHandle& target) {
    target = e;
}

// Evaluates e along the view's stride, size(e) elements.
template <class E>
void copy_expr(const VectorExpr<E>& e, VectorView& target) {
    target = e;
}

// a new Vector with element i := f(e[i]), in increasing i; released if f throws
template <class E, class F>
VectorHandle vector_map(const VectorExpr<E>& e, F&& f) {
    const E& x = e.derived();
    const std::size_t n = x.size();
    VectorHandle out = make_vector(n);
    for (std::size_t i = 0; i < n; ++i) out.data[i] = f(x[i]);
    return out;
}

// sum of the elements of e in index order from 0.0
template <class E>
double sum(const VectorExpr<E>& e) {
    const E& x = e.derived();
    double s = 0.0;
    for (std::size_t i = 0, n = x.size(); i < n; ++i) s += x[i];
    return s;
}

// sum over i < size(a) of a[i] e[i], in index order from 0.0
template <class A, class E>
double dot(const VectorExpr<A>& a, const VectorExpr<E>& e) {
    const A& x = a.derived();
    const E& y = e.derived();
    double s = 0.0;
    for (std::size_t i = 0, n = x.size(); i < n; ++i) s += x[i] * y[i];
    return s;
}

}  // namespace Ostrel
