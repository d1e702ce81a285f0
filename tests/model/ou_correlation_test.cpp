// A correlation of magnitude 1 or more is no correlation a trader can hold: it asks the model to
// calibrate rho per tenor to the smile's SABR correlation, whichever its sign or size.
#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include "common/gsl_handler.hpp"
#include "common/markets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Ostrel;

TEST(OUDupireCorrelation, AnyMagnitudeFromOneOnIsCalibrated) {
    const auto process = markets::smiled_market().process();
    const MatrixHandle weights = markets::table({{0.0, 0.8}, {1.0, 1.0}});
    const auto rho_of = [&](double rho) {
        return OUDupire(100, 100, 1.0, process, weights, 0.5, 1.0, 0.8, rho).vol_rho;
    };
    const VectorHandle calibrated = rho_of(5.0);
    ASSERT_EQ(calibrated.size(), markets::tenors.size());
    // the put wing is richer: the calibrated correlation is negative, inside (-1, 1)
    for (std::size_t k = 0; k < calibrated.size(); ++k) {
        EXPECT_LT(calibrated[k], 0.0) << "tenor " << k;
        EXPECT_GT(calibrated[k], -0.999) << "tenor " << k;
    }
    for (double rho : {1.0, -1.0, -5.0}) {
        const VectorHandle v = rho_of(rho);
        ASSERT_EQ(v.size(), calibrated.size());
        for (std::size_t k = 0; k < v.size(); ++k) EXPECT_EQ(v[k], calibrated[k]) << "rho " << rho << ", tenor " << k;
    }
    // just inside the bounds the correlation is held as given
    for (double rho : {0.999, -0.999}) {
        const VectorHandle v = rho_of(rho);
        for (std::size_t k = 0; k < v.size(); ++k) EXPECT_EQ(v[k], rho) << "rho " << rho << ", tenor " << k;
    }
}
