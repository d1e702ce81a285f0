/*
 * Builds the texts of the error path through one growing buffer: the variadic entry points open an
 * argument list and pass it to the va_list overloads, which print through format_with. A location
 * message is a formatted prefix, the formatted message and a newline, joined. stack_trace formats
 * one line per captured frame with the same routine. Nothing here keeps state between calls, and a
 * formatting failure leaves as std::runtime_error.
 */
#include <skorra/errors.hpp>
#include <skorra/platform/platform.hpp>

#include <cstdio>

namespace skorra::v0_1_0 {

namespace detail {

std::string format_with(const std::function<int(char*, std::size_t)>& print) {
    constexpr std::size_t step = 2048;
    std::string buffer(step, '\0');
    for (;;) {
        const int count = print(buffer.data(), buffer.size());
        if (count == 0)
            return {};
        if (count < 0)
            throw std::runtime_error("format: the text cannot be formatted");
        // The count excludes the terminating NUL, so equality means a cut text: 2048 characters
        // fail in the first buffer and fit in the second, of 4096.
        if (static_cast<std::size_t>(count) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(count));
            return buffer;
        }
        buffer.append(step, '\0');
    }
}

}  // namespace detail

std::string format(const char* fmt, std::va_list args) {
    return detail::format_with([&](char* buffer, std::size_t size) {
        // Printing consumes an argument list and format_with may print several times, so each
        // attempt gets its own copy.
        std::va_list copy;
        va_copy(copy, args);
        const int count = std::vsnprintf(buffer, size, fmt, copy);
        va_end(copy);
        return count;
    });
}

#if defined(_WIN32)
std::string format(const char* fmt, const char* text) {
    return detail::format_with(
        [&](char* buffer, std::size_t size) { return std::snprintf(buffer, size, fmt, text); });
}
#endif

std::string format(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    try {
        std::string text = format(fmt, args);
        va_end(args);
        return text;
    } catch (...) {
        // The list must be closed on this path too, since format can throw.
        va_end(args);
        throw;
    }
}

namespace {

const char* base_name(const char* file) {
    const std::string_view path(file);
    auto cut = path.rfind('\\');
    if (cut == std::string_view::npos)
        cut = path.rfind('/');
    return cut == std::string_view::npos ? file : file + cut + 1;
}

}  // namespace

std::string format_location_message(const char* file, int line, const char* function,
                                    const char* fmt, std::va_list args) {
    return format("%s(%d) [%s]: ", base_name(file), line, function) + format(fmt, args) + "\n";
}

std::string format_location_message(const char* file, int line, const char* function,
                                    const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    try {
        std::string text = format_location_message(file, line, function, fmt, args);
        va_end(args);
        return text;
    } catch (...) {
        va_end(args);
        throw;
    }
}

std::string format_location_message(const char* file, int line, const char* function,
                                    const std::string& message) {
    // c_str() ends the message at an embedded NUL.
    return format_location_message(file, line, function, "%s", message.c_str());
}

std::string stack_trace() {
    constexpr int max_frames = 100;
    void* frames[max_frames];
    platform::init_symbols();
    const int count = platform::capture_stack(frames, max_frames);
    std::string text;
    // Three frames are numbered 2, 1, 0; the first line is the frame of stack_trace itself, which
    // makes the capture.
    for (int i = 0; i < count; ++i)
        text += format("%i: %s\n", count - 1 - i, platform::symbol_name(frames[i]).c_str());
    if (platform::debugger_attached())
        platform::debugger_output(text.c_str());
    return text;
}

void debug_log(const char* text) {
    if (platform::debugger_attached())
        platform::debugger_output(text);
    else
        std::fputs(text, stderr);
}

}  // namespace skorra::v0_1_0
