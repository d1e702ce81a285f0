/*
 * Checks who owns the memory behind an operand through copy, move, assignment, reset and array
 * building. The type word decides: with xlbitDLLFree alone a text or array belongs to the operand
 * and reset() frees it, with xlbitXLFree alone reset() raises, and with no free bit the memory is
 * left alone. setString(), makeMulti() and assignment all go through reset(), so they share its
 * refusal. Many tests cast a plain XLOPER to xlOper4& to call these methods without a destructor
 * running afterwards.
 */
#include "fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace skorra_test;

namespace {

// Differs from the array message only in the line number, so a test can tell which branch of
// reset() raised.
const std::string reset_string_error =
    operand_message(271, "reset", "Cannot reset memory allocated by Excel!");
const std::string reset_array_error =
    operand_message(276, "reset", "Cannot reset memory allocated by Excel!");

void expect_default(const XLOPER& oper) {
    EXPECT_EQ(oper.xltype, xltypeMissing);
    EXPECT_EQ(oper.val.str, nullptr);
}

// Returns the exception's text, so one comparison checks both that the action raised and what it
// said.
std::string raised(const std::function<void()>& action) {
    try {
        action();
    } catch (const xlException& e) {
        return e.what();
    }
    return "nothing raised";
}

}  // namespace

TEST(Operand, DefaultStateIsMissingWithNullPointer) {
    xlOper4 oper;
    expect_default(oper);
}

TEST(Operand, ResetOfValueOperandsOnlySetsTheDefaultState) {
    for (xlOper4 oper : {number(1.5), integer(-3), boolean(1), error(xlerrNA), typed(xltypeMissing),
                         typed(xltypeNil), typed(xltypeNum | xlbitDLLFree)}) {
        oper.reset();
        expect_default(oper);
    }
}

TEST(Operand, ResetLeavesExcelsOwnTextAndArrayAlone) {
    ExcelText excel("owned by Excel");
    XLOPER raw = excel.oper();
    // Without a free bit, reset() forgets the pointer but must not free it; here it leads into a
    // vector, and in the array case below to the stack.
    static_cast<xlOper4&>(raw).reset();
    expect_default(raw);

    xlOper4 cells[2];
    XLOPER array{};
    array.xltype = xltypeMulti;
    array.val.array = {cells, 1, 2};
    static_cast<xlOper4&>(array).reset();
    expect_default(array);
}

TEST(Operand, ResetRaisesForMemoryMarkedAsExcelsAndChangesNothing) {
    ExcelText excel("abc", xlbitXLFree);
    XLOPER raw = excel.oper();
    EXPECT_EQ(raised([&] { static_cast<xlOper4&>(raw).reset(); }), reset_string_error);
    // The refusal comes before any change, so the operand still shows its old type word.
    EXPECT_EQ(raw.xltype, xltypeStr | xlbitXLFree);

    // Every operation that starts with reset raises the same way before it changes anything.
    EXPECT_EQ(raised([&] { static_cast<xlOper4&>(raw).setString("x"); }), reset_string_error);
    EXPECT_EQ(raised([&] { static_cast<xlOper4&>(raw).makeMulti(1, 1); }), reset_string_error);
    // Assigning a number or a text makes no difference: the target has to be reset first, and that
    // is what fails.
    EXPECT_EQ(raised([&] { static_cast<xlOper4&>(raw) = number(1); }), reset_string_error);
    EXPECT_EQ(raised([&] { static_cast<xlOper4&>(raw) = text("y"); }), reset_string_error);
    EXPECT_EQ(raw.xltype, xltypeStr | xlbitXLFree);
    // The same pointer shows that none of the four failed calls replaced the text.
    EXPECT_EQ(raw.val.str, excel.oper().val.str);

    xlOper4 cells[1];
    XLOPER array{};
    array.xltype = xltypeMulti | xlbitXLFree;
    array.val.array = {cells, 1, 1};
    EXPECT_EQ(raised([&] { static_cast<xlOper4&>(array).reset(); }), reset_array_error);
    EXPECT_EQ(array.xltype, xltypeMulti | xlbitXLFree);
    EXPECT_EQ(array.val.array.lparray, cells);
}

TEST(Operand, DestroyingAnOperandMarkedAsExcelsFreesNothingAndDoesNotThrow) {
    ExcelText excel("abc", xlbitXLFree | xlbitDLLFree);
    {
        // The copy dies at the end of this block. A destructor that looked at xlbitDLLFree alone
        // would free Excel's text there, and one that let an error out would end the program.
        xlOper4 copy = excel.oper();  // both free bits: copied as it stands
        EXPECT_EQ(copy.val.str, excel.oper().val.str);
    }
    EXPECT_EQ(counted_text(excel.oper()), "abc");
}

