#include <Ostrel/model/mixed_dupire_mc.hpp>

#include <Ostrel/model/mixed_dupire.hpp>

#include <cmath>

namespace Ostrel {

MixedDupireMC::MixedDupireMC(int paths, int steps_per_sqrt_year, const std::shared_ptr<MixedDupire>& model,
                             const std::shared_ptr<Product>& product)
    : DupireMC(paths, steps_per_sqrt_year, model, product), n_states(model->states.n), nodes(model->states.nodes),
      weights(model->states.weights), state_local_vol(model->time_grid, model->spot_grid, model->local_vol, true, 0),
      vol_tenors(model->vol_tenors), vol_alpha(model->vol_alpha), mixing_weight(model->mixing_weight) {}

double MixedDupireMC::mixture_product_pv(uint64_t k) const { return mixture_product_pv(k, mc_batch_seed()); }

double MixedDupireMC::mixture_product_pv(uint64_t k, unsigned seed) const {
    if (k >= n_states)
        throw_runtime_error("Model.hpp", "1294", "invalid state index");
    // The batch reads the surface through its own row cache over the same knots and values as
    // state_local_vol, with the same bilinear, clamped values.
    const PiecewiseConstant alpha{vol_tenors, vol_alpha};
    const double z = nodes[k];
    return scaled_product_pv([&](double tm) { return std::exp(alpha.value(tm) * mixing_weight->value(tm, 0) * z); }, seed);
}

}  // namespace Ostrel
