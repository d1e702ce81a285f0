// Monte-Carlo valuation under the mixed local-volatility model, one batch per mixture state
// on the calling thread; the value is the states' weighted sum of the batches.
#pragma once

#include <Ostrel/model/monte_carlo.hpp>

#include <cstdint>
#include <memory>

namespace Ostrel {

class MixedDupire;

class MixedDupireMC : public DupireMC {
public:
    // paths per state, time steps per square root of a year, the calibrated model, the product
    MixedDupireMC(int paths, int steps_per_sqrt_year, const std::shared_ptr<MixedDupire>& model,
                  const std::shared_ptr<Product>& product);

    // One batch of `paths` paths in mixture state k, whose volatility is the leverage-scaled
    // local volatility times exp(alpha(t) w(t) z_k): the mean of payoff times survival weight.
    double mixture_product_pv(uint64_t k) const;
    // The same batch with a Sobol generator seeded with seed.
    double mixture_product_pv(uint64_t k, unsigned seed) const;

    uint64_t n_states;
    VectorHandle nodes;
    VectorHandle weights;
    Interp2D state_local_vol;
    VectorHandle vol_tenors;
    VectorHandle vol_alpha;
    std::shared_ptr<Interp1D> mixing_weight;
};

}  // namespace Ostrel
