# Writes the Sobol direction-number table as one C++ array initialiser.
#   cmake -DINPUT=<direction-number file> -DOUTPUT=<.cpp file> -P sobol_table.cmake
# Input: a header line, then per dimension "d s a m_1 .. m_s". Output: 21 numbers per row,
# d, s, a, m_1 .. m_18, the positions beyond s holding 0.
file(STRINGS "${INPUT}" lines)
list(POP_FRONT lines)
list(LENGTH lines rows)
set(zeros 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0)
set(body "")
foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(LENGTH fields count)
    list(GET fields 1 degree)
    math(EXPR expected "${degree} + 3")
    if(NOT count EQUAL expected OR degree GREATER 18)
        message(FATAL_ERROR "bad direction-number row: ${line}")
    endif()
    math(EXPR pad "20 - ${count}")
    if(pad GREATER_EQUAL 0)
        foreach(i RANGE ${pad})
            list(APPEND fields 0)
        endforeach()
    endif()
    list(JOIN fields "," row)
    string(APPEND body "${row},\n")
endforeach()
file(WRITE "${OUTPUT}"
"// Generated from the direction-number file by sobol_table.cmake; do not edit.
#include <cstddef>
#include <cstdint>

namespace Ostrel {

extern const std::size_t sobol_table_rows = ${rows};
extern const std::uint32_t sobol_table[${rows} * 21] = {
${body}};

}  // namespace Ostrel
")
