#pragma once
#include <Ostrel/Utility.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace Ostrel {

// Product-type codes; they select the PDE stage sequence and the boundary rows.
enum ProductType : int {
    EuropeanVanillaType = 0,
    EuropeanStraddleType = 1,
    EuropeanDigitalType = 2,
    NoTouchType = 3,
    BarrierType = 4,
};

// An immutable contract. The knock-out of the barrier-type products (the value is 0 once the
// underlying has left (lower_barrier, upper_barrier) inside [window_start, window_end]) is
// imposed by the models; payoff() is the amount paid when the product is alive at maturity.
class Product {
public:
    virtual double payoff(double S) const = 0;
    virtual ProductType type() const = 0;
    virtual ~Product() = default;

    bool is_barrier() const {
        const ProductType t = type();
        return t == NoTouchType || t == BarrierType;
    }

    // levels is an element-wise expression k * exp(x) over a Vector or a strided VectorView;
    // element i of the result is payoff(levels[i]).
    template <class Levels>
    VectorHandle payoff_vector(const Levels& levels) const {
        const std::size_t n = levels.size();
        VectorHandle result = make_vector(n);
        for (std::size_t i = 0; i < n; ++i)
            result[i] = payoff(levels[i]);
        return result;
    }

    const double maturity;
    const double upper_barrier;
    const double lower_barrier;
    const double window_start;
    const double window_end;
    const double strike;
    const int is_put;

    Product(double maturity, double upper_barrier, double lower_barrier, double window_start,
            double window_end, double strike, int is_put)
        : maturity(maturity), upper_barrier(upper_barrier), lower_barrier(lower_barrier),
          window_start(window_start), window_end(window_end), strike(strike), is_put(is_put) {}
};

class EuropeanVanilla : public Product {
public:
    using Product::Product;
    double payoff(double S) const override;
    ProductType type() const override { return EuropeanVanillaType; }
};

class EuropeanStraddle : public Product {
public:
    using Product::Product;
    double payoff(double S) const override;
    ProductType type() const override { return EuropeanStraddleType; }
};

class EuropeanDigital : public Product {
public:
    using Product::Product;
    double payoff(double S) const override;
    ProductType type() const override { return EuropeanDigitalType; }
};

class NoTouch : public Product {
public:
    using Product::Product;
    double payoff(double S) const override;
    ProductType type() const override { return NoTouchType; }
};

class Barrier : public Product {
public:
    using Product::Product;
    double payoff(double S) const override;
    ProductType type() const override { return BarrierType; }
};

// Builds the product of a code ("C", "P", "DC", "DP", "KOC", "KOP", "DNT", "STR", compared
// whole and case-sensitively). Products without barrier get the barriers 1e20 and 1e-20 and
// the window [0, maturity]; a window never ends after the maturity.
std::shared_ptr<Product> make_product(const std::string& code, double strike, double maturity,
                                      double upper, double lower, double window_start,
                                      double window_end);

}  // namespace Ostrel
