#pragma once
// The kit's operand layer: the Excel-4 record, the owning wrapper xlOper4 with its
// conversions and views, and the kit's errors and texts.

#include <skorra/xlcall.hpp>      // XLOPER, type codes, free bits, error codes, function numbers
#include <skorra/errors.hpp>      // format, format_location_message, xlException, xlError, stack_trace
#include <skorra/operand.hpp>     // xlOper4, ConstCellMatrixRef, DataRange, xltype_name, error_name