TEST(Operand, SetStringMakesCountedTexts) {
    xlOper4 empty = text("");
    // An empty text still owns a block, holding at least its zero length byte.
    EXPECT_EQ(empty.xltype, xltypeStr | xlbitDLLFree);
    EXPECT_EQ(empty.val.str[0], 0);

    const std::string long_text(300, 'q');
    xlOper4 oper;
    oper.setString(long_text.c_str());
    // The length byte cannot count past 255, so readers that rely on it see only the first 255
    // characters.
    EXPECT_EQ(static_cast<unsigned char>(oper.val.str[0]), 255);
    EXPECT_EQ(std::string(oper.val.str + 1, 300), long_text);  // all 300 stored

    // A bounded copy: an embedded NUL ends the characters, the length byte keeps the size.
    oper.setString(std::string("ab\0cd", 5));
    // The length byte says 5 although only "ab" was copied; the three places after it are filled
    // with zeros, so no stray bytes show.
    EXPECT_EQ(oper.val.str[0], 5);
    EXPECT_EQ(std::string(oper.val.str + 1, 5), std::string("ab\0\0\0", 5));
}

TEST(Operand, CopyingATextGivesADllOwnedCopyWhoeverOwnedTheSource) {
    // No free bit, Excel's bit and the DLL's bit: the copy looks the same in all three cases and
    // the source keeps its own bits.
    for (std::uint16_t bits : {std::uint16_t(0), xlbitXLFree, xlbitDLLFree}) {
        ExcelText excel("some text", bits);
        xlOper4 copy = excel.oper();
        EXPECT_EQ(copy.xltype, xltypeStr | xlbitDLLFree);
        EXPECT_NE(copy.val.str, excel.oper().val.str);
        EXPECT_EQ(counted_text(copy), "some text");
        EXPECT_EQ(excel.oper().xltype, xltypeStr | bits);
    }
    // A source longer than 255 characters shows, and so copies, its first 255.
    xlOper4 copy = text(std::string(300, 'z'));
    // The length is taken from the source's length byte, so the copy holds 255 characters although
    // the first operand stores 300.
    xlOper4 second = copy;
    EXPECT_EQ(counted_text(second), std::string(255, 'z'));
}

TEST(Operand, CopyingAnArrayCopiesEveryCellDeeplyInRowMajorPlaces) {
    xlOper4 source;
    source.makeMulti(2, 3);
    // The array field points to the base type, but the cells are full xlOper4 objects, so the cast
    // gives access to their assignment.
    auto* cells = static_cast<xlOper4*>(source.val.array.lparray);
    for (int i = 0; i < 6; ++i)
        cells[i] = i % 2 == 0 ? text("cell " + std::to_string(i)) : number(i);

    xlOper4 copy = source;
    // Fatal checks, because the view and the cell comparisons below make no sense without a
    // separate array.
    ASSERT_EQ(copy.xltype, xltypeMulti | xlbitDLLFree);
    ASSERT_NE(copy.val.array.lparray, source.val.array.lparray);
    const ConstCellMatrixRef view = copy.get<ConstCellMatrixRef>();
    ASSERT_EQ(view.rows(), 2);
    ASSERT_EQ(view.columns(), 3);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            // The flat position counts along rows: (1, 1) is 1 * 3 + 1 = 4, an even place and
            // therefore a text.
            const int i = r * 3 + c;
            const xlOper4& cell = view(r, c);
            if (i % 2 == 0) {
                EXPECT_EQ(cell.xltype, xltypeStr | xlbitDLLFree);
                // Shared blocks would be freed twice, once with each array.
                EXPECT_NE(cell.val.str, cells[i].val.str);
                EXPECT_EQ(counted_text(cell), "cell " + std::to_string(i));
            } else {
                EXPECT_EQ(cell.xltype, xltypeNum);
                EXPECT_EQ(cell.val.num, i);
            }
        }

    // Nested arrays are copied too, and Excel's texts inside become the copy's own.
    ExcelText excel("excel's", xlbitXLFree);
    xlOper4 outer;
    outer.makeMulti(1, 2);
    auto* outer_cells = static_cast<xlOper4*>(outer.val.array.lparray);
    outer_cells[0] = source;
    // The base class assignment leaves the text marked as Excel's; a normal assignment would
    // already have copied it, and the copy of the outer array would have nothing to convert.
    static_cast<XLOPER&>(outer_cells[1]) = excel.oper();
    xlOper4 outer_copy = outer;
    // The inner view points into outer_copy's cells, so outer_copy has to stay alive and unchanged
    // while it is used.
    const ConstCellMatrixRef inner = outer_copy.get<ConstCellMatrixRef>()(0, 0).get<ConstCellMatrixRef>();
    EXPECT_EQ(counted_text(inner(1, 1)), "cell 4");
    EXPECT_EQ(inner(1, 2).val.num, 5.0);
    EXPECT_EQ(outer_copy.get<ConstCellMatrixRef>()(0, 1).xltype, xltypeStr | xlbitDLLFree);
    EXPECT_EQ(counted_text(outer_copy.get<ConstCellMatrixRef>()(0, 1)), "excel's");
    // Releasing `outer` frees its own block and leaves the Excel text inside it alone.
}

