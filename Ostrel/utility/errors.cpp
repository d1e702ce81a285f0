#include <Ostrel/Utility.hpp>
