// The rates curve over a log-discount curve and the swaption generator: discount factors and
// QuantLib's range, the currency table, the instruments handed out, and the failures.
#include "common/gsl_handler.hpp"

#include <Ostrel/process/rates.hpp>

#include <gtest/gtest.h>
#include <ql/exercise.hpp>
#include <ql/indexes/iborindex.hpp>
#include <ql/instruments/swaption.hpp>
#include <ql/instruments/vanillaswap.hpp>
#include <ql/models/shortrate/calibrationhelpers/swaptionhelper.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/volatility/swaption/swaptionvolmatrix.hpp>

#include <cmath>
#include <string>
#include <vector>

using namespace Ostrel;

namespace {

const QuantLib::Date reference(15, QuantLib::January, 2025);
// Must stay below reference, which it reads during static initialisation; within one source file
// such objects are initialised in the order they are defined.
const int reference_serial = reference.serialNumber();

// ln DF = -r t, linear between knots at 0 and last
std::shared_ptr<Interp1D> flat_curve(double r, double last, bool clamp = false) {
    // Two knots are enough for a constant rate. With r = 0.03 and last = 10 they are (0, 0) and
    // (10, -0.3).
    VectorHandle t = make_vector(2), y = make_vector(2);
    t[0] = 0.0;
    t[1] = last;
    y[0] = 0.0;
    y[1] = -r * last;
    return std::make_shared<Interp1D>(t, y, clamp, 0);
}

MatrixHandle volatilities(std::size_t rows, std::size_t cols) {
    MatrixHandle m = make_matrix(rows, cols);
    // Each node of the default 3 by 2 matrix has its own value, so a transposed or shifted read
    // shows up. Node (2, 1), for example, is 0.008 + 0.002 - 0.0005 = 0.0095.
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) m(i, j) = 0.008 + 0.001 * i - 0.0005 * j;
    return m;
}

std::shared_ptr<SwaptionGenerator> generator(const std::string& currency,
                                             std::vector<std::string> options = {"1Y", "2Y", "5Y"},
                                             std::vector<std::string> swaps = {"1Y", "5Y"},
                                             MatrixHandle vols = volatilities(3, 2)) {
    // The matrix needs one row per option tenor and one column per swap tenor. A caller that
    // changes the number of either has to pass vols of the matching size, unless the mismatch is
    // what it tests.
    return std::make_shared<SwaptionGenerator>(reference_serial, currency, flat_curve(0.03, 100.0), options, swaps,
                                               vols);
}

class RatesTest : public ::testing::Test {
protected:
    // The evaluation date is global to QuantLib and would otherwise carry over into other tests.
    void SetUp() override { QuantLib::Settings::instance().evaluationDate() = reference; }

private:
    // Saves QuantLib's settings when the fixture is constructed, which is before SetUp changes the
    // date, and restores them when the fixture is destroyed.
    QuantLib::SavedSettings saved_;
};

TEST_F(RatesTest, FlatCurveDiscountsByActual365FromTheReferenceDate) {
    const double r = 0.03;
    RateTermStructure curve(reference_serial, flat_curve(r, 100.0));
    EXPECT_EQ(curve.referenceDate(), reference);
    for (double t : {0.0, 0.3, 1.0, 17.5, 99.9, 100.0})
        EXPECT_NEAR(curve.discount(t), std::exp(-r * t), 1e-15) << "t " << t;
    // Dates are turned into times by dividing by 365 whatever the leap years: 730 days are exactly
    // 2 years, and 3653 days are about 10.008 years, not 10.
    for (int days : {1, 182, 730, 3653})
        EXPECT_NEAR(curve.discount(reference + days), std::exp(-r * days / 365.0), 1e-15) << "days " << days;
}

TEST_F(RatesTest, MaxDateIsOneHundredYearsWhateverTheCurve) {
    for (double last : {10.0, 100.0}) {
        RateTermStructure curve(reference_serial, flat_curve(0.03, last));
        // 36500 days are 100 years of 365 days, so maxTime is exactly 100, although the date falls
        // short of 100 calendar years by the leap days. A curve whose last knot is at 10 years
        // reports the same range.
        EXPECT_EQ(curve.maxDate(), reference + 36500) << "last knot " << last;
        EXPECT_DOUBLE_EQ(curve.maxTime(), 100.0);
    }
}

