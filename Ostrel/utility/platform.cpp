/*
 * Asks the operating system for the thread number on every call, but probes the processor once and
 * keeps the answer.
 */
#include <Ostrel/utility/platform.hpp>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Ostrel {

std::uint64_t current_thread_id() {
#if defined(_WIN32)
    return static_cast<std::uint64_t>(GetCurrentThreadId());
#else
    return static_cast<std::uint64_t>(syscall(SYS_gettid));
#endif
}

VectorUnit vector_unit() {
#if defined(__x86_64__) || defined(__i386__)
    // Initialising a local static is thread-safe, so concurrent first calls run the probe once.
    static const VectorUnit unit = [] {
        __builtin_cpu_init();
        // Tested widest first: a processor with avx512f also reports avx2 and would otherwise stop
        // there.
        if (__builtin_cpu_supports("avx512f")) return VectorUnit::avx512f;
        if (__builtin_cpu_supports("avx2")) return VectorUnit::avx2;
        return VectorUnit::baseline;
    }();
    return unit;
#else
    return VectorUnit::baseline;
#endif
}

}  // namespace Ostrel
