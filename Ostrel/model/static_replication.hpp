#pragma once
#include <Ostrel/model/model.hpp>

namespace Ostrel {

// Values a product by integrating its payoff at maturity against the density of the spot that
// the smile at maturity implies, discounted with the domestic curve. Barrier-type products are
// valued as if the barriers were watched at maturity only.
class StaticReplication : public IModel {
public:
    StaticReplication(int n_spot, int n_time, double T, std::shared_ptr<Process> process);
    StaticReplication(int n_spot, int n_time, std::shared_ptr<IModel> calibrated,
                      std::shared_ptr<Product> product);

    ModelType type() const override { return StaticReplicationType; }
    // "pv" (1 x 1), then the frame's codes.
    MatrixHandle output(const std::string& code, int dimension, double position) override;

    // The replication value; the integration grid becomes the model's spot grid. Refused with
    // "maturity too short for static replication" where the smile's central range is too
    // narrow for its density to be resolved; a digital or no-touch is worth at most the
    // discount factor, and nothing less than 0.
    double pv();

    // The integration range of a product without barrier runs between the strikes with this
    // probability below and above them.
    double tail_probability = 1e-8;
};

}  // namespace Ostrel
