// The QuantLib side of the short-rate calibration: a yield curve read from one of the add-in's
// log-discount curves, and the generator of at-the-money swaption calibration instruments
// from a currency's normal swaption volatility matrix.
//
// Not included by Process.hpp: QuantLib's headers would triple the compile time of every file
// of the market and model areas. Include it where a generator is built or used; calling
// make_swaption also needs <ql/models/shortrate/calibrationhelpers/swaptionhelper.hpp>.
#pragma once
#include <Ostrel/utility/interp.hpp>
#include <Ostrel/utility/vector.hpp>

#include <ql/termstructures/yieldtermstructure.hpp>

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>
#include <vector>

namespace QuantLib {
class IborIndex;
class SwaptionHelper;
class SwaptionVolatilityMatrix;
}  // namespace QuantLib

namespace Ostrel {

// Discount factors exp(curve(t)), t the Actual/365 (Fixed) year fraction from the reference
// date, no calendar, no jumps. Made with boost::make_shared.
class RateTermStructure : public QuantLib::YieldTermStructure {
public:
    RateTermStructure(int reference_date, std::shared_ptr<Interp1D> curve);

    // 100 years (36500 days) after the reference date, the last knot of the log-discount
    // curves, whatever the curve's own range.
    QuantLib::Date maxDate() const override;

    std::shared_ptr<Interp1D> curve;

protected:
    QuantLib::DiscountFactor discountImpl(QuantLib::Time t) const override;
};

// One currency's discount curve, floating-rate index ("USD" 3M, "EUR" 6M, "JPY" 6M) and
// normal swaption volatilities by option tenor (rows) and swap tenor (columns).
class SwaptionGenerator {
public:
    // Tenor texts as QuantLib reads them ("6M", "1Y"); volatilities as absolute rates.
    SwaptionGenerator(int date, const std::string& currency, std::shared_ptr<Interp1D> curve,
                      const std::vector<std::string>& option_tenors, const std::vector<std::string>& swap_tenors,
                      const MatrixHandle& volatilities);

    // The at-the-money swaption expiring int(365 E) days after the reference date into a swap
    // of the given length, at the matrix's normal volatility for (E, length); the look-up
    // fails outside the matrix's ranges.
    QuantLib::SwaptionHelper make_swaption(double E, const QuantLib::Period& length) const;

    boost::shared_ptr<RateTermStructure> term_structure;
    boost::shared_ptr<QuantLib::IborIndex> index;
    boost::shared_ptr<QuantLib::SwaptionVolatilityMatrix> vol_matrix;
};

}  // namespace Ostrel
