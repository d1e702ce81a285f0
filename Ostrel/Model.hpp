// Models: the frame with its PDE stages and hand-overs, and the models that calibrate to a
// market process and value products.
#pragma once
#include <Ostrel/model/model.hpp>
#include <Ostrel/model/static_replication.hpp>
#include <Ostrel/model/dupire.hpp>
#include <Ostrel/model/general_dupire.hpp>
#include <Ostrel/model/mixed_general_dupire.hpp>
#include <Ostrel/model/ou_dupire.hpp>
#include <Ostrel/model/mcou_dupire.hpp>
#include <Ostrel/model/monte_carlo.hpp>
#include <Ostrel/model/mixed_dupire.hpp>
#include <Ostrel/model/mixed_dupire_mc.hpp>
