#pragma once
// The registry of worksheet functions and the registration texts built from a function's
// C++ parameter types, so that what Excel is told cannot drift from the function.

#include <skorra/xlOperand.hpp>

#include <boost/unordered_map.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace skorra::v0_1_0 {

// What Excel is told about one worksheet function.
struct FunctionInfo {
    std::string name;
    std::string type_text;       // 'P' for the result, then one letter per parameter
    std::string function_help;
    std::string argument_text;   // the parameters' type names joined by ", "
    std::vector<std::string> argument_helps;
};

// Keyed by the exported name, which Excel uses to find the function.
using FunctionRegistry = boost::unordered_map<std::string, FunctionInfo>;

// The one registry, created on the first call and never destroyed.
FunctionRegistry& get_function_registry();

namespace detail {

// The parameter types a worksheet function may take; any other has no description.
template <class T>
struct ArgumentType;

template <>
struct ArgumentType<const char*> {
    static constexpr char letter = 'C';
    static constexpr std::string_view name = "const char*";
    static constexpr std::string_view help = "String";
};

template <>
struct ArgumentType<std::int32_t> {
    static constexpr char letter = 'J';
    static constexpr std::string_view name = "int32_t";
    static constexpr std::string_view help = "Signed Integer";
};

template <>
struct ArgumentType<double> {
    static constexpr char letter = 'B';
    static constexpr std::string_view name = "double";
    static constexpr std::string_view help = "Number";
};

template <>
struct ArgumentType<DataRange> {
    static constexpr char letter = 'P';
    static constexpr std::string_view name = "DataRange";
    static constexpr std::string_view help = "Cell range of numbers";
};

// The texts of one parameter list, computed at compile time.
template <class... Args>
struct Signature {
    static constexpr std::array<char, sizeof...(Args) + 1> type_text{'P', ArgumentType<Args>::letter...};

    static constexpr std::size_t argument_text_size =
        (std::size_t{0} + ... + ArgumentType<Args>::name.size()) +
        (sizeof...(Args) > 0 ? 2 * (sizeof...(Args) - 1) : 0);

    static constexpr std::array<char, argument_text_size> argument_text = [] {
        std::array<char, argument_text_size> text{};
        std::size_t at = 0;
        auto append = [&](std::string_view part) {
            for (char c : part)
                text[at++] = c;
        };
        (void)append;  // unused for an empty parameter list
        ((at > 0 ? append(", ") : void(), append(ArgumentType<Args>::name)), ...);
        return text;
    }();

    static std::vector<std::string> argument_helps() {
        return {std::string(ArgumentType<Args>::help)...};
    }
};

}  // namespace detail

// The registration record of a worksheet function, from its parameter types. Neither the
// registry nor the pointer is read; they only select the parameter list.
template <class Result, class... Args>
FunctionInfo make_function_info(FunctionRegistry&, std::string name, Result* (*)(Args...),
                                std::string function_help) {
    static_assert(std::is_same_v<std::remove_cv_t<Result>, XLOPER> ||
                      std::is_same_v<std::remove_cv_t<Result>, xlOper4>,
                  "a worksheet function returns an operand pointer");
    using S = detail::Signature<Args...>;
    return FunctionInfo{std::move(name),
                        std::string(S::type_text.data(), S::type_text.size()),
                        std::move(function_help),
                        std::string(S::argument_text.data(), S::argument_text.size()),
                        S::argument_helps()};
}

}  // namespace skorra::v0_1_0
