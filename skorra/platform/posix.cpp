#include <skorra/platform/platform.hpp>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace skorra::v0_1_0::platform {

void* load_library(const char* name) {
    return dlopen(name, RTLD_NOW);
}

void* find_symbol(void* library, const char* name) {
    return dlsym(library, name);
}

void init_symbols() {}

[[gnu::noinline]] int capture_stack(void** frames, int max_frames) {
    // One more than asked, because the first address is our own frame.
    void* raw[256];
    const int wanted = max_frames + 1 < 256 ? max_frames + 1 : 256;
    const int count = backtrace(raw, wanted);
    const int kept = count > 0 ? count - 1 : 0;
    for (int i = 0; i < kept; ++i)
        frames[i] = raw[i + 1];
    return kept;
}

std::string symbol_name(void* address) {
    constexpr std::size_t max_name = 255;
    std::string name;
    Dl_info info{};
    if (dladdr(address, &info) != 0 && info.dli_sname != nullptr) {
        int status = 0;
        std::unique_ptr<char, decltype(&std::free)> demangled(
            abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
        name = status == 0 && demangled ? demangled.get() : info.dli_sname;
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "%p", address);
        name = text;
    }
    if (name.size() > max_name)
        name.resize(max_name);
    return name;
}

bool debugger_attached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    }
    return false;
}

void debugger_output(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

}  // namespace skorra::v0_1_0::platform
