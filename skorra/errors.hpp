#pragma once
// Text formatting, the kit's exception, the Excel error record and stack traces.

#include <cstdarg>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace skorra::v0_1_0 {

// printf-style formatting into a std::string of any length.
[[gnu::format(printf, 1, 2)]] std::string format(const char* fmt, ...);
std::string format(const char* fmt, std::va_list args);
#if defined(_WIN32)
// Windows' va_list is a char pointer: a lone text argument is a printf argument.
std::string format(const char* fmt, const char* text);
#endif

// "<base name>(<line>) [<function>]: <message>\n". The base name is the part of `file`
// after its last backslash, or else after its last '/', or else the whole of it.
[[gnu::format(printf, 4, 5)]] std::string format_location_message(
    const char* file, int line, const char* function, const char* fmt, ...);
std::string format_location_message(const char* file, int line, const char* function,
                                    const char* fmt, std::va_list args);
// The message is printed through "%s", so a '%' in it stays as it is.
std::string format_location_message(const char* file, int line, const char* function,
                                    const std::string& message);

// Every failure the kit raises; its text is a whole location message.
class xlException : public std::runtime_error {
  public:
    explicit xlException(const std::string& message) : std::runtime_error(message) {}
};

// Asks for an Excel error value (an xlerr code) in the calling cell instead of a text.
struct xlError {
    int code;
};

// The calling thread's stack, innermost frame first, at most 100 lines "%i: %s\n"
// numbered from the frame count less one down to 0. Also goes to an attached debugger.
std::string stack_trace();

// To the debugger when one is attached, else to the standard error stream.
void debug_log(const char* text);

namespace detail {
// The buffer loop behind `format`: `print` writes into (buffer, size) with snprintf's
// contract and returns the length of the whole text. The buffer starts at 2048
// characters and grows by 2048 until the text fits.
std::string format_with(const std::function<int(char*, std::size_t)>& print);
}  // namespace detail

}  // namespace skorra::v0_1_0
