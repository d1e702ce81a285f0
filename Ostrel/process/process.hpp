// The market of one currency pair at one valuation date: spot, domestic and foreign
// log-discount curves, and the implied-volatility surface held as five curves of total
// variance over time, one per standard pillar, from which a smile is rebuilt at any expiry.
#pragma once
#include <Ostrel/process/smile.hpp>

#include <array>
#include <memory>
#include <optional>
#include <vector>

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
    // A quote row as the constructor built it: expiry, the five quoted pillar vols, the smile
    // through them under the row's convention, and that convention.
    struct QuoteRow {
        double T = 0.0;
        VectorHandle quoted;
        std::shared_ptr<Smile> smile;
        int atm_delta_neutral = 1;
        int delta_type = DeltaType::Forward;
    };
    // The knots of the pillar variance curves: 0, the expiries and 99 years, and the total
    // variance of each pillar there.
    struct SurfaceRows {
        VectorHandle times;
        std::array<VectorHandle, 5> variances;
    };

    // pillar_variance_curves := the curves through surface, the last expiry's variances held
    // flat in volatility to 99 years; quotes names the table whose times are out of order.
    void set_pillar_curves(SurfaceRows& surface, const MatrixHandle& quotes);
    // What X_Process_Info reads at expiry T under a convention, in pillar order: "ivol_by_delta"
    // at the pillar deltas, "ivol_atm" for the ATM.
    VectorHandle read_back(double T, int atm_delta_neutral, int delta_type) const;
    // Standard pillar vols at the row's expiry from which get_smile under the row's convention
    // gives back its quotes; none when the solve finds none.
    std::optional<VectorHandle> solve_standard_pillars(const QuoteRow& row) const;
    // Refuses the process when a smile misses a quoted vol by more than pillar_vol_tolerance:
    // the smile of a quote row its quotes, the stored smile at a quoted expiry its stored
    // pillars, or what X_Process_Info reads at the expiry under the row's convention its
    // quotes. Where only the last misses, the row's stored pillars are solved for first.
    void check_pillars_reproduced(const std::vector<QuoteRow>& rows, SurfaceRows& surface, const MatrixHandle& quotes);
    // Refuses the process when the stored smile at a quoted expiry, or halfway between two,
    // has a negative density between its 10-delta strikes.
    void check_densities(const std::vector<QuoteRow>& rows) const;
};

}  // namespace Ostrel
