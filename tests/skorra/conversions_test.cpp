/*
 * Checks how the kit converts an Excel operand to int, double, string and bool, views it as a cell
 * matrix, and names type words and error codes. Each conversion result or failure is first turned
 * into one line of text, so a single table can hold values and exceptions side by side. Operands
 * come from the fixture's makers, or from excel_text() when the text memory must not belong to the
 * operand. Failures are compared with the full exception text, including the number and function
 * name in it, so a change to the operand source can alter the expected strings here.
 */
#include "fixture.hpp"

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

using namespace skorra_test;

namespace {

// An outcome as text: the value, "!" and the kit's message, or "bad_lexical_cast".
template <class T>
std::string outcome(const xlOper4& oper) {
    try {
        const T value = oper.template castValue<T>();
        // The quotes keep a converted string apart from the other outcomes and make an empty
        // result or a leading space visible, as in '' and ' 7'. The branches must be if constexpr,
        // because std::to_string has no overload for a std::string and the last branch would not
        // compile for it.
        if constexpr (std::is_same_v<T, std::string>)
            return "'" + value + "'";
        else if constexpr (std::is_same_v<T, bool>)
            return value ? "true" : "false";
        else if constexpr (std::is_same_v<T, double>) {
            // the sign of a NaN, which not every C runtime's printf shows
            if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
            char text[40];
            // 17 significant digits tell any two different doubles apart, so 2.9 shows as
            // 2.8999999999999999 and a conversion that is off by one bit fails. The longest such
            // text has 24 characters, which fits the buffer.
            std::snprintf(text, sizeof text, "%.17g", value);
            return text;
        } else
            return std::to_string(value);
    } catch (const xlException& e) {
        // The mark keeps a raised message from passing for a converted value. The kit's text is
        // kept whole, with its closing newline.
        return "!" + std::string(e.what());
    } catch (const boost::bad_lexical_cast&) {
        return "bad_lexical_cast";
    }
}

// The text an xlException from the conversions carries, marked as the outcome() of a failure.
std::string failure(int line, const std::string& message) {
    // For 511 and "Unsupported conversion from xltypeErr" this gives "!xlOperand(511)
    // [skorra::v0_1_0::xlOper4::castValue]: Unsupported conversion from xltypeErr" and a newline.
    std::string marked = "!";
    marked += operand_message(line, "castValue", message);
    return marked;
}
// Expected for both int and double, which fail with the same text; string and bool have their own
// wording and number below.
std::string unsupported(const std::string& type) {
    return failure(511, "Unsupported conversion from " + type);
}
std::string no_string(const std::string& type) {
    return failure(524, "Cannot cast to string from " + type);
}
std::string no_bool(const std::string& type) {
    return failure(537, "Cannot cast to bool from " + type);
}

struct Case {
    std::string label;
    // Builds the operand when its case runs, inside that case's trace.
    std::function<xlOper4()> make;
    // Expected texts, spelled exactly as outcome() returns them for each target type.
    std::string to_int, to_double, to_string, to_bool;
};

// Negating it flips only the sign bit, which is what tells "nan" from "-nan" in outcome().
const double a_nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A verbatim copy of a text in memory that stays Excel's for the whole run.
xlOper4 excel_text(const std::string& value, std::uint16_t bits) {
    // The returned operand points into the stored text, so the static list has to keep that text
    // alive after the function returns.
    static std::vector<std::unique_ptr<ExcelText>> texts;
    texts.push_back(std::make_unique<ExcelText>(value, bits));
    xlOper4 oper;
    // Assigning through the base class copies the raw fields, pointer and type word included, and
    // bypasses any assignment xlOper4 defines itself. The free bits therefore arrive exactly as
    // passed in.
    static_cast<XLOPER&>(oper) = texts.back()->oper();
    return oper;
}

}  // namespace

