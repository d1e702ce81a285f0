// The market of one currency pair at one valuation date: spot, domestic and foreign
// log-discount curves, and the implied-volatility surface held as five curves of total
// variance over time, one per standard pillar, from which a smile is rebuilt at any expiry.
#pragma once
#include <Ostrel/process/smile.hpp>

#include <array>
#include <memory>

namespace Ostrel {

// ln DF over time from a table of (time, discount factor) rows, with knots -1, 0, the
// table's times and 100, padded by straight lines at both ends. A first row (0, 1) is the
// knot at 0; other times must lie strictly between 0 and 100.
std::shared_ptr<Interp1D> make_log_discount_curve(const MatrixHandle& table);

// A smile of the given SmileType; line is the raise site's line text for an unknown type.
std::shared_ptr<Smile> make_smile(int smile_type, const VectorHandle& vols, double T, double F, double df,
                                  int atm_delta_neutral, int delta_type, const char* line);

class Process {
public:
    // domestic and foreign: rows (time, discount factor); quotes: rows (T, BF10, BF25, ATM,
    // RR25, RR10, convention code). The smile of each quote row is built in its own
    // convention and read at the standard pillars. Refused: a spot outside [1e-100, 1e100],
    // curves whose discount factors or forward leave the positive numbers before 100 years,
    // quotes that are not finite and pillar volatilities that are not positive.
    Process(int date, double spot, const MatrixHandle& domestic, const MatrixHandle& foreign,
            const MatrixHandle& quotes, int smile_type);

    double forward(double t) const;
    // The smile at t in the standard convention (forward delta, delta-neutral ATM, df 1);
    // there is none at t <= 0.
    std::shared_ptr<Smile> smile_at(double t) const;
    // The smile at t re-expressed with its pillars at the deltas of another convention.
    std::shared_ptr<Smile> get_smile(double t, int atm_delta_neutral, int delta_type) const;
    // Dupire local volatility: row j at times[j], column i at log-moneyness xs[i] against
    // the forward; row 0 copies row 1.
    MatrixHandle local_vol(const VectorHandle& times, const VectorHandle& xs) const;

    // total variance of the pillars 10-delta put, 25-delta put, ATM, 25-delta call, 10-delta
    // call at the standard strikes, linear in time from 0 to 99 years
    std::array<std::shared_ptr<Interp1D>, 5> pillar_variance_curves;
    int smile_type;
    int date;
    double spot;  // for value at time 0: the quoted spot carried back over the spot days
    std::shared_ptr<Interp1D> domestic_curve;
    std::shared_ptr<Interp1D> foreign_curve;
    VectorHandle expiries;

private:
    // Refuses the process when a smile misses, by more than pillar_vol_tolerance, a pillar vol
    // it was built through: the smile of a quote row its quoted vols at their deltas, or the
    // smile at a quoted expiry the pillar vols stored there. row_smiles are the smiles the
    // constructor built from the quote rows, in their order.
    void check_pillars_reproduced(const MatrixHandle& quotes,
                                  const std::vector<std::shared_ptr<Smile>>& row_smiles) const;
};

}  // namespace Ostrel
