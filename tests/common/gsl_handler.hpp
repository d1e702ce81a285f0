// GSL reports errors through its handler; the tests install one that throws, as the
// worksheet functions do, so that GSL failures surface as std::runtime_error.
#pragma once

#include <stdexcept>
#include <string>

#include <gsl/gsl_errno.h>
#include <gtest/gtest.h>

#include <Ostrel/Utility.hpp>

// "gsl: <file>:<line>: <reason>: <gsl_strerror(code)>"
inline void throwing_gsl_handler(const char* reason, const char* file, int line, int gsl_errno) {
    throw std::runtime_error(std::string("gsl: ") + file + ":" + Ostrel::num_to_string(line) + ": " + reason +
                             ": " + gsl_strerror(gsl_errno));
}

inline void install_throwing_gsl_handler() { gsl_set_error_handler(&throwing_gsl_handler); }

// Installed for the whole test program by including this header.
class ThrowingGslHandlerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { install_throwing_gsl_handler(); }
};

inline ::testing::Environment* const throwing_gsl_handler_environment =
    ::testing::AddGlobalTestEnvironment(new ThrowingGslHandlerEnvironment);

// For tests that change GSL's handler themselves: installs the throwing handler before each
// test and puts back whatever was installed before.
class GslHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = gsl_set_error_handler(&throwing_gsl_handler); }
    void TearDown() override { gsl_set_error_handler(previous_); }

private:
    gsl_error_handler_t* previous_ = nullptr;
};
