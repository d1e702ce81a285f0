/*
 * Covers the error texts from the bottom up: the growing print buffer, the message with file, line
 * and function, the two exception types and the stack trace. The trace tests parse the line
 * numbers back out of the text and use a recursive helper to get a stack of known depth.
 */
#include "fixture.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace skorra_test;

// The terminating NUL needs a place too, so a text fits only when it is shorter than the buffer:
// 2047 characters fit in 2048, but 2048 characters need the next size, 4096.
TEST(Format, BufferGrowsBy2048UntilTheTextFits) {
    // (length of the whole text, buffer sizes offered to the printer)
    const std::vector<std::pair<int, std::vector<std::size_t>>> cases = {
        {1, {2048}},
        {2047, {2048}},
        {2048, {2048, 4096}},
        {4095, {2048, 4096}},
        {4096, {2048, 4096, 6144}},
        {5000, {2048, 4096, 6144}},
    };
    for (const auto& [length, sizes] : cases) {
        std::vector<std::size_t> offered;
        // The printer returns the full length even when the text was cut, which tells the loop to
        // grow. The init capture is there because lambdas could not capture structured bindings
        // before C++20.
        const std::string text = detail::format_with([&, length = length](char* buffer, std::size_t size) {
            offered.push_back(size);
            std::string whole(static_cast<std::size_t>(length), 'x');
            return std::snprintf(buffer, size, "%s", whole.c_str());
        });
        EXPECT_EQ(offered, sizes) << "text of " << length;
        EXPECT_EQ(text, std::string(static_cast<std::size_t>(length), 'x'));
    }
}

TEST(Format, EmptyTextAndEncodingErrorsEndTheLoop) {
    int calls = 0;
    // A length of 0 counts as a finished text, so the printer runs once.
    EXPECT_EQ(detail::format_with([&](char*, std::size_t) { return ++calls, 0; }), "");
    EXPECT_EQ(calls, 1);
    // A negative count reports an encoding error, which no larger buffer would cure.
    EXPECT_THROW(detail::format_with([](char*, std::size_t) { return -1; }), std::runtime_error);
    EXPECT_EQ(format("%s", ""), "");
}

TEST(Format, FormatsLongTextsWhole) {
    const std::string long_text(5000, 'a');
    EXPECT_EQ(format("[%s|%d]", long_text.c_str(), 42), "[" + long_text + "|42]");
    EXPECT_EQ(format("%.3f and %s", 1.5, "b"), "1.500 and b");
}

TEST(LocationMessage, BaseNameIsAfterTheLastBackslashElseTheLastSlash) {
    // Any backslash takes precedence over a slash, even a later one: "dir\\sub/name" keeps
    // "sub/name". A path ending in its separator leaves an empty name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"src\\skorra\\xlOperand", "xlOperand"},
        {"dir/sub\\name", "name"},
        {"dir\\sub/name", "sub/name"},
        {"/work/skorra/skorra", "skorra"},
        {"name", "name"},
        {"trailing/", ""},
    };
    for (const auto& [file, base] : cases)
        EXPECT_EQ(format_location_message(file.c_str(), 7, "f", std::string("m")), base + "(7) [f]: m\n");
}

TEST(LocationMessage, FormsAgreeAndAMessageKeepsItsPercentSigns) {
    EXPECT_EQ(format_location_message("src\\skorra\\xlOperand", 537, "skorra::v0_1_0::xlOper4::castValue",
                                      std::string("Cannot cast to bool from xltypeMissing")),
              "xlOperand(537) [skorra::v0_1_0::xlOper4::castValue]: Cannot cast to bool from xltypeMissing\n");
    EXPECT_EQ(format_location_message("a/b", 1, "g", "%d of %s", 3, "x"), "b(1) [g]: 3 of x\n");
    // A ready-made string is not treated as a format, so its %d and %s do not look for arguments.
    EXPECT_EQ(format_location_message("a/b", 1, "g", std::string("100%d %s")), "b(1) [g]: 100%d %s\n");
}

TEST(Exceptions, KitExceptionIsARuntimeErrorWithItsTextUnchanged) {
    try {
        throw xlException("whole text\n");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "whole text\n");
    }
    // Not being polymorphic, xlError cannot derive from std::exception, so a handler for that
    // class does not catch it.
    static_assert(std::is_standard_layout_v<xlError> && !std::is_polymorphic_v<xlError>);
    EXPECT_EQ(xlError{xlerrNum}.code, 36);
}

namespace {

// Lines "%i: %s\n" numbered from count - 1 down to 0.
std::vector<int> line_numbers(const std::string& trace) {
    std::vector<int> numbers;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(": ");
        // Non-fatal because ASSERT macros need a function returning void.
        EXPECT_NE(colon, std::string::npos) << line;
        numbers.push_back(std::stoi(line.substr(0, colon)));
    }
    return numbers;
}

// Without inlining, each level keeps a frame of its own, so depth n puts n + 1 of these frames on
// the stack.
[[gnu::noinline]] std::string trace_at_depth(int depth) {
    if (depth == 0)
        return stack_trace();
    std::string trace = trace_at_depth(depth - 1);
    trace.push_back('\n');  // keeps the recursion from becoming a loop
    trace.pop_back();
    return trace;
}

}  // namespace

TEST(StackTrace, LinesCountDownToZeroInnermostFirst) {
    const std::string trace = stack_trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n');
    const std::vector<int> numbers = line_numbers(trace);
    for (std::size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], static_cast<int>(numbers.size() - 1 - i));

    // More than 150 frames are live here, so the trace stops at its limit of 100, numbered 99 to
    // 0.
    const std::vector<int> deep = line_numbers(trace_at_depth(150));
    ASSERT_EQ(deep.size(), 100u);
    EXPECT_EQ(deep.front(), 99);
    EXPECT_EQ(deep.back(), 0);
}

// Names come from the symbol tables, so functions that no library exports are named too,
// demangled; the innermost frame is stack_trace's own.
TEST(StackTrace, LinesNameTheFunctionsInnermostFirst) {
    const std::string trace = trace_at_depth(3);
    std::istringstream lines(trace);
    std::string first;
    std::getline(lines, first);
    // The [abi:cxx11] part is the tag libstdc++ puts on functions returning its newer std::string.
    EXPECT_EQ(first.substr(first.find(": ") + 2), "skorra::v0_1_0::stack_trace[abi:cxx11]()");
    EXPECT_NE(trace.find(": (anonymous namespace)::trace_at_depth(int)\n"), std::string::npos) << trace;
}
