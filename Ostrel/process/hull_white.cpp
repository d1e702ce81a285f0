#include <Ostrel/process/hull_white.hpp>

#include <Ostrel/process/rates.hpp>
#include <Ostrel/utility/algorithms.hpp>
#include <Ostrel/utility/solvers.hpp>

#include <ql/cashflow.hpp>
#include <ql/currency.hpp>
#include <ql/indexes/iborindex.hpp>
#include <ql/instruments/vanillaswap.hpp>
#include <ql/models/shortrate/calibrationhelpers/swaptionhelper.hpp>

#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace Ostrel {

HullWhite1F::HullWhite1F(double requested_a, const VectorHandle& expiries,
                         const std::shared_ptr<SwaptionGenerator>& generator)
    : min_mean_reversion(1e-4),
      times(*expiries.vector),
      sigmas(make_vector(expiries.size())),
      mean_reversion(std::max(min_mean_reversion, requested_a)),
      log_discount_curve(generator->term_structure->curve) {
    // each swaption runs to the last expiry, and the rates curve ends at 100 years
    if (times.size() == 0)
        throw_runtime_error("Process.hpp", "812", "Hull-White calibration needs at least one expiry");
    for (std::size_t i = 0; i < times.size(); ++i)
        if (!(times[i] > 0.0 && times[i] <= 100.0) || (i > 0 && !(times[i] > times[i - 1])))
            throw_runtime_error("Process.hpp", "814", "Hull-White expiries must increase from above 0 to at most 100",
                                num_to_string(times[i]));
    const std::string currency = generator->index->currency().code();
    const double ref = generator->term_structure->referenceDate().serialNumber();
    const QuantLib::Period tenor = generator->index->tenor();
    const double w = QuantLib::months(tenor) / 12.0;
    const double E_last = times(-1);
    const double a = mean_reversion;

    // per swaption: coupon-bond amounts c_k, bond factors B_k, and the solves' scratch
    std::vector<double> c, B, s, q;
    double I = 0.0;
    double E_prev = 0.0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double E = times[i];
        // Whole index periods up to about the last expiry; a length beyond QuantLib's Period
        // range is capped and then rejected by the matrix look-up as past its swap tenors.
        const double periods = std::min(std::max(1.0, std::ceil((E_last - E) / w)),
                                        static_cast<double>(INT_MAX / std::max(1, tenor.length())));
        const QuantLib::Period length = tenor * static_cast<QuantLib::Integer>(periods);
        const double inc = (std::exp(2 * a * E) - std::exp(2 * a * E_prev)) / (2 * a);
        // what the look-up, QuantLib's pricing and the solves report is put after the swaption
        const double x = with_context([&] {
            QuantLib::SwaptionHelper instrument = generator->make_swaption(E, length);
            // runs the instrument's calculation, which builds the swap at the fair rate
            const boost::shared_ptr<QuantLib::VanillaSwap> swap = instrument.underlyingSwap();
            const double T0 = (swap->startDate().serialNumber() - ref) / 365.0;
            const double target = instrument.blackPrice(instrument.volatility()->value());

            // Entry 0 is the strike, par paid at the start; the notional returns with the last coupon.
            const QuantLib::Leg& leg = swap->fixedLeg();
            const std::size_t K = leg.size();
            c.assign(K + 1, 0.0);
            B.assign(K + 1, 0.0);
            s.assign(K + 1, 0.0);
            q.assign(K + 1, 0.0);
            c[0] = -std::exp(log_discount_curve->value(T0, 0));
            for (std::size_t k = 1; k <= K; ++k) {
                const QuantLib::CashFlow& flow = *leg[k - 1];
                const double T = (flow.date().serialNumber() - ref) / 365.0;
                B[k] = (std::exp(-a * T0) - std::exp(-a * T)) / a;
                c[k] = std::exp(log_discount_curve->value(T, 0)) * (flow.amount() + (k == K ? 1.0 : 0.0));
            }

            // Receiver swaption as a call on the coupon bond: with the factor's standard deviation
            // s_k of each bond's log at the start, it is in the money below the critical value d
            // of the standardised factor.
            auto hw_swaption_objective = [&](double x) {
                const double v = x * inc + I;
                for (std::size_t k = 0; k <= K; ++k) {
                    s[k] = std::sqrt(v) * B[k];
                    q[k] = c[k] * std::exp(-s[k] * s[k] / 2);
                }
                auto exp_sum_objective = [&](double y) {
                    double sum = 0.0;
                    for (std::size_t k = 0; k <= K; ++k) sum += q[k] * std::exp(-y * s[k]);
                    return sum;
                };
                const double d = gsl_uniroot_fn("brent", exp_sum_objective, -6.0, 6.0, 1e-10, 100);
                double price = 0.0;
                for (std::size_t k = 0; k <= K; ++k) price += c[k] * gsl_cdf_ugaussian_P(d + s[k]);
                return target - price;
            };
            return gsl_uniroot_fn("brent", hw_swaption_objective, 1e-12, 0.01, 1e-10, 100);
        }, "Process.hpp", "816", [&] {
            std::ostringstream swaption;
            swaption << "Hull-White fit to the " << currency << " swaption expiring at " << num_to_string(E)
                     << " years into " << QuantLib::io::short_period(length.normalized());
            return swaption.str();
        });
        sigmas[i] = std::sqrt(x);
        I += x * inc;
        E_prev = E;
    }
}

HullWhite1F::Integrals HullWhite1F::integrals(double t) const {
    const double a = mean_reversion;
    const std::size_t m = grid_index(t, times);
    Integrals sums{0.0, 0.0};
    double tau_prev = 0.0;
    for (std::size_t i = 0; i <= m; ++i) {
        const double tau = i < m ? times[i] : t;
        // exp(c a (tau - t)) - exp(c a (tau_prev - t)), exact also for short steps and small a
        const double s2 = sigmas[i] * sigmas[i];
        sums.first += s2 * std::exp(a * (tau_prev - t)) * std::expm1(a * (tau - tau_prev));
        sums.second += s2 * std::exp(2 * a * (tau_prev - t)) * std::expm1(2 * a * (tau - tau_prev));
        tau_prev = tau;
    }
    return sums;
}

double HullWhite1F::variance(double t) const {
    return integrals(t).second / (2 * mean_reversion);
}

double HullWhite1F::drift_term(double x) const {
    const Integrals sums = integrals(x);
    const double a = mean_reversion;
    return (sums.first - sums.second / 2) / (a * a);
}

VectorHandle HullWhite1F::add_drift_term(double x, const VectorHandle& r) const {
    const double drift = drift_term(x);
    VectorHandle out = make_vector(r.size());
    for (std::size_t j = 0; j < r.size(); ++j) out[j] = r[j] + drift;
    return out;
}

double HullWhite1F::sigma(double t) const {
    if (sigmas.size() == 1) return sigmas[0];
    return sigmas[grid_index(t, times)];
}

}  // namespace Ostrel
