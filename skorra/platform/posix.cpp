#include <skorra/platform/platform.hpp>

#include <dlfcn.h>
#include <execinfo.h>
#if SKORRA_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace skorra::v0_1_0::platform {

void* load_library(const char* name) {
    return dlopen(name, RTLD_NOW);
}

void* find_symbol(void* library, const char* name) {
    return dlsym(library, name);
}

namespace {

#if SKORRA_HAVE_LIBBACKTRACE
// Symbol look-up through GCC's libbacktrace, which reads the ELF symbol tables of the
// executable and of every library loaded when the state is made, so functions that the
// library does not export are named too. Its complaints (no debug information and the like)
// are of no use while an error is being reported, and are dropped.
void ignore_error(void*, const char*, int) {}

// Made once for each load of this library, on first use, and never released (libbacktrace
// has no release). A threaded state may be read from several threads at once; null when it
// cannot be made, and the look-up falls back to the dynamic symbols.
backtrace_state* symbol_state() {
    static backtrace_state* const state =
        backtrace_create_state(nullptr, /*threaded=*/1, &ignore_error, nullptr);
    return state;
}

void take_symbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
    if (symbol != nullptr)
        *static_cast<const char**>(data) = symbol;
}
#endif

// The symbol of the function holding `address`, as the file spells it; null when none is
// known. The name stays valid while the module holding it stays loaded.
const char* raw_symbol(void* address) {
    // A return address may lie just past a call that ends its function: look up the call.
    const auto pc = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t inside = pc != 0 ? pc - 1 : pc;
    const char* symbol = nullptr;
#if SKORRA_HAVE_LIBBACKTRACE
    if (backtrace_state* state = symbol_state())
        backtrace_syminfo(state, inside, &take_symbol, &ignore_error, &symbol);
#endif
    Dl_info info{};
    if (symbol == nullptr && dladdr(reinterpret_cast<void*>(inside), &info) != 0)
        symbol = info.dli_sname;
    return symbol;
}

}  // namespace

void init_symbols() {
#if SKORRA_HAVE_LIBBACKTRACE
    symbol_state();
#endif
}

[[gnu::noinline]] int capture_stack(void** frames, int max_frames) {
    // The walk starts in our own frame, or deeper where a sanitizer wraps backtrace: the
    // caller's frame is the one that returns to where this call returns.
    constexpr int spare = 8;
    void* raw[256];
    const int wanted = max_frames + spare < 256 ? max_frames + spare : 256;
    const int count = backtrace(raw, wanted);
    void* const caller = __builtin_extract_return_addr(__builtin_return_address(0));
    int first = count > 0 ? 1 : 0;
    for (int i = 0; i < count && i <= spare; ++i) {
        if (raw[i] == caller) {
            first = i;
            break;
        }
    }
    int kept = count - first;
    if (kept > max_frames)
        kept = max_frames;
    for (int i = 0; i < kept; ++i)
        frames[i] = raw[first + i];
    return kept;
}

std::string symbol_name(void* address) {
    return readable_name(raw_symbol(address), address);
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
