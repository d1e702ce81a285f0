// Small builders and probes shared by the tests.
#pragma once

#include <Ostrel/Utility.hpp>

#include <exception>
#include <functional>
#include <string>
#include <vector>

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
