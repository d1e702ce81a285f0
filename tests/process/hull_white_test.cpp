// The Hull-White model: calibrated volatilities reprice their swaptions under QuantLib's own
// Hull-White model and Jamshidian engine, the factor variance and the drift term against
// closed forms and QuantLib's Gaussian short-rate process, and the calibration's failures.
#include "common/gsl_handler.hpp"

#include <Ostrel/Process.hpp>
#include <Ostrel/process/rates.hpp>

#include <gtest/gtest.h>
#include <ql/instruments/swaption.hpp>
#include <ql/models/shortrate/calibrationhelpers/swaptionhelper.hpp>
#include <ql/models/shortrate/onefactormodels/hullwhite.hpp>
#include <ql/pricingengines/swaption/jamshidianswaptionengine.hpp>
#include <ql/processes/gsrprocess.hpp>
#include <ql/settings.hpp>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>
#include "common/helpers.hpp"

using namespace Ostrel;

namespace {

const QuantLib::Date reference(15, QuantLib::January, 2025);
const int reference_serial = reference.serialNumber();

// ln DF through (time, rate) points, zero at 0, linear in between; the curve ends at the
// last point.
std::shared_ptr<Interp1D> zero_rate_curve(std::initializer_list<std::pair<double, double>> points) {
    VectorHandle t = make_vector(points.size() + 1), y = make_vector(points.size() + 1);
    t[0] = 0.0;
    y[0] = 0.0;
    std::size_t i = 1;
    for (auto [time, rate] : points) {
        t[i] = time;
        y[i++] = -rate * time;
    }
    return std::make_shared<Interp1D>(t, y, false, 0);
}

// An upward-sloping USD curve to 30 years and normal volatilities around 100bp.
std::shared_ptr<SwaptionGenerator> usd_generator() {
    auto curve = zero_rate_curve({{0.5, 0.030}, {1, 0.031}, {2, 0.033}, {5, 0.035}, {10, 0.036}, {30, 0.037}});
    const double vols[4][4] = {{0.0100, 0.0098, 0.0095, 0.0090},
                               {0.0097, 0.0095, 0.0092, 0.0088},
                               {0.0094, 0.0092, 0.0090, 0.0086},
                               {0.0090, 0.0088, 0.0086, 0.0083}};
    MatrixHandle m = make_matrix(4, 4);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j) m(i, j) = vols[i][j];
    return std::make_shared<SwaptionGenerator>(reference_serial, "USD", curve,
                                               std::vector<std::string>{"1Y", "2Y", "3Y", "5Y"},
                                               std::vector<std::string>{"1Y", "2Y", "5Y", "10Y"}, m);
}

// The generator's swaption for expiry E running to E_last in whole quarters, the instrument
// that the calibration prices, valued by QuantLib's Jamshidian engine under its own
// Hull-White model with constant volatility sigma.
double jamshidian_price(const SwaptionGenerator& generator, double E, double E_last, double a, double sigma,
                        double* market) {
    const int quarters = std::max(1, static_cast<int>(std::ceil((E_last - E) / 0.25)));
    QuantLib::SwaptionHelper helper = generator.make_swaption(E, QuantLib::Period(3 * quarters, QuantLib::Months));
    *market = helper.marketValue();
    auto model = boost::make_shared<QuantLib::HullWhite>(
        QuantLib::Handle<QuantLib::YieldTermStructure>(generator.term_structure), a, sigma);
    boost::shared_ptr<QuantLib::Swaption> swaption = helper.swaption();
    swaption->setPricingEngine(boost::make_shared<QuantLib::JamshidianSwaptionEngine>(model));
    return swaption->NPV();
}

// QuantLib's Gaussian short-rate process with the model's volatility steps and reversion
// (the process refers to the arrays, which therefore live beside it).
struct GaussianProcessOf {
    explicit GaussianProcessOf(const HullWhite1F& model)
        : steps(model.times.data, model.times.data + model.times.size() - 1),
          vols(model.sigmas.data, model.sigmas.data + model.sigmas.size()), reversion(1, model.mean_reversion),
          process(steps, vols, reversion) {}
    GaussianProcessOf(const GaussianProcessOf&) = delete;

    QuantLib::Array steps, vols, reversion;
    QuantLib::GsrProcess process;
};