// Inside QuantLib's range a time past the curve's last knot fails in the curve, or extends
// flat when the curve clamps.
TEST_F(RatesTest, TimesPastTheLastKnotFollowTheCurvesClampRule) {
    RateTermStructure unclamped(reference_serial, flat_curve(0.03, 10.0));
    // QuantLib::Error does not derive from std::runtime_error, so this check passes only if the
    // failure comes from the curve itself and not from QuantLib's range check.
    EXPECT_THROW(unclamped.discount(20.0), std::runtime_error);
    RateTermStructure clamped(reference_serial, flat_curve(0.03, 10.0, true));
    // The clamped curve holds ln DF, not the rate, at its last knot: -0.03 * 10 = -0.3 at 20 years
    // as well.
    EXPECT_NEAR(clamped.discount(20.0), std::exp(-0.3), 1e-15);
}

TEST_F(RatesTest, CurrenciesSelectTheirIndexForecastingOnTheCurve) {
    struct Case {
        const char* currency;
        const char* family;
        int months;
    };
    for (const Case& c : {Case{"USD", "USDLibor", 3}, Case{"EUR", "Euribor", 6}, Case{"JPY", "JPYLibor", 6}}) {
        auto g = generator(c.currency);
        EXPECT_EQ(g->index->familyName(), c.family);
        EXPECT_EQ(g->index->tenor(), QuantLib::Period(c.months, QuantLib::Months)) << c.currency;
        // This compares pointers: the index must forecast on the very term structure object that
        // the generator holds, not on an equal copy.
        EXPECT_EQ(g->index->forwardingTermStructure().currentLink(), g->term_structure) << c.currency;
        EXPECT_EQ(g->vol_matrix->referenceDate(), reference);
        EXPECT_EQ(g->vol_matrix->calendar(), g->index->fixingCalendar());
        EXPECT_EQ(g->vol_matrix->businessDayConvention(), g->index->businessDayConvention());
        EXPECT_EQ(g->vol_matrix->dayCounter(), g->index->dayCounter());
        // Normal vols are in absolute rate terms, so 0.008 means 80 basis points a year.
        EXPECT_EQ(g->vol_matrix->volatilityType(), QuantLib::Normal);
    }
}

TEST_F(RatesTest, OtherCurrenciesAreNotSupported) {
    // The lower-case "usd" is refused although "USD" is accepted, so the lookup is case-sensitive.
    for (const std::string currency : {"usd", "GBP", ""}) {
        try {
            generator(currency);
            ADD_FAILURE() << currency << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), currency + " is not yet supported, Process.hpp:781");
        }
    }
}

TEST_F(RatesTest, MatrixNodesAreReadAsGiven) {
    const MatrixHandle vols = volatilities(3, 2);
    auto g = generator("EUR");
    const double option_years[] = {1.0, 2.0, 5.0};
    const int swap_years[] = {1, 5};
    // The nodes are addressed by the matrix's own option dates, as a date moved by the calendar
    // need not lie at exactly 1, 2 or 5 years. option_years only labels a failure. The strike of
    // 0.0 plays no part, since the matrix holds one vol per option and swap tenor.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 2; ++j)
            EXPECT_DOUBLE_EQ(g->vol_matrix->volatility(g->vol_matrix->optionDates()[i],
                                                       QuantLib::Period(swap_years[j], QuantLib::Years), 0.0),
                             vols(i, j))
                << "option " << option_years[i] << "Y, swap " << swap_years[j] << "Y";
}

TEST_F(RatesTest, SwaptionExpiresOnTheWholeDaysOfItsExpiry) {
    auto g = generator("USD");
    // The expiry in days is E times 365 cut down, not rounded: 0.999 gives 364.635 and so 364, and
    // 2.5 gives 912.5 and so 912.
    for (auto [E, days] : {std::pair{0.999, 364}, {1.0, 365}, {2.5, 912}}) {
        QuantLib::SwaptionHelper helper = g->make_swaption(E, QuantLib::Period(2, QuantLib::Years));
        EXPECT_EQ(helper.swaption()->exercise()->date(0), reference + days) << "E " << E;
        // The vol is looked up at E as given, not at the whole number of days the exercise date
        // was cut to.
        EXPECT_DOUBLE_EQ(helper.volatility()->value(),
                         g->vol_matrix->volatility(E, QuantLib::Period(2, QuantLib::Years), 0.0));
    }
}

