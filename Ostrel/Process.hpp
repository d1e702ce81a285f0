// Market data: smiles and delta conventions, the smile families, the market process with its
// discount curves and pillar variance curves, and local volatility from the smiles.
#pragma once
#include <Ostrel/Utility.hpp>
#include <Ostrel/process/smile.hpp>
#include <Ostrel/process/smiles.hpp>
#include <Ostrel/process/process.hpp>
#include <Ostrel/process/hull_white.hpp>
// The rates curve and swaption generator (QuantLib types) are a separate include for their
// users: <Ostrel/process/rates.hpp>.
