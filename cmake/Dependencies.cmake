# GSL and Boost come with CMake's own find modules; QuantLib ships a shared library and
# headers without a package file, so it gets an imported target here.
find_package(GSL REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(Threads REQUIRED)

if(NOT TARGET QuantLib::QuantLib)
    find_path(QUANTLIB_INCLUDE_DIR ql/quantlib.hpp REQUIRED)
    find_library(QUANTLIB_LIBRARY NAMES QuantLib REQUIRED)
    add_library(QuantLib::QuantLib UNKNOWN IMPORTED)
    set_target_properties(QuantLib::QuantLib PROPERTIES
        IMPORTED_LOCATION "${QUANTLIB_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${QUANTLIB_INCLUDE_DIR}")
endif()
