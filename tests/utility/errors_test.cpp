/*
 * Pins the exact wording of error texts: how parts are joined and numbers printed, which location
 * ends a message, what context goes in front, and which function name is derived from a lambda's
 * type. The caller structs each define lambdas in a different kind of function and hand the
 * lambda's type to _lambda_sig_, keeping or returning the result as a string. The tests then
 * compare those strings with the expected names, in which the enclosing namespaces do not appear.
 */
#include <Ostrel/Utility.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Callers shaped like the system's: a constructor, methods, a static and a const method, a
// method with arguments and a lambda nested in a lambda. Each records the texts its lambdas
// give.
namespace Ostrel {

// An incomplete type is enough, since only a pointer to it is passed and the test gives nullptr.
struct Process;

struct SigSmileUniSVI {
    std::vector<std::string> seen;
    SigSmileUniSVI(const Process*, double, const VectorHandle&) {
        // Only the type of this lambda is used. It is never called, so the constructor's arguments
        // have no effect on the recorded text.
        auto residual = [this](const VectorHandle& p) { return p[0] + double(seen.size()); };
        seen.emplace_back(_lambda_sig_<decltype(residual)>());
    }
};

struct SigHullWhite1F {
    std::vector<std::string> seen;
    SigHullWhite1F() {
        // Running outer records the inner lambda first, so seen[0] belongs to inner and seen[1] to
        // outer. Both must name the constructor, not the lambda around inner.
        auto outer = [this](double a) {
            auto inner = [a](double t) { return a * t; };
            seen.emplace_back(_lambda_sig_<decltype(inner)>());
            return inner(1.0);
        };
        outer(0.5);
        seen.emplace_back(_lambda_sig_<decltype(outer)>());
    }
};

struct SigSmile {
    std::string strike_by_delta(double delta, int type) const {
        auto objective = [delta, type](double k) { return k - delta * type; };
        return std::string(_lambda_sig_<decltype(objective)>());
    }
    static std::string fit_3pt_sabr() {
        auto residual = [](double x) { return x; };
        return std::string(_lambda_sig_<decltype(residual)>());
    }
    // a wrapper taking the callable by forwarding reference sees a qualified type
    template <class F>
    static std::string forwarded(F&&) {
        // For a const lambda passed as an lvalue, F is deduced as a const reference, and const F&
        // collapses to the same type. Both halves must therefore give the plain function name,
        // with no trace of the qualifiers.
        return std::string(_lambda_sig_<F>()) + "|" + std::string(_lambda_sig_<const F&>());
    }
    std::string get_smile(double t) const {
        // The const makes the deduced type in forwarded carry a qualifier as well as a reference.
        const auto objective = [t](double k) { return k - t; };
        return forwarded(objective);
    }
};

struct SigOUDupire {
    std::string calibrate_stochvol(const std::vector<double>& tenors) {
        auto objective = [&tenors](double x) { return x * double(tenors.size()); };
        return std::string(_lambda_sig_<decltype(objective)>());
    }
};

// The expected name keeps the template argument, as in SigTemplate<int>::{ctor}.
template <class T>
struct SigTemplate {
    std::string seen;
    SigTemplate() {
        auto f = [] {};
        seen = std::string(_lambda_sig_<decltype(f)>());
    }
};

inline std::string sig_free_function() {
    auto f = [] {};
    return std::string(_lambda_sig_<decltype(f)>());
}

namespace {

struct SigAnonymous {
    // The enclosing function has the same name as a lambda's own call operator, so the text must
    // keep this operator() and drop only the lambda's part.
    std::string operator()(double) const {
        auto f = [] {};
        return std::string(_lambda_sig_<decltype(f)>());
    }
};

}  // namespace

}  // namespace Ostrel

