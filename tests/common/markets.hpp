// Test markets shared by the market-data, model and add-in tests: a flat market (one
// volatility, flat rates) where closed forms hold, and a smiled five-tenor market shaped like
// EUR/USD with ATM vols, 25- and 10-delta butterflies and risk reversals.
#pragma once

#include <Ostrel/Process.hpp>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

namespace markets {

// A MatrixHandle from rows of numbers.
inline Ostrel::MatrixHandle table(std::initializer_list<std::initializer_list<double>> rows) {
    const size_t cols = rows.size() ? rows.begin()->size() : 0;
    Ostrel::MatrixHandle m = Ostrel::make_matrix(rows.size(), cols);
    size_t i = 0;
    for (const auto& row : rows) {
        size_t j = 0;
        for (double x : row) m(i, j++) = x;
        ++i;
    }
    return m;
}

// Discount factors exp(-r t) at the given times.
inline Ostrel::MatrixHandle flat_discount_table(double rate, const std::vector<double>& times) {
    Ostrel::MatrixHandle m = Ostrel::make_matrix(times.size(), 2);
    for (size_t i = 0; i < times.size(); ++i) {
        m(i, 0) = times[i];
        m(i, 1) = std::exp(-rate * times[i]);
    }
    return m;
}

// Everything the Process constructor takes but the smile type. Quote rows: T, BF10, BF25,
// ATM, RR25, RR10, convention code.
struct Market {
    int date;
    double spot;
    Ostrel::MatrixHandle domestic;
    Ostrel::MatrixHandle foreign;
    Ostrel::MatrixHandle quotes;

    std::shared_ptr<Ostrel::Process> process(int smile_type = Ostrel::SmileType::PolyInDelta) const {
        return std::make_shared<Ostrel::Process>(date, spot, domestic, foreign, quotes, smile_type);
    }
};

// Wednesday 13 March 2024 as an Excel serial; its spot date is Friday 15 March.
inline constexpr int valuation_date = 45364;

inline const std::vector<double> tenors = {1.0 / 12, 0.25, 0.5, 1.0, 2.0};

// One volatility at every pillar and tenor; rates continuously compounded and flat. With
// rd == rf the forward is the spot at every time.
inline Market flat_market(double vol = 0.10, double rd = 0.03, double rf = 0.01, double spot = 1.25) {
    const std::vector<double> df_times = {0.25, 0.5, 1.0, 2.0, 5.0, 10.0};
    Ostrel::MatrixHandle quotes = Ostrel::make_matrix(tenors.size(), 7);
    for (size_t j = 0; j < tenors.size(); ++j) {
        const double row[7] = {tenors[j], 0.0, 0.0, vol, 0.0, 0.0, tenors[j] > 1.0 ? 11.0 : 1.0};
        for (size_t c = 0; c < 7; ++c) quotes(j, c) = row[c];
    }
    return {valuation_date, spot, flat_discount_table(rd, df_times), flat_discount_table(rf, df_times), quotes};
}

// EUR/USD-like: USD domestic, EUR foreign, spot deltas to one year and forward delta at two
// years, delta-neutral ATM, put wing richer than the call wing.
inline Market smiled_market() {
    return {valuation_date,
            1.0900,
            table({{1.0 / 12, 0.99560},
                   {0.25, 0.98680},
                   {0.5, 0.97420},
                   {1.0, 0.95180},
                   {2.0, 0.91400},
                   {5.0, 0.81500},
                   {10.0, 0.66800}}),
            table({{1.0 / 12, 0.99675},
                   {0.25, 0.99030},
                   {0.5, 0.98090},
                   {1.0, 0.96350},
                   {2.0, 0.93500},
                   {5.0, 0.85600},
                   {10.0, 0.73600}}),
            table({{1.0 / 12, 0.0055, 0.0018, 0.0650, -0.0035, -0.0065, 1},
                   {0.25, 0.0065, 0.0020, 0.0680, -0.0045, -0.0080, 1},
                   {0.5, 0.0075, 0.0022, 0.0710, -0.0050, -0.0090, 1},
                   {1.0, 0.0085, 0.0025, 0.0740, -0.0055, -0.0100, 1},
                   {2.0, 0.0095, 0.0027, 0.0760, -0.0055, -0.0100, 11}})};
}

// USD/MXN-like: spot 18.50, MXN (domestic) rates 9.5%, USD 4%, a call wing richer than the put
// wing, quoted to five years (forward delta from two years); for the ThreeSVI smile.
inline Market usdmxn_market() {
    const std::vector<double> times = {1.0 / 12, 0.25, 0.5, 1, 2, 5, 10};
    return {valuation_date, 18.5, flat_discount_table(0.095, times), flat_discount_table(0.04, times),
            table({{0.0833333, 0.015, 0.0045, 0.125, 0.025, 0.048, 0},
                   {0.25, 0.02, 0.006, 0.13, 0.032, 0.062, 0},
                   {0.5, 0.024, 0.007, 0.135, 0.037, 0.072, 0},
                   {1, 0.028, 0.008, 0.14, 0.042, 0.082, 0},
                   {2, 0.031, 0.0088, 0.145, 0.045, 0.088, 10},
                   {5, 0.033, 0.0095, 0.15, 0.048, 0.094, 10}})};
}

// The pillar vols of one expiry, with its forward and foreign discount factor.
struct PillarRow {
    const char* name;
    double vols[5];
    double T, F, df;
};

inline Ostrel::VectorHandle vols_of(const double (&v)[5]) {
    Ostrel::VectorHandle h = Ostrel::make_vector(5);
    for (std::size_t i = 0; i < 5; ++i) h[i] = v[i];
    return h;
}

// pillar vols of a EUR/USD-like and a USD/JPY-like expiry
inline constexpr PillarRow eurusd_6m{"eurusd 6m", {0.0830, 0.0757, 0.0710, 0.0707, 0.0740}, 0.5, 1.0950, 0.9809};
inline constexpr PillarRow usdjpy_1y{"usdjpy 1y", {0.1260, 0.1110, 0.1000, 0.0960, 0.0980}, 1.0, 143.2, 0.9950};

// The pillar vols of quote row j (10-delta put, 25-delta put, ATM, 25-delta call, 10-delta
// call) from its butterflies, ATM and risk reversals, written out as a trader builds them.
inline Ostrel::VectorHandle pillar_vols_of_row(const Ostrel::MatrixHandle& q, std::size_t j) {
    const double bf10 = q(j, 1), bf25 = q(j, 2), atm = q(j, 3), rr25 = q(j, 4), rr10 = q(j, 5);
    Ostrel::VectorHandle v = Ostrel::make_vector(5);
    v[0] = atm + bf10 - rr10 / 2;
    v[1] = atm + bf25 - rr25 / 2;
    v[2] = atm;
    v[3] = atm + bf25 + rr25 / 2;
    v[4] = atm + bf10 + rr10 / 2;
    return v;
}

}  // namespace markets