// The integral over [0, t] of sigma(s)^2 exp(-a(t - s)) (1 - exp(-a(t - s))) / a by 20-point
// Gauss-Legendre on each volatility step.
double drift_by_quadrature(const HullWhite1F& model, double t) {
    struct Integrand {
        double a, t, s2;
        static double f(double s, void* p) {
            const auto* q = static_cast<const Integrand*>(p);
            const double e = std::exp(-q->a * (q->t - s));
            return q->s2 * e * (1 - e) / q->a;
        }
    };
    gsl_integration_glfixed_table* table = gsl_integration_glfixed_table_alloc(20);
    double sum = 0.0, from = 0.0;
    for (std::size_t i = 0; i < model.sigmas.size() && from < t; ++i) {
        const double to = i + 1 < model.sigmas.size() ? std::min(t, model.times[i]) : t;
        Integrand integrand{model.mean_reversion, t, model.sigmas[i] * model.sigmas[i]};
        gsl_function f{&Integrand::f, &integrand};
        sum += gsl_integration_glfixed(&f, from, to, table);
        from = to;
    }
    gsl_integration_glfixed_table_free(table);
    return sum;
}

// QuantLib's evaluation date at the curve's reference date for each test, restored after it.
class HullWhiteTest : public ::testing::Test {
protected:
    void SetUp() override { QuantLib::Settings::instance().evaluationDate() = reference; }

private:
    QuantLib::SavedSettings saved_;
};

TEST_F(HullWhiteTest, MeanReversionIsFloored) {
    auto generator = usd_generator();
    for (auto [requested, used] : {std::pair{0.0, 1e-4}, {-0.3, 1e-4}, {5e-5, 1e-4}, {0.05, 0.05}}) {
        HullWhite1F model(requested, vector_of({1.0}), generator);
        EXPECT_EQ(model.mean_reversion, used) << "requested " << requested;
        EXPECT_EQ(model.min_mean_reversion, 1e-4);
    }
}

TEST_F(HullWhiteTest, OneExpiryRepricesItsSwaptionUnderQuantLibsHullWhite) {
    auto generator = usd_generator();
    // QuantLib's bond-option volatility for a swap starting after expiry loses digits as a
    // goes to 0 (about 1e-3 of the price at a = 1e-4), hence no smaller a here.
    for (double a : {0.01, 0.05, 0.3}) {
        HullWhite1F model(a, vector_of({1.0}), generator);
        ASSERT_EQ(model.sigmas.size(), 1u);
        const double sigma = model.sigmas[0];
        double market = 0.0;
        const double price = jamshidian_price(*generator, 1.0, 1.0, a, sigma, &market);
        EXPECT_NEAR(price, market, 1e-6 * market) << "a " << a << ", sigma " << sigma;
        for (double t : {0.0, 0.5, 1.0, 7.0}) EXPECT_EQ(model.sigma(t), sigma) << "t " << t;
        EXPECT_EQ(model.log_discount_curve, generator->term_structure->curve);
    }
}

// The price of a European swaption depends on the volatility only through the factor
// variance at expiry, so each swaption must reprice under the constant volatility with the
// model's variance at its expiry.
TEST_F(HullWhiteTest, SeveralExpiriesEachRepriceTheirSwaption) {
    auto generator = usd_generator();
    const double a = 0.05;
    const VectorHandle expiries = vector_of({1.0, 2.0, 3.0, 5.0});
    HullWhite1F model(a, expiries, generator);
    ASSERT_EQ(model.sigmas.size(), 4u);
    for (std::size_t i = 0; i < expiries.size(); ++i) {
        const double E = expiries[i];
        const double flat_sigma = std::sqrt(2 * a * model.variance(E) / -std::expm1(-2 * a * E));
        double market = 0.0;
        const double price = jamshidian_price(*generator, E, 5.0, a, flat_sigma, &market);
        EXPECT_NEAR(price, market, 1e-6 * market) << "expiry " << E;
        EXPECT_GT(model.sigmas[i], 0.005);
        EXPECT_LT(model.sigmas[i], 0.02);
    }
    EXPECT_EQ(model.times[3], 5.0);
    EXPECT_NE(model.times.data, expiries.data);
}

