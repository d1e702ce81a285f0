// One frame around every worksheet function: GSL failures become exceptions, ranges become
// matrices, the result goes back through the thread's result slot, and no failure crosses
// the C interface.
#pragma once

#include <source_location>
#include <string>

#include <skorra/skorra.hpp>
#include <skorra/xlOperand.hpp>

#include <Ostrel/Utility.hpp>

namespace Ostrel {

using skorra::v0_1_0::DataRange;
using skorra::v0_1_0::xlOper4;

// GSL's handler signature; throws "gsl: file:line: reason: error text".
[[noreturn]] void gsl_error_handler(const char* reason, const char* file, int line, int gsl_errno);

// An omitted argument is 0 x 0, an array its rows x columns, a single value 1 x 1. Cells that
// are not numbers go through the kit's conversion to double, whose failures pass unchanged.
MatrixHandle matrix_from_oper(DataRange range);

// matrix_from_oper for a table argument of a calibration: a text that does not read as a
// number keeps the conversion's text and adds which table needs numbers and where the text
// is (rows and columns from 1), or that a text stands where a range belongs.
MatrixHandle table_from_oper(DataRange range, const char* table);

// xltypeMulti alone or with exactly one of the two free bits.
bool is_array(const XLOPER& oper);

// A cell's number: taken directly from a number cell, else the kit's conversion to double.
double cell_number(const xlOper4& cell);

// A cell's text: the characters of a text cell, else the kit's conversion to text.
std::string cell_text(const xlOper4& cell);

// The bytes of a C-string argument (the empty text for a null pointer).
std::string text_argument(const char* text);

// Result hand-over into the thread's result slot. A number that is not finite, alone or in
// an array, is no cell value: it fails with "<function>: result is not finite (...)", naming
// the worksheet function that is running and the first such number (rows and columns from 1).
void result_text(const std::string& text);
void result_number(double value);
void result_matrix(const MatrixHandle& matrix);

// Runs a worksheet function's work inside the two handler layers and returns the slot. The
// caller's name (from `where`) is what the result writers report.
template <class Work>
xlOper4* worksheet_call(Work&& work,
                        std::source_location where = std::source_location::current()) noexcept;

namespace detail {
// The bare name of a function from its source-location text, "X_Model_Output" from
// "xlOper4* X_Model_Output(const char*, const char*, int32_t, double)".
std::string function_name_of(const char* signature);
// Sets the calling thread's running worksheet function (its source-location text, or null)
// and returns the one set before.
const char* enter_worksheet_function(const char* signature) noexcept;
void install_gsl_error_handler();
void handle_std_exception(const std::exception& error);
void handle_unknown_exception();
void handle_kit_exception_in_handler();
void handle_std_exception_in_handler(const std::exception& error);
void handle_excel_error_in_handler(const skorra::v0_1_0::xlError& error);
xlOper4* result_slot();
}  // namespace detail

template <class Work>
xlOper4* worksheet_call(Work&& work, std::source_location where) noexcept {
    detail::install_gsl_error_handler();
    const char* outer = detail::enter_worksheet_function(where.function_name());
    try {
        try {
            work();
        } catch (const std::exception& error) {
            detail::handle_std_exception(error);
        } catch (...) {
            detail::handle_unknown_exception();
        }
    } catch (const skorra::v0_1_0::xlException&) {
        detail::handle_kit_exception_in_handler();
    } catch (const std::exception& error) {
        detail::handle_std_exception_in_handler(error);
    } catch (const skorra::v0_1_0::xlError& error) {
        detail::handle_excel_error_in_handler(error);
    } catch (...) {
        detail::handle_kit_exception_in_handler();
    }
    detail::enter_worksheet_function(outer);
    return detail::result_slot();
}

}  // namespace Ostrel
