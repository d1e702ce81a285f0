// Strong-skew markets: USD/JPY-like, JPY the domestic currency, with a put wing far richer than
// the call wing, premium-adjusted spot deltas to one year and premium-adjusted forward deltas
// beyond; optionally stressed by scaling the butterflies and risk reversals.
#pragma once

#include "common/markets.hpp"

namespace markets {

inline Market usdjpy_market(double butterfly_scale = 1.0, double risk_reversal_scale = 1.0) {
    const std::vector<double> df_times = {1.0 / 12, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0};
    Ostrel::MatrixHandle quotes = table({{1.0 / 12, 0.009, 0.0025, 0.105, -0.015, -0.028, 0},
                                         {0.25, 0.011, 0.003, 0.103, -0.02, -0.038, 0},
                                         {0.5, 0.013, 0.0035, 0.102, -0.025, -0.048, 0},
                                         {1.0, 0.015, 0.004, 0.1, -0.03, -0.057, 0},
                                         {2.0, 0.017, 0.0045, 0.1, -0.033, -0.063, 10},
                                         {5.0, 0.018, 0.0048, 0.105, -0.035, -0.067, 10}});
    for (std::size_t j = 0; j < quotes.size1(); ++j) {
        quotes(j, 1) *= butterfly_scale;
        quotes(j, 2) *= butterfly_scale;
        quotes(j, 4) *= risk_reversal_scale;
        quotes(j, 5) *= risk_reversal_scale;
    }
    return {valuation_date, 150.0, flat_discount_table(0.005, df_times), flat_discount_table(0.04, df_times), quotes};
}

// The stressed USD/JPY market: butterflies 1.3 and risk reversals 1.4 times the quotes.
inline Market stressed_usdjpy_market() { return usdjpy_market(1.3, 1.4); }

}  // namespace markets
