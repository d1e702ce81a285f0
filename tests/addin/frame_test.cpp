// The frame's result writers, linked into this test as into the add-in: numbers and arrays
// reach the slot unchanged when finite, and as an error text naming the function when not.
#include <Ostrel/xlExports.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace Ostrel;

namespace {

// Two worksheet functions of this test, around results that it makes.
xlOper4* X_Probe_Number(double value) {
    // The failure texts tested below start with the name of this wrapper, so renaming it changes
    // every expected message.
    return worksheet_call([&] { result_number(value); });
}

xlOper4* X_Probe_Matrix(const MatrixHandle& matrix) {
    return worksheet_call([&] { result_matrix(matrix); });
}

// The message line of a failure text (the trace follows the line break).
std::string message_of(const xlOper4* slot) {
    // A failure text arrives as a string that the DLL owns. For any other type the placeholder
    // comes back, which equals no expected message, so the comparison fails instead of reading the
    // wrong union member.
    if (slot->xltype != (xltypeStr | xlbitDLLFree)) return "<not a text>";
    // The first character holds the length and the text starts at index 1. Without the cast, a
    // length above 127 could turn negative where char is signed.
    const std::string text(slot->val.str + 1, static_cast<unsigned char>(slot->val.str[0]));
    return text.substr(0, text.find('\n'));
}

// The numbers are given row by row and must hold at least rows * cols entries: in a 3 x 2 matrix
// numbers[3] lands in m(1, 1).
MatrixHandle matrix_of(size_t rows, size_t cols, const std::vector<double>& numbers) {
    MatrixHandle m = make_matrix(rows, cols);
    for (size_t i = 0; i < rows; ++i)
        for (size_t j = 0; j < cols; ++j) m(i, j) = numbers[i * cols + j];
    return m;
}

// Excel hands every DLL-owned result back through xlAutoFree, which is the reset.
class Frame : public ::testing::Test {
protected:
    void TearDown() override { skorra::v0_1_0::tls_result_slot.reset(); }
};

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

}  // namespace

TEST_F(Frame, FiniteNumbersReachTheSlotBitForBit) {
    for (double x : {0.0, -0.0, -2.5, 1e308, std::numeric_limits<double>::denorm_min()}) {
        const xlOper4* slot = X_Probe_Number(x);
        ASSERT_EQ(slot->xltype, xltypeNum);
        // The bytes are compared because == takes -0.0 and 0.0 for equal and would miss a lost
        // sign.
        EXPECT_EQ(std::memcmp(&slot->val.num, &x, sizeof x), 0) << x;
    }
}

TEST_F(Frame, NumbersThatAreNotFiniteBecomeErrorTexts) {
    // Infinity keeps its sign in the text, while both NaNs read "nan". The texts end in a position
    // inside xlExports.hpp, so moving the check there means updating them.
    const struct {
        double value;
        const char* message;
    } cases[] = {
        {not_a_number, "X_Probe_Number: result is not finite (nan), xlExports.hpp:403"},
        {-not_a_number, "X_Probe_Number: result is not finite (nan), xlExports.hpp:403"},
        {infinity, "X_Probe_Number: result is not finite (inf), xlExports.hpp:403"},
        {-infinity, "X_Probe_Number: result is not finite (-inf), xlExports.hpp:403"},
    };
    for (const auto& c : cases) {
        const xlOper4* slot = X_Probe_Number(c.value);
        EXPECT_EQ(message_of(slot), c.message);
        skorra::v0_1_0::tls_result_slot.reset();
    }
}

TEST_F(Frame, FiniteArraysReachTheSlotCellForCell) {
    const std::vector<double> numbers = {1.5, -0.0, 3e-300, -7.25, 1e300, 0.1};
    const xlOper4* slot = X_Probe_Matrix(matrix_of(3, 2, numbers));
    ASSERT_EQ(slot->xltype, xltypeMulti | xlbitDLLFree);
    ASSERT_EQ(slot->val.array.rows, 3);
    ASSERT_EQ(slot->val.array.columns, 2);
    const auto* cells = static_cast<const xlOper4*>(slot->val.array.lparray);
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(cells[i].xltype, xltypeNum);
        EXPECT_EQ(std::memcmp(&cells[i].val.num, &numbers[i], sizeof(double)), 0) << i;
    }
    // From here on slot and cells point to released results, so everything about the first array
    // is checked above.
    skorra::v0_1_0::tls_result_slot.reset();

    // A matrix without cells is a valid result: it gives an array of 0 x 0, not an error text.
    slot = X_Probe_Matrix(make_matrix(0, 0));
    ASSERT_EQ(slot->xltype, xltypeMulti | xlbitDLLFree);
    EXPECT_EQ(slot->val.array.rows, 0);
    EXPECT_EQ(slot->val.array.columns, 0);
}

TEST_F(Frame, ArraysWithANumberThatIsNotFiniteNameTheFirstCell) {
    // Rows and columns in the text count from 1: the third number of a 3 x 2 matrix is at row 2,
    // column 1. In the 2 x 3 case a scan by columns would meet the NaN at row 2, column 1 before
    // the -inf at row 1, column 3.
    const struct {
        MatrixHandle matrix;
        const char* message;
    } cases[] = {
        {matrix_of(3, 2, {1, 2, not_a_number, 4, 5, 6}),
         "X_Probe_Matrix: result is not finite (nan at row 2, column 1), xlExports.hpp:403"},
        // the first in row-major order
        {matrix_of(2, 3, {1, 2, -infinity, not_a_number, 5, infinity}),
         "X_Probe_Matrix: result is not finite (-inf at row 1, column 3), xlExports.hpp:403"},
        {scalar_matrix(infinity), "X_Probe_Matrix: result is not finite (inf at row 1, column 1), xlExports.hpp:403"},
    };
    for (const auto& c : cases) {
        const xlOper4* slot = X_Probe_Matrix(c.matrix);
        EXPECT_EQ(message_of(slot), c.message);
        skorra::v0_1_0::tls_result_slot.reset();
    }
}