// An expiry that is not a whole number of quarters before the last one still calibrates to the
// co-terminal swaption: its length is rounded up to whole quarters (0.6 to 2.0 years is 5.6
// quarters, so 6), the swaption that the reference prices.
TEST_F(HullWhiteTest, ExpiriesBetweenIndexPeriodsRepriceTheirCoTerminalSwaption) {
    auto generator = usd_generator();
    const double a = 0.05;
    const VectorHandle expiries = vector_of({0.6, 1.3, 2.0});
    HullWhite1F model(a, expiries, generator);
    for (std::size_t i = 0; i < expiries.size(); ++i) {
        const double E = expiries[i];
        // The calibration integrates the factor variance up to E, the swaption expires on the
        // whole day before it: the constant volatility that QuantLib needs spreads the same
        // integral over the time to the exercise date.
        const double exercise = std::floor(365 * E) / 365;
        const double flat_sigma =
            std::sqrt(2 * a * model.variance(E) * std::exp(2 * a * E) / std::expm1(2 * a * exercise));
        double market = 0.0;
        const double price = jamshidian_price(*generator, E, 2.0, a, flat_sigma, &market);
        EXPECT_NEAR(price, market, 1e-6 * market) << "expiry " << E;
    }
}

TEST_F(HullWhiteTest, SigmaStepsAtTheExpiries) {
    HullWhite1F model(0.05, vector_of({1.0, 2.0, 3.0}), usd_generator());
    const double* s = model.sigmas.data;
    ASSERT_NE(s[0], s[1]);
    ASSERT_NE(s[1], s[2]);
    const std::pair<double, double> cases[] = {{0.0, s[0]}, {0.5, s[0]}, {1.0, s[0]}, {1.0 + 1e-9, s[1]},
                                               {2.0, s[1]}, {2.5, s[2]}, {3.0, s[2]},  {40.0, s[2]}};
    for (auto [t, expected] : cases) EXPECT_EQ(model.sigma(t), expected) << "t " << t;
}

TEST_F(HullWhiteTest, ConstantSigmaVarianceAndDriftInClosedForm) {
    const double a = 0.05;
    HullWhite1F model(a, vector_of({2.0}), usd_generator());
    const double sigma = model.sigmas[0];
    const VectorHandle r = vector_of({-0.02, 0.0, 0.035});
    EXPECT_EQ(model.variance(0.0), 0.0);
    const VectorHandle at_zero = model.add_drift_term(0.0, r);
    for (std::size_t j = 0; j < r.size(); ++j) EXPECT_EQ(at_zero[j], r[j]);
    for (double t : {0.25, 1.0, 2.0, 10.0, 60.0}) {
        const double variance = sigma * sigma * (1 - std::exp(-2 * a * t)) / (2 * a);
        EXPECT_NEAR(model.variance(t), variance, 1e-13 * variance) << "t " << t;
        const double drift = sigma * sigma * std::pow(1 - std::exp(-a * t), 2) / (2 * a * a);
        const VectorHandle shifted = model.add_drift_term(t, r);
        ASSERT_EQ(shifted.size(), r.size());
        for (std::size_t j = 0; j < r.size(); ++j)
            EXPECT_NEAR(shifted[j] - r[j], drift, 1e-12 * drift) << "t " << t << ", j " << j;
    }
}

// With volatility steps: the factor's variance is that of QuantLib's Gaussian short-rate
// process, and the drift term its integral by quadrature.
TEST_F(HullWhiteTest, PiecewiseVarianceAndDriftMatchIndependentIntegrals) {
    for (double a : {1e-4, 0.05, 0.5}) {
        HullWhite1F model(a, vector_of({1.0, 2.0, 3.0, 5.0}), usd_generator());
        GaussianProcessOf gaussian(model);
        for (double t : {0.5, 1.0, 1.5, 3.0, 4.2, 5.0, 9.0}) {
            const double variance = gaussian.process.variance(0.0, 0.0, t);
            EXPECT_NEAR(model.variance(t), variance, 1e-10 * variance) << "a " << a << ", t " << t;
            const double drift = drift_by_quadrature(model, t);
            EXPECT_NEAR(model.add_drift_term(t, vector_of({0.0}))[0], drift, 1e-10 * drift) << "a " << a << ", t " << t;
        }
    }
}

// A generator over a flat curve with one volatility for every option and swap tenor.
std::shared_ptr<SwaptionGenerator> flat_generator(double rate, double vol, const std::string& last_option,
                                                  const std::string& last_swap) {
    MatrixHandle m = make_matrix(2, 2);
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t j = 0; j < 2; ++j) m(i, j) = vol;
    return std::make_shared<SwaptionGenerator>(reference_serial, "USD", zero_rate_curve({{100, rate}}),
                                               std::vector<std::string>{"1Y", last_option},
                                               std::vector<std::string>{"1Y", last_swap}, m);
}

