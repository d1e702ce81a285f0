/*
 * Presents a log-discount curve to QuantLib as a yield curve and builds at-the-money swaption
 * calibration helpers on it. The generator's constructor works in a fixed order: the yield curve,
 * then the index that forecasts off it, then the volatility matrix, which takes its calendar, roll
 * convention and day counter from the index. make_swaption combines the three, so forward rates
 * and discounting come from the same curve.
 */
#include <Ostrel/process/rates.hpp>

#include <Ostrel/utility/errors.hpp>

#include <ql/indexes/ibor/euribor.hpp>
#include <ql/indexes/ibor/jpylibor.hpp>
#include <ql/indexes/ibor/usdlibor.hpp>
#include <ql/math/matrix.hpp>
#include <ql/models/shortrate/calibrationhelpers/swaptionhelper.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/termstructures/volatility/swaption/swaptionvolmatrix.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/utilities/dataparsers.hpp>

#include <boost/make_shared.hpp>

#include <cmath>
#include <utility>

namespace Ostrel {

// The serial number becomes a fixed reference date, so times do not move with QuantLib's global
// evaluation date. The parameter hides the member of the same name and is empty after the move;
// code added to the body must write this->curve.
RateTermStructure::RateTermStructure(int reference_date, std::shared_ptr<Interp1D> curve)
    : QuantLib::YieldTermStructure(QuantLib::Date(reference_date), QuantLib::NullCalendar(),
                                   QuantLib::Actual365Fixed()),
      curve(std::move(curve)) {}

// On Actual/365 (Fixed), 36500 days are exactly t = 100. The base class refuses later times unless
// extrapolation is switched on.
QuantLib::Date RateTermStructure::maxDate() const { return referenceDate() + 36500; }

QuantLib::DiscountFactor RateTermStructure::discountImpl(QuantLib::Time t) const {
    return std::exp(curve->value(t, 0));
}

namespace {

// The match is exact and case-sensitive, so "usd" is refused like an unknown currency.
boost::shared_ptr<QuantLib::IborIndex> make_index(const std::string& currency,
                                                  const QuantLib::Handle<QuantLib::YieldTermStructure>& forecast) {
    using QuantLib::Months;
    if (currency == "USD") return boost::make_shared<QuantLib::USDLibor>(QuantLib::Period(3, Months), forecast);
    if (currency == "EUR") return boost::make_shared<QuantLib::Euribor>(QuantLib::Period(6, Months), forecast);
    if (currency == "JPY") return boost::make_shared<QuantLib::JPYLibor>(QuantLib::Period(6, Months), forecast);
    throw_runtime_error("Process.hpp", "781", currency + " is not yet supported");
}

// QuantLib's text on a tenor it cannot read comes after the matrix's currency and the kind of tenor.
std::vector<QuantLib::Period> parse_tenors(const std::vector<std::string>& texts, const std::string& kind) {
    // The order of the texts is kept, because position i later labels row or column i of the
    // volatility matrix.
    std::vector<QuantLib::Period> tenors;
    tenors.reserve(texts.size());
    for (const std::string& text : texts)
        tenors.push_back(with_context([&] { return QuantLib::PeriodParser::parse(text); }, "Process.hpp", "782",
                                      [&] { return kind + " \"" + text + "\""; }));
    return tenors;
}

}  // namespace

SwaptionGenerator::SwaptionGenerator(int date, const std::string& currency, std::shared_ptr<Interp1D> curve,
                                     const std::vector<std::string>& option_tenors,
                                     const std::vector<std::string>& swap_tenors, const MatrixHandle& volatilities)
    : term_structure(boost::make_shared<RateTermStructure>(date, std::move(curve))) {
    // Needs term_structure to be set already: the handle shares ownership of that curve, and the
    // index projects its fixings from it.
    index = make_index(currency, QuantLib::Handle<QuantLib::YieldTermStructure>(term_structure));
    const std::vector<QuantLib::Period> options = parse_tenors(option_tenors, currency + " swaption option tenor");
    const std::vector<QuantLib::Period> swaps = parse_tenors(swap_tenors, currency + " swaption swap tenor");

    // The shape comes from the input, not from the tenor lists; a mismatch between them is left
    // for QuantLib's constructor below to refuse.
    QuantLib::Matrix vols(volatilities.size1(), volatilities.size2());
    for (std::size_t i = 0; i < vols.rows(); ++i)
        for (std::size_t j = 0; j < vols.columns(); ++j) vols[i][j] = volatilities(i, j);

    // QuantLib's own text on a matrix it cannot interpolate, after the matrix's currency and shape
    vol_matrix = with_context(
        [&] {
            // The flag true selects flat extrapolation, yet a look-up outside the tenors still
            // needs extrapolation allowed, which make_swaption does not ask for. Normal means a
            // volatility of 0.008 is 80 basis points of rate a year.
            return boost::make_shared<QuantLib::SwaptionVolatilityMatrix>(
                QuantLib::Date(date), index->fixingCalendar(), index->businessDayConvention(), options, swaps, vols,
                index->dayCounter(), true, QuantLib::Normal);
        },
        "Process.hpp", "783", [&] {
            return currency + " swaption volatilities by " + std::to_string(option_tenors.size()) + " option and " +
                   std::to_string(swap_tenors.size()) + " swap tenors";
        });
}

QuantLib::SwaptionHelper SwaptionGenerator::make_swaption(double E, const QuantLib::Period& length) const {
    // The strike of 0.0 has no effect, since this matrix holds one volatility per tenor pair
    // whatever the strike.
    const QuantLib::Volatility vol = vol_matrix->volatility(E, length, 0.0);
    // The cast drops part days: E = 0.5 gives 182.5, hence 182 days. The date is not rolled to a
    // business day here.
    const QuantLib::Date exercise = vol_matrix->referenceDate() + static_cast<QuantLib::Date::serial_type>(365 * E);
    const QuantLib::Handle<QuantLib::Quote> quote(boost::make_shared<QuantLib::SimpleQuote>(vol));
    // The null strike is the at-the-money rate. The swap starts the index's fixing days after
    // expiry; this QuantLib takes no settlement days and no rate averaging (which would only
    // concern overnight indices).
    return QuantLib::SwaptionHelper(exercise, length, quote, index, index->tenor(), index->dayCounter(),
                                    index->dayCounter(), QuantLib::Handle<QuantLib::YieldTermStructure>(term_structure),
                                    QuantLib::BlackCalibrationHelper::RelativePriceError,
                                    QuantLib::Null<QuantLib::Real>(), 1.0, QuantLib::Normal, 0.0);
}

}  // namespace Ostrel
