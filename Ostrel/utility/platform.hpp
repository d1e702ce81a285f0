// What differs between the systems the toolkit runs on: the executing thread's number and
// the vector units its vector loops are compiled for, chosen once at run time.
#pragma once

#include <cstdint>

namespace Ostrel {

// The numeric id of the executing thread, as the operating system numbers its threads.
std::uint64_t current_thread_id();

// The vector units a vector loop is compiled for, widest last.
enum class VectorUnit { baseline, avx2, avx512f };

// The widest of them that this processor has, found on the first call.
VectorUnit vector_unit();

namespace platform_detail {
#if defined(__x86_64__) || defined(__i386__)
template <auto Body, class... Args>
__attribute__((target("avx512f"))) void on_avx512f(Args... args) {
    Body(args...);
}
template <auto Body, class... Args>
__attribute__((target("avx2"))) void on_avx2(Args... args) {
    Body(args...);
}
#endif
}  // namespace platform_detail

// Body(args...) compiled for the vector unit `unit`. Body must be an always-inline function,
// so that it is compiled into each version with that unit's instructions; every version does
// the same IEEE operations in the same order (contraction off), so all give the same bits.
template <auto Body, class... Args>
void run_on(VectorUnit unit, Args... args) {
#if defined(__x86_64__) || defined(__i386__)
    switch (unit) {
    case VectorUnit::avx512f: return platform_detail::on_avx512f<Body, Args...>(args...);
    case VectorUnit::avx2: return platform_detail::on_avx2<Body, Args...>(args...);
    case VectorUnit::baseline: break;
    }
#else
    (void)unit;
#endif
    Body(args...);
}

// Body(args...) compiled for this processor's widest vector unit.
template <auto Body, class... Args>
void run_on_widest(Args... args) {
    run_on<Body, Args...>(vector_unit(), args...);
}

}  // namespace Ostrel