namespace {

using namespace Ostrel;

TEST(ErrorTexts, StrJoinSeparatesNeighboursOnly) {
    EXPECT_EQ(str_join(", ", "a"), "a");
    EXPECT_EQ(str_join("--", std::string("a")), "a");
    EXPECT_EQ(str_join(", ", "a", "b", "c"), "a, b, c");
    const std::string name = "eurusd";
    EXPECT_EQ(str_join(", ", "object NOT in repository", name, boost::string_view("X::f")),
              "object NOT in repository, eurusd, X::f");
    // Empty parts still count as parts, so two of them leave the separator alone.
    EXPECT_EQ(str_join(", ", "", ""), ", ");
}

TEST(ErrorTexts, NumToString) {
    // Integers print plainly, while doubles use exponent form with eight digits after the point:
    // -1234.5678 becomes -1.23456780e+03.
    EXPECT_EQ(num_to_string(42), "42");
    EXPECT_EQ(num_to_string(-7), "-7");
    EXPECT_EQ(num_to_string(0.25), "2.50000000e-01");
    EXPECT_EQ(num_to_string(0.5), "5.00000000e-01");
    EXPECT_EQ(num_to_string(-1234.5678), "-1.23456780e+03");
    EXPECT_EQ(num_to_string(1e-300), "1.00000000e-300");
}

TEST(ErrorTexts, RaiseSiteFormat) {
    struct Case {
        const char* file;
        const char* line;
        std::string expected;
        std::function<void()> raise;
    };
    // One of the lambdas below captures this string by reference, so it has to outlive the cases.
    const std::string name = "mkt";
    const std::vector<Case> cases = {
        {"Utility.hpp", "129", "invalid 1D interpolation type, Utility.hpp:129",
         [] { throw_runtime_error("Utility.hpp", "129", "invalid 1D interpolation type"); }},
        {"Utility.hpp", "1609", "object NOT in repository, mkt, Utility.hpp:1609",
         [&] { throw_runtime_error("Utility.hpp", "1609", "object NOT in repository", name); }},
        {"Utility.hpp", "334", "did not converge, gsl_uniroot_fn, Process::get_smile, Utility.hpp:334",
         [] {
             throw_runtime_error("Utility.hpp", "334", "did not converge", "gsl_uniroot_fn",
                                 boost::string_view("Process::get_smile"));
         }},
        {"xlExports.hpp", "347", "inconsistent model, xlExports.hpp:347",
         [] { throw_runtime_error("xlExports.hpp", "347", "inconsistent model"); }},
        {"Ostrel\\Model.hpp", "191", "invalid stage, Model.hpp:191",
         [] { throw_runtime_error("Ostrel\\Model.hpp", "191", "invalid stage"); }},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            // Reached only when nothing was thrown; without it a case that fails to raise would
            // pass unnoticed.
            ADD_FAILURE() << "no error for " << c.expected;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
    }
}

// What was being done goes in front of a failure's text; a text of this system's own format
// keeps its own location at the end, any other text gets the caller's.
TEST(ErrorTexts, ContextGoesInFrontAndOneLocationEndsTheText) {
    // Runs the work under a fixed context and location and returns the resulting text, or "no
    // error" if the work returns normally.
    const auto text_of = [](const std::function<void()>& work) {
        try {
            with_context(work, "Process.hpp", "916", [] { return std::string("no peak at s 0.4"); });
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // The library's own brent.c:74 stands in the middle of the text and not at its end, so the
    // caller's Process.hpp:916 is still added.
    EXPECT_EQ(text_of([] { throw std::runtime_error("gsl: brent.c:74: endpoints do not straddle y=0"); }),
              "no peak at s 0.4, gsl: brent.c:74: endpoints do not straddle y=0, Process.hpp:916");
    // This text already ends in Utility.hpp:334, so Process.hpp:916 must not follow it.
    EXPECT_EQ(text_of([] { throw_runtime_error("Utility.hpp", "334", "did not converge", "gsl_uniroot_fn"); }),
              "no peak at s 0.4, did not converge, gsl_uniroot_fn, Utility.hpp:334");
    // a location-like text that is not one (no line, no name) is a library's
    EXPECT_EQ(text_of([] { throw std::runtime_error("bad, x.hpp:"); }), "no peak at s 0.4, bad, x.hpp:, Process.hpp:916");
    EXPECT_EQ(text_of([] { throw std::runtime_error("bad, .hpp:12"); }), "no peak at s 0.4, bad, .hpp:12, Process.hpp:916");
    // work that succeeds returns its value and builds no context
    EXPECT_EQ(with_context([] { return 7; }, "Process.hpp", "916", []() -> std::string { throw std::logic_error("built"); }), 7);
}

TEST(ErrorTexts, LambdaSigNamesTheEnclosingFunction) {
    const SigSmileUniSVI smile(nullptr, 1.0, make_vector(0));
    const SigHullWhite1F hw;
    // Each pair holds the text obtained and then the text wanted. The at() calls throw if a
    // constructor recorded fewer texts than expected.
    const std::vector<std::vector<std::string>> cases = {
        {smile.seen.at(0), "SigSmileUniSVI::{ctor}"},
        {hw.seen.at(0), "SigHullWhite1F::{ctor}"},  // the lambda inside the lambda
        {hw.seen.at(1), "SigHullWhite1F::{ctor}"},
        {SigSmile().strike_by_delta(0.25, 1), "SigSmile::strike_by_delta"},
        {SigSmile::fit_3pt_sabr(), "SigSmile::fit_3pt_sabr"},
        {SigSmile().get_smile(1.0), "SigSmile::get_smile|SigSmile::get_smile"},
        {SigOUDupire().calibrate_stochvol({1.0}), "SigOUDupire::calibrate_stochvol"},
        {SigTemplate<int>().seen, "SigTemplate<int>::{ctor}"},
        {sig_free_function(), "sig_free_function"},
        {SigAnonymous()(1.0), "SigAnonymous::operator()"},
    };
    for (const auto& c : cases) EXPECT_EQ(c[0], c[1]);
}

TEST(ErrorTexts, LambdaSigIsStaticText) {
    auto f = [] {};
    const boost::string_view a = _lambda_sig_<decltype(f)>();
    const boost::string_view b = _lambda_sig_<decltype(f)>();
    // Equal addresses show that both views refer to one stored text and not to a string built on
    // each call, so a view can be kept without owning it.
    EXPECT_EQ(a.data(), b.data());
    // The TEST macro turns the suite and test names into a class with a TestBody method, so
    // renaming this test changes the expected text.
    EXPECT_EQ(a, "ErrorTexts_LambdaSigIsStaticText_Test::TestBody");
}

}  // namespace
