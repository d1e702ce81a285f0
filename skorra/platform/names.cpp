/*
 * Turns a raw symbol, or an address without one, into the bounded text that stack traces print.
 */
#include <skorra/platform/platform.hpp>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace skorra::v0_1_0::platform {

std::string readable_name(const char* symbol, void* address) {
    constexpr std::size_t max_name = 255;
    std::string name;
    if (symbol != nullptr && *symbol != '\0') {
        int status = 0;
        // The demangler returns a malloc block, hence std::free as the deleter.
        std::unique_ptr<char, decltype(&std::free)> demangled(
            abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
        // A name that is not mangled, such as main, gives a nonzero status and stays as spelt.
        name = status == 0 && demangled ? demangled.get() : symbol;
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "%p", address);
        name = text;
    }
    if (name.size() > max_name)
        name.resize(max_name);
    return name;
}

}  // namespace skorra::v0_1_0::platform
