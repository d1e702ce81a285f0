#include <Ostrel/utility/errors.hpp>

#include <sstream>
#include <stdexcept>

namespace Ostrel {

namespace detail {

void raise_with_location(std::string text, const char* file, const char* line) {
    // only the file's base name appears, whatever path the raise site passes
    const char* base = file;
    for (const char* c = file; *c; ++c) {
        if (*c == '\\' || *c == '/') base = c + 1;
    }
    text += ", ";
    text += base;
    text += ':';
    text += line;
    throw std::runtime_error(text);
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

template std::string num_to_string<int>(const int&);
template std::string num_to_string<long>(const long&);
template std::string num_to_string<unsigned>(const unsigned&);
template std::string num_to_string<unsigned long>(const unsigned long&);
template std::string num_to_string<double>(const double&);

}  // namespace Ostrel