struct FailureCase {
    const char* what;
    double rate, vol;
    const char* last_option;
    const char* last_swap;
    std::vector<double> expiries;
};

// 5000bp is beyond every volatility up to the search's 1000bp: the outer search has no sign
// change. At -5% over 98 years the coupon bond has no par point within six standard
// deviations: the nested search has none.
const FailureCase failure_cases[] = {
    {"volatility out of reach", 0.03, 0.5, "2Y", "2Y", {1.0, 2.0}},
    {"no critical factor value", -0.05, 0.01, "99Y", "98Y", {1.0, 99.0}},
};

TEST_F(HullWhiteTest, SearchesWithoutSignChangeFailThroughGslsHandler) {
    for (const FailureCase& c : failure_cases) {
        try {
            HullWhite1F(0.0, vector_of(c.expiries), flat_generator(c.rate, c.vol, c.last_option, c.last_swap));
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("endpoints do not straddle y=0"), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

// With GSL's handler off the root finder's status reaches the wrapper, whose text names the
// function that wrote each lambda: the constructor, for the nested lambda too. The swaption
// being fitted comes first.
TEST_F(HullWhiteTest, SearchFailuresNameTheSwaptionAndTheConstructor) {
    struct HandlerOff {
        gsl_error_handler_t* previous = gsl_set_error_handler_off();
        ~HandlerOff() { gsl_set_error_handler(previous); }
    } handler_off;
    for (const FailureCase& c : failure_cases) {
        try {
            HullWhite1F(0.0, vector_of(c.expiries), flat_generator(c.rate, c.vol, c.last_option, c.last_swap));
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_TRUE(text.starts_with("Hull-White fit to the USD swaption expiring at ")) << text;
            EXPECT_TRUE(text.ends_with(", invalid argument supplied by user, gsl_uniroot_fn, HullWhite1F::{ctor}, "
                                       "Utility.hpp:334"))
                << text;
        }
    }
}

TEST_F(HullWhiteTest, LookUpsOutsideTheMatrixGiveQuantLibsTextAfterTheSwaption) {
    auto generator = usd_generator();
    // 6Y is past the last option tenor; a first expiry of 1Y with a last of 12Y asks for an
    // 11Y swap, past the last swap tenor.
    const std::pair<VectorHandle, std::string> cases[] = {
        {vector_of({1.0, 6.0}), "Hull-White fit to the USD swaption expiring at 6.00000000e+00 years into 3M, "
                                "time (6) is past max curve time (5.07222), Process.hpp:816"},
        {vector_of({1.0, 12.0}), "Hull-White fit to the USD swaption expiring at 1.00000000e+00 years into 11Y, "
                                 "swap tenor (132M) is past max tenor (10Y), Process.hpp:816"},
    };
    for (const auto& [expiries, text] : cases) {
        try {
            HullWhite1F(0.05, expiries, generator);
            ADD_FAILURE() << "no error, expected " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
}

// Library callers: the calibration needs expiries to fit and reads the swaptions up to the last.
TEST_F(HullWhiteTest, ExpiriesMustBeGivenAndIncreaseWithinTheCurve) {
    auto generator = usd_generator();
    const std::pair<std::vector<double>, std::string> cases[] = {
        {{}, "Hull-White calibration needs at least one expiry, Process.hpp:812"},
        {{0.0}, "Hull-White expiries must increase from above 0 to at most 100, 0.00000000e+00, Process.hpp:814"},
        {{1.0, -2.0}, "Hull-White expiries must increase from above 0 to at most 100, -2.00000000e+00, Process.hpp:814"},
        {{2.0, 1.0}, "Hull-White expiries must increase from above 0 to at most 100, 1.00000000e+00, Process.hpp:814"},
        {{1.0, 1.0}, "Hull-White expiries must increase from above 0 to at most 100, 1.00000000e+00, Process.hpp:814"},
        {{NAN}, "Hull-White expiries must increase from above 0 to at most 100, nan, Process.hpp:814"},
        {{1.0, 100.5}, "Hull-White expiries must increase from above 0 to at most 100, 1.00500000e+02, Process.hpp:814"},
    };
    for (const auto& [expiries, text] : cases) {
        try {
            HullWhite1F(0.05, vector_of(expiries), generator);
            ADD_FAILURE() << "no error, expected " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
}

}  // namespace
