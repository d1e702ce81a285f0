/*
 * Smoke run that builds process types 0 to 5 and prints spot and pillar vols; with no assertions,
 * only a crash or exception fails it.
 */
#include "common/gsl_handler.hpp"
#include "common/markets.hpp"
#include <gtest/gtest.h>
#include <iostream>
using namespace Ostrel;
TEST(Smoke, Build) {
  for (int type = 0; type < 6; ++type) {
    auto p = markets::smiled_market().process(type);
    auto s = p->smile_at(0.75);
    auto v = s->pillar_vols();
    std::cout << type << ": " << p->spot << " " << v[0] << " " << v[1] << " " << v[2] << " " << v[3] << " " << v[4] << "\n";
  }
}