TEST(Operand, CopyingOtherOperandsCopiesValueAndTypeWordAsTheyStand) {
    for (const xlOper4& source : {number(-0.25), integer(7), boolean(1), error(xlerrDiv0),
                                  typed(xltypeNil), typed(xltypeMissing), typed(xltypeNum | xlbitXLFree)}) {
        xlOper4 copy = source;
        EXPECT_EQ(copy.xltype, source.xltype);
        // Compares the whole value union, so bytes the type does not use have to match as well.
        EXPECT_EQ(std::memcmp(&copy.val, &source.val, sizeof copy.val), 0);
    }
    // Both free bits: neither a text nor an array, so the pointer is shared as it stands.
    xlOper4 cells[1];
    XLOPER array{};
    array.xltype = xltypeMulti | xlbitXLFree | xlbitDLLFree;
    array.val.array = {cells, 1, 1};
    xlOper4 copy = static_cast<const xlOper4&>(array);
    EXPECT_EQ(copy.xltype, array.xltype);
    // Sharing the pointer does no harm because neither operand counts as its owner.
    EXPECT_EQ(copy.val.array.lparray, cells);
}

TEST(Operand, CopyOfAnOwnedBlockThatIsNotATextDoesNotShareOwnership) {
    // xltypeBigData with xlbitDLLFree: reset frees the block behind it, so a verbatim copy
    // would free it a second time.
    xlOper4 source;
    source.xltype = xltypeBigData | xlbitDLLFree;
    source.val.str = static_cast<char*>(std::malloc(8));
    {
        xlOper4 copy = source;
        EXPECT_EQ(copy.val.str, source.val.str);
        // The copy drops xlbitDLLFree, so its destructor leaves the block alone and the source
        // stays the sole owner.
        EXPECT_EQ(copy.xltype, xltypeBigData);
    }
    // Runs after the copy is gone, so this is the single release of the block.
    source.reset();
    expect_default(source);
}

TEST(Operand, SelfAssignmentAndAssignmentFromInsideChangeNothingAmiss) {
    xlOper4 oper = text("keep");
    const char* block = oper.val.str;
    // Resetting before noticing that source and target are the same would free the text about to
    // be copied. The unchanged pointer shows that no new block was made.
    oper = oper;
    EXPECT_EQ(oper.val.str, block);
    EXPECT_EQ(counted_text(oper), "keep");

    xlOper4 array;
    array.makeMulti(1, 2, nullptr);
    static_cast<xlOper4*>(array.val.array.lparray)[1] = text("inner");
    // The right-hand side lives in the cell block this assignment releases, so its text has to be
    // secured before the reset.
    array = array.get<ConstCellMatrixRef>()(0, 1);
    EXPECT_EQ(array.xltype, xltypeStr | xlbitDLLFree);
    EXPECT_EQ(counted_text(array), "inner");

    // The fill also needs to be copied first, since the reset at the start would otherwise empty
    // it. All four cells then hold "inner".
    array.makeMulti(2, 2, &array);  // the fill is the operand itself
    EXPECT_EQ(counted_text(array.get<ConstCellMatrixRef>()(1, 1)), "inner");
}