// At the money with the null strike: the swap is built at its fair rate, so it is worth
// nothing, and it receives fixed on the index's own legs.
TEST_F(RatesTest, SwaptionIsAtTheMoneyOnTheIndexLegs) {
    auto g = generator("EUR");
    QuantLib::SwaptionHelper helper = g->make_swaption(2.0, QuantLib::Period(5, QuantLib::Years));
    const boost::shared_ptr<QuantLib::VanillaSwap> swap = helper.underlyingSwap();
    EXPECT_EQ(swap->type(), QuantLib::VanillaSwap::Receiver);
    EXPECT_NEAR(swap->NPV(), 0.0, 1e-14);
    EXPECT_NEAR(swap->fixedRate(), swap->fairRate(), 1e-14);
    EXPECT_EQ(swap->nominal(), 1.0);
    // Five years of six-month periods give ten fixed payments, because the fixed leg takes its
    // tenor from the index, as the check on the schedule below confirms.
    EXPECT_EQ(swap->fixedLeg().size(), 10u);
    EXPECT_EQ(swap->fixedDayCount(), g->index->dayCounter());
    EXPECT_EQ(swap->fixedSchedule().tenor(), g->index->tenor());
    EXPECT_EQ(helper.volatilityType(), QuantLib::Normal);
    // The underlying swap is worth nothing, but the option on it still has time value.
    EXPECT_GT(helper.marketValue(), 0.0);
}

TEST_F(RatesTest, QuantLibsOwnErrorsPropagate) {
    auto g = generator("USD");
    // The default matrix ends at an option tenor of 5Y and a swap tenor of 5Y, so the first two
    // calls step past one edge each and are not extrapolated. The third asks for an expiry before
    // the reference date, and the last for a serial number far beyond QuantLib's last date.
    EXPECT_THROW(g->make_swaption(6.0, QuantLib::Period(1, QuantLib::Years)), QuantLib::Error);
    EXPECT_THROW(g->make_swaption(1.0, QuantLib::Period(6, QuantLib::Years)), QuantLib::Error);
    EXPECT_THROW(g->make_swaption(-0.5, QuantLib::Period(1, QuantLib::Years)), QuantLib::Error);
    EXPECT_THROW(std::make_shared<SwaptionGenerator>(3000000, "USD", flat_curve(0.03, 100.0),
                                                     std::vector<std::string>{"1Y"}, std::vector<std::string>{"1Y"},
                                                     volatilities(1, 1)),
                 QuantLib::Error);
}

// QuantLib's text on a tenor it cannot read, or on a matrix it cannot interpolate or that
// does not match its tenors, comes after the matrix's currency and what was being read.
TEST_F(RatesTest, UnreadableTenorsAndMatricesNameTheirCurrency) {
    const struct {
        std::vector<std::string> options, swaps;
        MatrixHandle vols;
        std::string text;
    } cases[] = {
        {{"1Y", "2X", "5Y"}, {"1Y", "5Y"}, volatilities(3, 2),
         "EUR swaption option tenor \"2X\", unknown '2X' unit, Process.hpp:782"},
        {{"1Y", "2Y", "5Y"}, {"1Y", ""}, volatilities(3, 2),
         "EUR swaption swap tenor \"\", period string length must be at least 2, Process.hpp:782"},
        {{"1Y"}, {"1Y", "5Y"}, volatilities(1, 2),
         "EUR swaption volatilities by 1 option and 2 swap tenors, not enough points to interpolate: at least 2 "
         "required, 1 provided, Process.hpp:783"},
        {{"1Y", "2Y"}, {"1Y", "5Y"}, volatilities(3, 2),
         "EUR swaption volatilities by 2 option and 2 swap tenors, mismatch between number of option dates (2) and "
         "number of rows (3) in the vol matrix, Process.hpp:783"},
    };
    // Unlike the errors above, these must arrive as std::runtime_error, with the currency and the
    // tenor or matrix put before QuantLib's text. A plain QuantLib::Error would pass the catch
    // below and fail the test.
    for (const auto& c : cases) {
        try {
            generator("EUR", c.options, c.swaps, c.vols);
            ADD_FAILURE() << "no error, expected " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
}

}  // namespace
