// The worksheet functions: the frame around every call (GSL error handler, range
// conversion, result hand-over, failure texts), the object repositories, and the exported
// functions that build, query and value market processes and models from cells.
#pragma once

#include <Ostrel/addin/frame.hpp>
#include <Ostrel/addin/repositories.hpp>
#include <Ostrel/addin/limits.hpp>
#include <Ostrel/addin/functions.hpp>
