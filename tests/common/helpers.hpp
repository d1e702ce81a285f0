// Small builders and probes shared by the tests.
#pragma once

#include <Ostrel/Utility.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The tests' numbers come from glibc's exp, log and pow. Another C runtime's (MinGW-w64's, for
// the Windows add-in) differ from them in the last bit for about one argument in a thousand,
// and a fit that stops once it is within its tolerance may then stop an iteration apart: tests
// that hold a fitted value tighter than the fit's own tolerance allow it this factor more there.
#if defined(__GLIBC__)
inline constexpr double fit_slack = 1;
#else
inline constexpr double fit_slack = 10;
#endif

// A new Vector holding the given values.
inline Ostrel::VectorHandle vector_of(const std::vector<double>& values) {
    Ostrel::VectorHandle v = Ostrel::make_vector(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) v[i] = values[i];
    return v;
}

// The text of the exception that f throws, or "no exception" when it returns.
inline std::string error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

// Of a model's terminal spot density (its spot_grid, spot_widths and result): how close the
// spot grid comes to today's spot x = 0, and the forward E[e^x] over the density's mass.
template <class Model>
std::pair<double, double> spot_offset_and_forward(const Model& m) {
    double offset = 1.0, mass = 0.0, forward = 0.0;
    for (std::size_t i = 0; i < m.spot_grid.size(); ++i) {
        offset = std::min(offset, std::fabs(m.spot_grid[i]));
        mass += m.spot_widths[i] * m.result[i];
        forward += m.spot_widths[i] * m.result[i] * std::exp(m.spot_grid[i]);
    }
    return {offset, forward / mass};
}
