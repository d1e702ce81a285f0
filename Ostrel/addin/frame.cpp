/*
 * Converts worksheet cells to numbers, texts and matrices, and writes answers or failure texts
 * into the calling thread's result slot. The result writers check that numbers are finite before
 * they touch the slot, and name the running worksheet function when one is not. That name comes
 * from a thread-local pointer which worksheet_call sets on entry and restores on exit. The
 * handlers in detail are the bodies of worksheet_call's catch clauses, kept out of the template.
 */
#include <Ostrel/xlExports.hpp>

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <gsl/gsl_errno.h>

#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace Ostrel {

namespace kit = skorra::v0_1_0;

// Throwing leaves the failing GSL routine at once, and the exception reaches worksheet_call as an
// ordinary std::exception. GSL's default handler would abort the process, and Excel with it.
void gsl_error_handler(const char* reason, const char* file, int line, int gsl_errno) {
    throw std::runtime_error(std::string("gsl: ") + file + ":" + num_to_string(line) + ": " +
                             reason + ": " + gsl_strerror(gsl_errno));
}

bool is_array(const XLOPER& oper) {
    return oper.xltype == xltypeMulti || oper.xltype == (xltypeMulti | xlbitXLFree) ||
           oper.xltype == (xltypeMulti | xlbitDLLFree);
}

// The type is compared whole, so a number cell carrying a free bit also takes the route through
// castValue.
double cell_number(const xlOper4& cell) {
    return cell.xltype == xltypeNum ? cell.val.num : cell.castValue<double>();
}

std::string cell_text(const xlOper4& cell) {
    const bool text = cell.xltype == xltypeStr || cell.xltype == (xltypeStr | xlbitXLFree) ||
                      cell.xltype == (xltypeStr | xlbitDLLFree);
    // Excel 4 strings are counted, not null-terminated: byte 0 is the length and the characters
    // start at byte 1. The cast matters above 127, where a signed char would turn a length of 200
    // into -56.
    if (text && cell.val.str != nullptr)
        return std::string(cell.val.str + 1, static_cast<unsigned char>(cell.val.str[0]));
    return cell.castValue<std::string>();
}

namespace {

// Excel-4 arrays have 16-bit row and column counts.
constexpr size_t max_array_side = 65535;

// The source-location text of the worksheet function running on this thread.
thread_local const char* running_function = nullptr;

// Meant for values already known not to be finite: any positive number would come out as "inf".
std::string non_finite_name(double value) {
    return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
}

// A cell shows no NaN or infinity: whatever path made one fails here, naming it.
[[noreturn]] void fail_not_finite(const std::string& what) {
    const std::string function = running_function != nullptr
                                     ? detail::function_name_of(running_function)
                                     : std::string("worksheet function");
    throw_runtime_error("xlExports.hpp", "403", function + ": result is not finite (" + what + ")");
}

}  // namespace

MatrixHandle matrix_from_oper(DataRange range) {
    const xlOper4* oper = range.oper;
    if (oper == nullptr || oper->xltype == xltypeMissing) return make_matrix(0, 0);
    if (is_array(*oper)) {
        const size_t rows = oper->val.array.rows, cols = oper->val.array.columns;
        const auto* cells = static_cast<const xlOper4*>(oper->val.array.lparray);
        MatrixHandle m = make_matrix(rows, cols);
        // Source and target strides differ: worksheet cells are packed cols to a row, while matrix
        // rows lie tda elements apart.
        for (size_t i = 0; i < rows; ++i)
            for (size_t j = 0; j < cols; ++j)
                m.matrix->data[i * m.matrix->tda + j] = cell_number(cells[i * cols + j]);
        return m;
    }
    return scalar_matrix(cell_number(*oper));
}

MatrixHandle table_from_oper(DataRange range, const char* table) {
    try {
        // The plain conversion runs first, and the search for the offending cell is made only
        // after it has failed.
        return matrix_from_oper(range);
    } catch (const boost::bad_lexical_cast& error) {
        // The pointer cannot be null here, because matrix_from_oper returns an empty matrix for a
        // null range before converting anything.
        const xlOper4& oper = *range.oper;
        if (!is_array(oper))
            throw_runtime_error("xlExports.hpp", "96", error.what(),
                                std::string(table) + " needs a range of numbers, not the text \"" +
                                    cell_text(oper) + "\"");
        // the first cell whose text does not read as a number
        const size_t cols = oper.val.array.columns, cells = oper.val.array.rows * cols;
        const auto* cell = static_cast<const xlOper4*>(oper.val.array.lparray);
        size_t k = 0;
        // Stops one short of the end: if no earlier cell fails, the last one must be the culprit,
        // and k remains a valid index.
        for (; k + 1 < cells; ++k) {
            try {
                cell_number(cell[k]);
            } catch (const boost::bad_lexical_cast&) {
                break;
            }
        }
        // Turns a zero-based index into a worksheet position. With 3 columns, k = 7 gives row 7 /
        // 3 + 1 = 3 and column 7 % 3 + 1 = 2.
        const auto place = [](size_t i) { return num_to_string(static_cast<int>(i + 1)); };
        throw_runtime_error("xlExports.hpp", "96", error.what(),
                            std::string(table) + " needs numbers: row " + place(k / cols) + ", column " +
                                place(k % cols) + " holds the text \"" + cell_text(cell[k]) + "\"");
    }
}

