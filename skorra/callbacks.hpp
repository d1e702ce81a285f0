#pragma once
// The callbacks Excel calls on an add-in built on the kit, and the per-thread result
// operand through which every value goes back to Excel.

#include <skorra/xlOperand.hpp>

#include <string>

#if defined(_WIN32)
#define SKORRA_EXPORT __declspec(dllexport)
#else
#define SKORRA_EXPORT __attribute__((visibility("default")))
#endif

// They live in the same object as tls_result, so an add-in that returns its results
// through the kit exports them.
extern "C" {
SKORRA_EXPORT int xlAutoOpen();
SKORRA_EXPORT int xlAutoClose();
SKORRA_EXPORT int xlAutoRemove();
SKORRA_EXPORT void xlAutoFree(XLOPER* oper);
SKORRA_EXPORT XLOPER* xlAddInManagerInfo(XLOPER* action);
}

namespace skorra::v0_1_0 {

namespace detail {
// The slot's storage: all zero until its first use on a thread and never destroyed, so
// a value handed to Excel lives until Excel releases it.
union ResultSlot {
    XLOPER zero;
    xlOper4 oper;
    constexpr ResultSlot() : zero{} {}
    ~ResultSlot() {}
};
extern thread_local ResultSlot result_slot;

// Set by xlAutoRemove, never cleared.
extern bool removal_requested;
}  // namespace detail

// The calling thread's result operand; every worksheet function returns its address. On
// Windows it is defined in one file: MinGW's GCC emits the thread-local initialiser of an
// inline variable once in every file that uses it, which its linker refuses.
#if defined(_WIN32)
extern thread_local xlOper4& tls_result_slot;
#else
inline thread_local xlOper4& tls_result_slot = detail::result_slot.oper;
#endif

// Each presets the slot to #VALUE! (overwriting, without freeing) and then stores the
// value, so a failure on the way leaves #VALUE!. Each returns the slot's address.
xlOper4* tls_result();
xlOper4* tls_result(const char* text);
xlOper4* tls_result(const std::string& text);
xlOper4* tls_result(xlError error);
xlOper4* tls_result(const xlOper4& value);

}  // namespace skorra::v0_1_0
