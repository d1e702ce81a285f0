// Error texts of the add-in's own code: message parts joined by ", ", then the raising area
// header's file name and the fixed line text ("invalid stage, Model.hpp:191").
#pragma once

#include <array>
#include <boost/utility/string_view.hpp>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

namespace Ostrel {

namespace detail {

inline void append_part(std::string& out, const char* part) { out += part; }
inline void append_part(std::string& out, const std::string& part) { out += part; }
inline void append_part(std::string& out, std::string_view part) { out.append(part.data(), part.size()); }
inline void append_part(std::string& out, boost::string_view part) { out.append(part.data(), part.size()); }

// Appends ", ", the base name of file and ":" line to text and throws it as std::runtime_error.
[[noreturn]] void raise_with_location(std::string text, const char* file, const char* line);

// Throws context, ", " and the text of a failure: a text of this system's own format already
// ends with the place that raised it and is kept as it ends; any other text (a library's) gets
// the location file:line.
[[noreturn]] void raise_in_context(const std::string& context, const char* text, const char* file, const char* line);

}  // namespace detail

// The first part, then sep and each further part in turn; a single part is returned as it is.
template <class First, class... Rest>
std::string str_join(const std::string& sep, const First& first, const Rest&... rest) {
    std::string out;
    detail::append_part(out, first);
    ((out += sep, detail::append_part(out, rest)), ...);
    return out;
}

// Scientific notation with 8 digits after the point for floating-point values
// (0.5 gives "5.00000000e-01"); integers print as plain digits.
template <class T>
std::string num_to_string(const T& value);

template <class... Parts>
[[noreturn]] void throw_runtime_error(const char* file, const char* line, const Parts&... parts) {
    detail::raise_with_location(str_join(", ", parts...), file, line);
}

// Runs work and returns what it returns. A std::exception from it (a library's or a solver's
// text) is thrown on as std::runtime_error: the text context() gives of what was being done,
// then the original text, which ends with its own location when it has one and with file:line
// otherwise. context is called only on failure, so that work run inside a solver's objective
// builds no text.
template <class Work, class Context>
decltype(auto) with_context(Work&& work, const char* file, const char* line, Context&& context) {
    try {
        return work();
    } catch (const std::exception& error) {
        detail::raise_in_context(context(), error.what(), file, line);
    }
}

namespace detail {

template <class L>
constexpr const char* signature_of() {
    return __PRETTY_FUNCTION__;
}

// Where the enclosing function's name lies in the compiler's text for a lambda type, as
// "[with L = Ostrel::Cls::fn(args) const::<lambda(double)>]" reads on this compiler.
struct LambdaSigParts {
    std::size_t begin = 0;     // start of the name, namespace skipped
    std::size_t end = 0;       // end of the name, parameter list and qualifiers dropped
    std::size_t last = 0;      // start of the last name component
    bool constructor = false;  // last component repeats its class: written "{ctor}"
    std::size_t length = 0;    // length of the finished text
};

constexpr std::size_t skip_template_args(std::string_view s, std::size_t end) {
    // s[0, end) ends with '>': the position of its matching '<'
    int depth = 0;
    for (std::size_t i = end; i-- > 0;) {
        if (s[i] == '>') ++depth;
        else if (s[i] == '<' && --depth == 0) return i;
    }
    return 0;
}

constexpr LambdaSigParts parse_lambda_sig(std::string_view sig) {
    LambdaSigParts p;
    constexpr std::string_view marker = "[with L = ";
    const std::size_t at = sig.find(marker);
    std::size_t begin = at == std::string_view::npos ? 0 : at + marker.size();
    const std::size_t limit = at == std::string_view::npos ? sig.size() : sig.rfind(']');
    std::size_t end = sig.find("::<lambda", begin);
    if (end > limit) end = limit;
    for (std::string_view ns : {std::string_view("Ostrel::"), std::string_view("{anonymous}::")}) {
        if (sig.substr(begin, ns.size()) == ns && begin + ns.size() <= end) begin += ns.size();
    }
    // drop the parameter list and the qualifiers after it: from the '(' matching the last ')'
    const std::size_t close = sig.substr(begin, end - begin).rfind(')');
    if (close != std::string_view::npos) {
        int depth = 0;
        for (std::size_t i = begin + close + 1; i-- > begin;) {
            if (sig[i] == ')') ++depth;
            else if (sig[i] == '(' && --depth == 0) {
                end = i;
                break;
            }
        }
    }
    p.begin = begin;
    p.end = end;
    // last component: after the last "::" outside template arguments
    std::size_t last = begin;
    int depth = 0;
    for (std::size_t i = end; i-- > begin + 1;) {
        if (sig[i] == '>') ++depth;
        else if (sig[i] == '<') --depth;
        else if (depth == 0 && sig[i] == ':' && sig[i - 1] == ':') {
            last = i + 1;
            break;
        }
    }
    p.last = last;
    if (last > begin + 2) {
        std::size_t cls_end = last - 2;
        if (cls_end > begin && sig[cls_end - 1] == '>') cls_end = skip_template_args(sig.substr(0, cls_end), cls_end);
        std::size_t cls_begin = begin;
        int d = 0;
        for (std::size_t i = cls_end; i-- > begin + 1;) {
            if (sig[i] == '>') ++d;
            else if (sig[i] == '<') --d;
            else if (d == 0 && sig[i] == ':' && sig[i - 1] == ':') {
                cls_begin = i + 1;
                break;
            }
        }
        std::string_view own = sig.substr(last, end - last);
        if (own.size() > 1 && own.back() == '>') own = own.substr(0, skip_template_args(own, own.size()));
        p.constructor = own == sig.substr(cls_begin, cls_end - cls_begin);
    }
    p.length = p.constructor ? (last - begin) + 6 : end - begin;
    return p;
}

template <std::size_t N>
constexpr std::array<char, N + 1> build_lambda_sig(std::string_view sig) {
    const LambdaSigParts p = parse_lambda_sig(sig);
    std::array<char, N + 1> text{};
    const std::size_t stop = p.constructor ? p.last : p.end;
    std::size_t k = 0;
    for (std::size_t i = p.begin; i < stop; ++i) text[k++] = sig[i];
    if (p.constructor) {
        for (char c : std::string_view("{ctor}")) text[k++] = c;
    }
    return text;
}

template <class L>
struct LambdaSig {
    static constexpr std::size_t length = parse_lambda_sig(signature_of<L>()).length;
    static constexpr std::array<char, length + 1> text = build_lambda_sig<length>(signature_of<L>());
};

}  // namespace detail

// The name, qualified by its class and without the namespace, of the function in which the
// lambda type L was written; constructors read "Cls::{ctor}", and a lambda nested in another
// lambda names the outer function. The text is built at compile time and lives for the
// program's life. L may carry const and reference qualifiers (a forwarded callable's type).
template <class L>
boost::string_view _lambda_sig_() {
    using Sig = detail::LambdaSig<std::remove_cvref_t<L>>;
    return boost::string_view(Sig::text.data(), Sig::length);
}

}  // namespace Ostrel
