// Products: the contracts that the models value. A European payoff at a maturity, optionally
// guarded by a knock-out window between two barrier levels, built from a product code.
#pragma once
#include <Ostrel/product/product.hpp>
