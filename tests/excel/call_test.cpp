// Worksheet calls through the host: arguments of every registered kind, results handed back
// through the result slot and released with xlAutoFree, and the add-in manager's question.

#include "excel/fixture.hpp"

#include <cstring>

using excel::Array;
using excel::Error;
using excel::Nil;
using excel::Value;
using excel_test::fresh_copy;
using excel_test::host;

namespace {

class Calls : public excel_test::StandInTest {
protected:
    // GoogleTest builds a new fixture object for each test, so every test loads the add-in again
    // through its own `addin`.
    excel::AddIn addin{host(), fresh_copy(TEST_ADDIN_PATH)};
};

// Cells are given row by row, the layout T_Scale indexes as i * columns + j, so their number has
// to be rows * columns.
Value array(std::size_t rows, std::size_t columns, std::vector<Value> cells) {
    return Value(Array{rows, columns, std::move(cells)});
}

TEST_F(Calls, ArgumentsOfEachLetterArriveAsExcelCoercesThem) {
    struct Case {
        const char* function;
        std::vector<Value> args;
        Value expected;
    };
    const Value na = Value(Error{xlerrNA});
    // Expected numbers are doubles even for T_Int, because number_result stores every number as
    // xltypeNum. The fractions 2.9 and -2.9 become 2 and -2, so conversion cuts toward zero
    // instead of rounding down. 3e9 lies above the 32-bit maximum of 2147483647 and gives #NUM!,
    // while text that is no number gives #VALUE!. In T_Wide, -0.0 must print as "-0", which shows
    // that the sign bit survives the passage.
    const std::vector<Case> cases = {
        {"T_None", {}, "none"},
        {"T_Echo", {"text"}, "text"},
        {"T_Echo", {2.5}, "2.5"},
        {"T_Echo", {true}, "TRUE"},
        {"T_Echo", {}, ""},
        {"T_Int", {-7}, -7.0},
        {"T_Int", {2.9}, 2.0},
        {"T_Int", {-2.9}, -2.0},
        {"T_Int", {"12"}, 12.0},
        {"T_Int", {3e9}, Value(Error{xlerrNum})},
        {"T_Int", {"twelve"}, Value(Error{xlerrValue})},
        {"T_Number", {0.1}, 0.1},
        {"T_Number", {false}, 0.0},
        {"T_Number", {na}, na},  // an error argument is the result, the function is not called
        {"T_Number", {1.0, 2.0}, Value(Error{xlerrValue})},
        {"T_Mix", {"s", 3, 0.25, 1.0}, "s|3|0.25|xltypeNum"},
        {"T_Mix", {"s", 3, 0.25}, "s|3|0.25|xltypeMissing"},
        {"T_Mix", {"s", 3, 0.25, array(2, 3, {1, 2, 3, 4, 5, 6})}, "s|3|0.25|2x3"},
        {"T_Wide", {"a", "b", "c", 1, 2, 3, "d", 0.5, 1.5, 2.5, 3.5, 4.5, 5.5}, "a|b|c|1|2|3|d|0.5|1.5|2.5|3.5|4.5|5.5"},
        {"T_Wide", {"a", "b", "c", -1, 0, 2147483647, "", 1e-300, -0.0, 1e300, 7, 8, 9},
         "a|b|c|-1|0|2147483647||1e-300|-0|1e+300|7|8|9"},
        {"T_Unknown", {}, Value(Error{xlerrName})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " -> " + excel::display(c.expected));
        EXPECT_EQ(addin.call(c.function, c.args), c.expected);
    }
}

TEST_F(Calls, OperandsComeBackAsTheyWent) {
    // T_Oper deep-copies its operand into the result slot, so equality here covers both directions
    // of the conversion, including text, errors and empty cells nested in arrays.
    const std::vector<Value> values = {
        Value(), Value(Nil{}), 1.25, "x", true, Value(Error{xlerrDiv0}),
        array(2, 2, {1.0, "two", false, Value(Error{xlerrNA})}),
        array(1, 3, {"", Value(), Value(Nil{})}),
    };
    for (const Value& v : values) {
        SCOPED_TRACE(excel::display(v));
        EXPECT_EQ(addin.call("T_Oper", {v}), v);
    }
    EXPECT_EQ(addin.call("T_Scale", {array(2, 1, {1.5, -2.0}), 2.0}), excel::number_array(2, 1, {3.0, -4.0}));
}

TEST_F(Calls, OwnedResultsAreHandedBackThroughAutoFree) {
    // invoke hands back the raw result without releasing it, so the test has to call auto_free
    // itself. The pointer stays readable afterwards because it addresses the add-in's result slot;
    // only the string it owned is gone.
    XLOPER* text = addin.invoke("T_Echo", {"abc"});
    ASSERT_EQ(text->xltype, xltypeStr | xlbitDLLFree);
    // The first character holds the length, so the text starts at str + 1 and is compared by
    // count, not up to a terminator.
    ASSERT_EQ(text->val.str[0], 3);
    EXPECT_EQ(std::memcmp(text->val.str + 1, "abc", 3), 0);
    addin.auto_free(text);
    EXPECT_EQ(text->xltype, xltypeMissing);
    EXPECT_EQ(text->val.str, nullptr);

    XLOPER* cells = addin.invoke("T_Scale", {excel::number_array(1, 2, {1, 2}), 1.0});
    EXPECT_EQ(cells->xltype, xltypeMulti | xlbitDLLFree);
    addin.auto_free(cells);
    EXPECT_EQ(cells->xltype, xltypeMissing);

    // Every call returns the same slot, and a plain number needs no release.
    const std::size_t frees = addin.auto_frees();
    XLOPER* number = addin.invoke("T_Number", {4.0});
    EXPECT_EQ(number, text);
    EXPECT_EQ(number->xltype, xltypeNum);
    EXPECT_EQ(addin.call("T_Number", {4.0}), Value(4.0));
    EXPECT_EQ(addin.call("T_Echo", {"x"}), Value("x"));
    // Of the three calls since the count was taken, only T_Echo returns owned memory, hence
    // exactly one release.
    EXPECT_EQ(addin.auto_frees(), frees + 1);
}

TEST_F(Calls, AddInManagerAnswersTheNameForActionOne) {
    const Value name("Stand-in Test Addin");
    const Value value_error(Error{xlerrValue});
    // 1.0, "1" and 1.9 all convert to action 1, the last by truncation; the other three do not and
    // answer #VALUE!.
    const std::vector<Value> actions = {1.0, "1", 1.9, 2.0, Value(), "one"};
    const std::vector<Value> answers = {name, name, name, value_error, value_error, value_error};
    for (std::size_t i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(excel::display(actions[i]));
        EXPECT_EQ(addin.manager_info(actions[i]), answers[i]);
    }
    XLOPER integer{};
    integer.xltype = xltypeInt;
    integer.val.w = 1;
    // Counted after the loop, so that releases made for the earlier answers do not enter the
    // difference.
    const std::size_t frees = addin.auto_frees();
    EXPECT_EQ(addin.manager_info(integer), name);
    EXPECT_EQ(addin.auto_frees(), frees + 1) << "the name is DLL-owned and handed back";
}

}  // namespace