std::string text_argument(const char* text) { return text ? std::string(text) : std::string(); }

void result_text(const std::string& text) { kit::tls_result(text); }

void result_number(double value) {
    // Fails before the slot is touched, so the error text is the only thing written.
    if (!std::isfinite(value)) fail_not_finite(non_finite_name(value));
    xlOper4& slot = kit::tls_result_slot;
    slot.xltype = xltypeErr;
    slot.val.err = xlerrValue;
    slot.reset();
    slot.val.num = value;
    // The type is set last, so the slot is not marked as a number until it holds the value.
    slot.xltype = xltypeNum;
}

void result_matrix(const MatrixHandle& matrix) {
    const Matrix& m = *matrix.matrix;
    if (m.size1 > max_array_side || m.size2 > max_array_side)
        throw_runtime_error("xlExports.hpp", "402", "matrix too large for a worksheet array",
                            num_to_string(static_cast<int>(std::min<size_t>(m.size1, 2147483647))),
                            num_to_string(static_cast<int>(std::min<size_t>(m.size2, 2147483647))));
    // an array without cells (no grids yet) goes to Excel as 0 x 0, whatever its other side
    const bool empty = m.size1 == 0 || m.size2 == 0;
    // A full pass over the values before the slot is changed, so a bad number cannot leave a
    // half-filled array. Going row by row makes the reported cell the first in reading order.
    for (size_t i = 0; !empty && i < m.size1; ++i)
        for (size_t j = 0; j < m.size2; ++j) {
            const double x = m.data[i * m.tda + j];
            if (!std::isfinite(x))
                fail_not_finite(non_finite_name(x) + " at row " + num_to_string(static_cast<int>(i + 1)) +
                                ", column " + num_to_string(static_cast<int>(j + 1)));
        }
    xlOper4& slot = kit::tls_result_slot;
    slot.xltype = xltypeErr;
    slot.val.err = xlerrValue;
    slot.makeMulti(empty ? 0 : static_cast<int>(m.size1), empty ? 0 : static_cast<int>(m.size2), nullptr);
    auto* cells = static_cast<xlOper4*>(slot.val.array.lparray);
    for (size_t i = 0; !empty && i < m.size1; ++i)
        for (size_t j = 0; j < m.size2; ++j) {
            // The result array is packed, size2 cells to a row, so only the source index uses tda.
            xlOper4& cell = cells[i * m.size2 + j];
            cell.reset();
            cell.val.num = m.data[i * m.tda + j];
            cell.xltype = xltypeNum;
        }
}

namespace detail {

std::string function_name_of(const char* signature) {
    const std::string_view text(signature);
    const size_t open = text.find('(');
    const size_t end = open == std::string_view::npos ? text.size() : open;
    // Walks back from the first parenthesis, or from the end if there is none, over letters,
    // digits and underscores. For "void Ostrel::f(int)" it stops at the colon and returns "f".
    size_t begin = end;
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '_'))
        --begin;
    return std::string(text.substr(begin, end - begin));
}

// Stores only the pointer, so the text must outlive the call; source-location names have static
// storage. Returning the previous pointer lets nested calls restore the outer function's name.
const char* enter_worksheet_function(const char* signature) noexcept {
    const char* outer = running_function;
    running_function = signature;
    return outer;
}

void install_gsl_error_handler() { gsl_set_error_handler(&gsl_error_handler); }

// Runs in the inner handler layer. Fetching the trace or joining the strings may itself throw, and
// the outer layer of worksheet_call then writes a simpler result.
void handle_std_exception(const std::exception& error) {
    const std::string trace = kit::stack_trace();
    std::string text = error.what();
    text += "\n";
    text += trace;
    kit::tls_result(text);
}

void handle_unknown_exception() { kit::tls_result(std::string("unknown error ...")); }

void handle_kit_exception_in_handler() { kit::tls_result(); }

void handle_std_exception_in_handler(const std::exception& error) { kit::tls_result(error.what()); }

void handle_excel_error_in_handler(const kit::xlError& error) { kit::tls_result(error); }

// The slot belongs to the thread, so the address stays the same from call to call and the next
// result on that thread overwrites the contents.
xlOper4* result_slot() { return &kit::tls_result_slot; }

}  // namespace detail

}  // namespace Ostrel