// An array collapsed onto one of its own cells: the reset frees the cell block, so the
// cell's value must be taken first (the sanitizer run catches a read of the freed block).
TEST(Operand, AssigningAnArrayOneOfItsOwnCellsKeepsTheCellsValue) {
    const auto cell = [](xlOper4& array, int i) -> xlOper4& {
        return static_cast<xlOper4*>(array.val.array.lparray)[i];
    };
    // These values own no memory, so nothing but the freed cell block could be read by mistake;
    // texts and arrays are covered further down.
    const xlOper4 plain[] = {number(0.25), integer(-7), boolean(1), error(xlerrDiv0),
                             typed(xltypeNil)};
    for (const xlOper4& value : plain) {
        xlOper4 array;
        array.makeMulti(1, 1);
        cell(array, 0) = value;
        array = cell(array, 0);
        EXPECT_EQ(array.xltype, value.xltype);
        EXPECT_EQ(std::memcmp(&array.val, &value.val, sizeof value.val), 0) << value.xltype;
    }

    // moved out of its own array: a text keeps its block, a nested array its cells
    xlOper4 array;
    array.makeMulti(1, 2);
    cell(array, 0) = text("moved");
    const char* block = cell(array, 0).val.str;
    // The same block afterwards shows a true move: the text leaves its cell before the cells are
    // freed, without a new allocation.
    array = std::move(cell(array, 0));
    EXPECT_EQ(array.xltype, xltypeStr | xlbitDLLFree);
    EXPECT_EQ(array.val.str, block);
    EXPECT_EQ(counted_text(array), "moved");

    array.makeMulti(1, 1);
    cell(array, 0).makeMulti(2, 1);
    cell(cell(array, 0), 1) = number(4);
    // The outer block goes away while the nested 2 by 1 array survives, because its pointer was
    // taken out of the cell first.
    array = std::move(cell(array, 0));
    ASSERT_EQ(array.xltype, xltypeMulti | xlbitDLLFree);
    EXPECT_EQ(array.get<ConstCellMatrixRef>().rows(), 2);
    EXPECT_EQ(array.get<ConstCellMatrixRef>()(1, 0).val.num, 4.0);

    // a target that cannot be reset raises and leaves the source as it was
    const ExcelText excel("Excel's", xlbitXLFree);
    XLOPER target = excel.oper();
    xlOper4 source = text("kept");
    // A move must not empty its source before the target's reset has succeeded, or a refusal would
    // lose the value.
    EXPECT_EQ(raised([&] { static_cast<xlOper4&>(target) = std::move(source); }),
              reset_string_error);
    EXPECT_EQ(source.xltype, xltypeStr | xlbitDLLFree);
    EXPECT_EQ(counted_text(source), "kept");
    EXPECT_EQ(target.val.str, excel.oper().val.str);
}

TEST(Operand, MoveTakesOverAndLeavesTheDefaultState) {
    xlOper4 source = text("moved");
    const char* block = source.val.str;
    xlOper4 target(std::move(source));
    // Reading the source after the move is deliberate: the default state is guaranteed and keeps
    // its destructor from freeing the block again.
    expect_default(source);
    EXPECT_EQ(target.val.str, block);

    xlOper4 other = number(3);
    other = std::move(target);
    expect_default(target);
    EXPECT_EQ(other.val.str, block);
    EXPECT_EQ(other.xltype, xltypeStr | xlbitDLLFree);
}

TEST(Operand, MakeMultiShapesAndFills) {
    xlOper4 oper;
    // An array without cells is still a DLL-owned array, not a missing value.
    ConstCellMatrixRef empty = oper.makeMulti(0, 0);
    EXPECT_EQ(oper.xltype, xltypeMulti | xlbitDLLFree);
    EXPECT_EQ(empty.rows(), 0);
    EXPECT_EQ(empty.columns(), 0);

    ConstCellMatrixRef blank = oper.makeMulti(3, 2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c)
            expect_default(blank(r, c));

    const xlOper4 fill = text("fill");
    ConstCellMatrixRef filled = oper.makeMulti(2, 2, &fill);
    // Each cell gets its own copy of the fill, because each cell is released separately.
    EXPECT_NE(filled(0, 0).val.str, filled(1, 1).val.str);
    EXPECT_NE(filled(0, 0).val.str, fill.val.str);
    EXPECT_EQ(counted_text(filled(1, 0)), "fill");

    // Both dimensions are stored in 16 bits, so 65535 is the largest count; 65536 would wrap to 0.
    // This call also releases the previous cells, so the view `filled` must not be used from here
    // on.
    const ConstCellMatrixRef wide = oper.makeMulti(1, 65535);
    EXPECT_EQ(wide.columns(), 65535);
    EXPECT_THROW(oper.makeMulti(65536, 1), xlException);
    EXPECT_THROW(oper.makeMulti(-1, 1), xlException);
    // The size is checked before the reset, so a refused call leaves the old array in place.
    EXPECT_EQ(oper.get<ConstCellMatrixRef>().columns(), 65535);  // unchanged by the failures
}

TEST(Operand, ArrayCellsIndexRowByRowFromTheColumnCount) {
    xlOper4 oper;
    oper.makeMulti(3, 4);
    auto* cells = static_cast<xlOper4*>(oper.val.array.lparray);
    for (int i = 0; i < 12; ++i)
        cells[i] = number(i);
    const ConstCellMatrixRef view = oper.get<ConstCellMatrixRef>();
    // With four columns, (2, 1) is 2 * 4 + 1 = 9 and (1, 3) is 1 * 4 + 3 = 7. Multiplying by the
    // row count instead would give 7 and 6, which is why the shape is not square.
    EXPECT_EQ(view(2, 1).val.num, 9.0);
    EXPECT_EQ(view(1, 3).val.num, 7.0);
}