TEST(Conversions, EveryOperandClassToEveryTarget) {
    // Expected as int for NaN, the infinities and numbers beyond the int range, such as 3e9 and
    // also -3e9.
    const std::string int_min = "-2147483648";
    // Numbers truncate toward zero for int, so 2147483647.9 still fits, while bool tests the
    // number itself: 0.1 gives 0 but true. Text must parse as a whole, so "12.0" is a double but
    // no int, and its bool only asks whether it is empty, which makes "FALSE" and "0" true. Text
    // converts with no free bit or with one, but not with both; a number or boolean with a free
    // bit is refused. An error converts to string only.
    const std::vector<Case> cases = {
        {"number 2.9", [] { return number(2.9); }, "2", "2.8999999999999999", "'2.8999999999999999'", "true"},
        {"number -2.9", [] { return number(-2.9); }, "-2", "-2.8999999999999999", "'-2.8999999999999999'", "true"},
        {"number 3e9", [] { return number(3e9); }, int_min, "3000000000", "'3000000000'", "true"},
        {"number -3e9", [] { return number(-3e9); }, int_min, "-3000000000", "'-3000000000'", "true"},
        {"number -2147483648.5", [] { return number(-2147483648.5); }, int_min, "-2147483648.5",
         "'-2147483648.5'", "true"},
        {"number 2147483647.9", [] { return number(2147483647.9); }, "2147483647",
         "2147483647.9000001", "'2147483647.9000001'", "true"},
        {"number NaN", [] { return number(a_nan); }, int_min, "nan", "'nan'", "true"},
        {"number -NaN", [] { return number(-a_nan); }, int_min, "-nan", "'-nan'", "true"},
        {"number inf", [] { return number(inf); }, int_min, "inf", "'inf'", "true"},
        {"number -inf", [] { return number(-inf); }, int_min, "-inf", "'-inf'", "true"},
        {"number 0.1", [] { return number(0.1); }, "0", "0.10000000000000001", "'0.10000000000000001'", "true"},
        {"number 2", [] { return number(2); }, "2", "2", "'2'", "true"},
        {"number 1e300", [] { return number(1e300); }, int_min, "1.0000000000000001e+300",
         "'1.0000000000000001e+300'", "true"},
        {"number 0", [] { return number(0); }, "0", "0", "'0'", "false"},
        {"number -0", [] { return number(-0.0); }, "0", "-0", "'-0'", "false"},
        {"integer -5", [] { return integer(-5); }, "-5", "-5", "'-5'", "true"},
        {"integer 0", [] { return integer(0); }, "0", "0", "'0'", "false"},
        {"integer -32768", [] { return integer(-32768); }, "-32768", "-32768", "'-32768'", "true"},
        {"TRUE", [] { return boolean(1); }, "1", "1", "'1'", "true"},
        {"FALSE", [] { return boolean(0); }, "0", "0", "'0'", "false"},
        {"boolean 2", [] { return boolean(2); }, "1", "1", "'1'", "true"},
        {"text +12", [] { return text("+12"); }, "12", "12", "'+12'", "true"},
        {"text -2147483648", [] { return text("-2147483648"); }, int_min, "-2147483648", "'-2147483648'", "true"},
        {"text 2147483648", [] { return text("2147483648"); }, "bad_lexical_cast", "2147483648", "'2147483648'",
         "true"},
        {"text 12.0", [] { return text("12.0"); }, "bad_lexical_cast", "12", "'12.0'", "true"},
        {"text 1e3", [] { return text("1e3"); }, "bad_lexical_cast", "1000", "'1e3'", "true"},
        {"text 0.25", [] { return text("0.25"); }, "bad_lexical_cast", "0.25", "'0.25'", "true"},
        {"empty text", [] { return text(""); }, "bad_lexical_cast", "bad_lexical_cast", "''", "false"},
        {"text FALSE", [] { return text("FALSE"); }, "bad_lexical_cast", "bad_lexical_cast", "'FALSE'", "true"},
        {"text 0", [] { return text("0"); }, "0", "0", "'0'", "true"},
        {"text one", [] { return text("one"); }, "bad_lexical_cast", "bad_lexical_cast", "'one'", "true"},
        {"text  7", [] { return text(" 7"); }, "bad_lexical_cast", "bad_lexical_cast", "' 7'", "true"},
        {"Excel's text 7", [] { return excel_text("7", 0); }, "7", "7", "'7'", "true"},
        {"XLFree text 7", [] { return excel_text("7", xlbitXLFree); }, "7", "7", "'7'", "true"},
        {"text with both free bits", [] { return excel_text("7", xlbitXLFree | xlbitDLLFree); },
         unsupported("xltypeStr|xlbitXLFree|xlbitDLLFree"), unsupported("xltypeStr|xlbitXLFree|xlbitDLLFree"),
         no_string("xltypeStr|xlbitXLFree|xlbitDLLFree"), no_bool("xltypeStr|xlbitXLFree|xlbitDLLFree")},
        {"error #N/A", [] { return error(xlerrNA); }, unsupported("xltypeErr"), unsupported("xltypeErr"),
         "'xlerrNA'", no_bool("xltypeErr")},
        {"error 99", [] { return error(99); }, unsupported("xltypeErr"), unsupported("xltypeErr"), "'99'",
         no_bool("xltypeErr")},
        {"missing", [] { return typed(xltypeMissing); }, unsupported("xltypeMissing"),
         unsupported("xltypeMissing"), no_string("xltypeMissing"), no_bool("xltypeMissing")},
        {"nil", [] { return typed(xltypeNil); }, unsupported("xltypeNil"), unsupported("xltypeNil"),
         no_string("xltypeNil"), no_bool("xltypeNil")},
        {"reference", [] { return typed(xltypeRef); }, unsupported("xltypeRef"), unsupported("xltypeRef"),
         no_string("xltypeRef"), no_bool("xltypeRef")},
        {"flow", [] { return typed(xltypeFlow); }, unsupported("xltypeFlow"), unsupported("xltypeFlow"),
         no_string("xltypeFlow"), no_bool("xltypeFlow")},
        {"number with a free bit", [] { return typed(xltypeNum | xlbitDLLFree); },
         unsupported("xltypeNum|xlbitDLLFree"), unsupported("xltypeNum|xlbitDLLFree"),
         no_string("xltypeNum|xlbitDLLFree"), no_bool("xltypeNum|xlbitDLLFree")},
        {"boolean with a free bit", [] { return typed(xltypeBool | xlbitXLFree); },
         unsupported("xltypeBool|xlbitXLFree"), unsupported("xltypeBool|xlbitXLFree"),
         no_string("xltypeBool|xlbitXLFree"), no_bool("xltypeBool|xlbitXLFree")},
        {"array", [] { xlOper4 a; a.makeMulti(1, 1); return a; }, unsupported("xltypeMulti|xlbitDLLFree"),
         unsupported("xltypeMulti|xlbitDLLFree"), no_string("xltypeMulti|xlbitDLLFree"),
         no_bool("xltypeMulti|xlbitDLLFree")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const xlOper4 oper = c.make();
        // The same operand goes through all four conversions, so a change made by one could
        // distort the next. Comparing bytes also works for the NaN cases, where == would report a
        // difference. It covers the operand's own fields, not the characters a text points to.
        const XLOPER before = oper;
        EXPECT_EQ(outcome<int>(oper), c.to_int);
        EXPECT_EQ(outcome<double>(oper), c.to_double);
        EXPECT_EQ(outcome<std::string>(oper), c.to_string);
        EXPECT_EQ(outcome<bool>(oper), c.to_bool);
        EXPECT_EQ(std::memcmp(&before, &oper, sizeof before), 0) << "a conversion changed the operand";
    }
}

// The length of a counted text is held in one byte, so 300 characters come back as 255. Reading
// that byte as a signed char would turn 255 into -1.
TEST(Conversions, TextConversionReadsOnlyTheCountedCharacters) {
    const xlOper4 oper = text(std::string(300, '9'));
    EXPECT_EQ(oper.castValue<std::string>(), std::string(255, '9'));
}

TEST(Conversions, GetViewsArraysOnly) {
    xlOper4 array;
    array.makeMulti(2, 5);
    const ConstCellMatrixRef view = array.get<ConstCellMatrixRef>();
    EXPECT_EQ(view.rows(), 2);
    EXPECT_EQ(view.columns(), 5);
    // Cells lie row by row: row 1, column 4 of a 2 by 5 array is 1 * 5 + 4 = 9. Comparing
    // addresses shows that the view refers to the array's own cells and not to copies.
    EXPECT_EQ(&view(1, 4), static_cast<xlOper4*>(array.val.array.lparray) + 9);

    xlOper4 cells[1];
    XLOPER excel{};
    excel.val.array = {cells, 1, 1};
    // An array is viewed with no free bit or with xlbitXLFree, and the one from makeMulti above
    // carries xlbitDLLFree. Casting the reference creates no xlOper4, so no destructor acts on the
    // bits set here.
    for (std::uint16_t bits : {std::uint16_t(0), xlbitXLFree}) {
        excel.xltype = xltypeMulti | bits;
        EXPECT_EQ(static_cast<const xlOper4&>(excel).get<ConstCellMatrixRef>().rows(), 1);
    }

    // Hides the namespace's failure() within this test and returns the bare message without the
    // "!" mark.
    const auto failure = [](const xlOper4& oper) {
        try {
            oper.get<ConstCellMatrixRef>();
        } catch (const xlException& e) {
            return std::string(e.what());
        }
        // Matches none of the expected messages, so a get() that succeeds fails the comparison.
        return std::string("nothing raised");
    };
    const std::string prefix = "Cannot cast to ConstCellMatrixRef from ";
    EXPECT_EQ(failure(text("abc")), operand_message(375, "get", prefix + "xltypeStr|xlbitDLLFree"));
    EXPECT_EQ(failure(number(1)), operand_message(375, "get", prefix + "xltypeNum"));
    // Either free bit alone is accepted on an array, but both together are refused, as they are
    // for text.
    excel.xltype = xltypeMulti | xlbitXLFree | xlbitDLLFree;
    EXPECT_EQ(failure(static_cast<const xlOper4&>(excel)),
              operand_message(375, "get", prefix + "xltypeMulti|xlbitXLFree|xlbitDLLFree"));
}

TEST(TypeNames, NameTheFirstTypeBitInOrderThenTheFreeBits) {
    // xltypeBigData is xltypeStr and xltypeInt combined, so it has to be tested before the single
    // bits; with xltypeNum added the name is still xltypeBigData. For other mixed words the
    // earlier type wins: xltypeNum with xltypeErr is xltypeNum. Free bits are appended even when
    // the type is unknown.
    const std::vector<std::pair<unsigned, std::string>> cases = {
        {xltypeNum, "xltypeNum"},
        {xltypeStr, "xltypeStr"},
        {xltypeStr | xlbitDLLFree, "xltypeStr|xlbitDLLFree"},
        {xltypeStr | xlbitXLFree | xlbitDLLFree, "xltypeStr|xlbitXLFree|xlbitDLLFree"},
        {xltypeBool, "xltypeBool"},
        {xltypeRef, "xltypeRef"},
        {xltypeErr, "xltypeErr"},
        {xltypeFlow, "xltypeFlow"},
        {xltypeMulti | xlbitXLFree, "xltypeMulti|xlbitXLFree"},
        {xltypeMissing, "xltypeMissing"},
        {xltypeNil, "xltypeNil"},
        {xltypeSRef, "xltypeSRef"},
        {xltypeInt, "xltypeInt"},
        {xltypeStr | xltypeInt, "xltypeBigData"},
        {xltypeBigData | xltypeNum | xlbitDLLFree, "xltypeBigData|xlbitDLLFree"},
        {xltypeNum | xltypeErr, "xltypeNum"},
        {xltypeErr | xltypeNil, "xltypeErr"},
        {0, "Unknown xltype"},
        {0x0200, "Unknown xltype"},
        {xlbitXLFree, "Unknown xltype|xlbitXLFree"},
    };
    for (const auto& [type, name] : cases)
        EXPECT_EQ(xltype_name(type), name) << "type word " << type;
}

TEST(TypeNames, ErrorNames) {
    // A code without a name comes back as its decimal text. Both -1 and 65535 are listed because
    // they would become the same value if the code were narrowed to 16 bits.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "xlerrNull"},  {7, "xlerrDiv0"}, {15, "xlerrValue"}, {23, "xlerrRef"},
        {29, "xlerrName"}, {36, "xlerrNum"}, {42, "xlerrNA"},    {43, "xlerrGettingData"},
        {99, "99"},        {-1, "-1"},       {65535, "65535"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(error_name(code), name);
}
