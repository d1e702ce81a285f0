/*
 * Builds the error texts and throws them as std::runtime_error. Parts joined by the header's
 * templates reach raise_with_location, which appends the place and throws. Failures caught by
 * with_context go through raise_in_context, which first checks whether the text already carries a
 * place, so nested contexts add their words in front but no second location.
 */
#include <Ostrel/utility/errors.hpp>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace Ostrel {

namespace detail {

void raise_with_location(std::string text, const char* file, const char* line) {
    // only the file's base name appears, whatever path the raise site passes
    const char* base = file;
    for (const char* c = file; *c; ++c) {
        // Both separators count, so "a/b\Model.hpp" gives "Model.hpp"; a path without any is kept
        // whole.
        if (*c == '\\' || *c == '/') base = c + 1;
    }
    text += ", ";
    text += base;
    text += ':';
    text += line;
    throw std::runtime_error(text);
}

namespace {

// Whether text ends with ", <Name>.hpp:<line>", the suffix of this system's own texts.
bool ends_with_location(std::string_view text) {
    const std::size_t comma = text.rfind(", ");
    if (comma == std::string_view::npos)
        return false;
    const std::string_view tail = text.substr(comma + 2);
    const std::size_t colon = tail.rfind(".hpp:");
    // At least one character must precede ".hpp:" and one follow it: "invalid stage,
    // Model.hpp:191" passes with "Model" and "191".
    if (colon == std::string_view::npos || colon == 0 || colon + 5 == tail.size())
        return false;
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    // The cast is needed because isalnum is undefined for negative char values.
    const auto is_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    return std::all_of(tail.begin(), tail.begin() + colon, is_name) &&
           std::all_of(tail.begin() + colon + 5, tail.end(), is_digit);
}

}  // namespace

void raise_in_context(const std::string& context, const char* text, const char* file, const char* line) {
    std::string joined = str_join(", ", context, text);
    // Tests the original text, not the joined one, whose added ", " could make a bare
    // "Model.hpp:191" look like a location suffix.
    if (ends_with_location(text))
        throw std::runtime_error(joined);
    raise_with_location(std::move(joined), file, line);
}

}  // namespace detail

template <class T>
std::string num_to_string(const T& value) {
    std::ostringstream out;
    out.precision(8);
    out.setf(std::ios::scientific, std::ios::floatfield);
    out << value;
    return out.str();
}

// The header only declares the template, so a further value type needs its own instantiation here
// to link.
template std::string num_to_string<int>(const int&);
template std::string num_to_string<long>(const long&);
template std::string num_to_string<unsigned>(const unsigned&);
template std::string num_to_string<unsigned long>(const unsigned long&);
// std::size_t is unsigned long long where long has 32 bits (64-bit Windows)
template std::string num_to_string<long long>(const long long&);
template std::string num_to_string<unsigned long long>(const unsigned long long&);
template std::string num_to_string<double>(const double&);

}  // namespace Ostrel
