/*
 * Implements the entry points that Excel calls and the functions that hand results back through
 * one slot per thread. Each result starts as #VALUE! and is then overwritten, so a returned
 * pointer is good only until the same thread produces its next result. Exceptions are caught at
 * the entry points, since none may cross into Excel.
 */
#include <skorra/skorra.hpp>

namespace skorra::v0_1_0 {

namespace detail {

thread_local ResultSlot result_slot;
bool removal_requested = false;

namespace {

xlOper4& preset_slot() noexcept {
    xlOper4& slot = tls_result_slot;
    slot.xltype = xltypeErr;
    slot.val.err = xlerrValue;
    return slot;
}

}  // namespace

}  // namespace detail

#if defined(_WIN32)
thread_local xlOper4& tls_result_slot = detail::result_slot.oper;
#endif

xlOper4* tls_result() {
    return &detail::preset_slot();
}

xlOper4* tls_result(const char* text) {
    xlOper4& slot = detail::preset_slot();
    xlOper4 value;
    value.setString(text);
    slot = value;
    return &slot;
}

xlOper4* tls_result(const std::string& text) {
    xlOper4& slot = detail::preset_slot();
    slot.setString(text);
    return &slot;
}

xlOper4* tls_result(xlError error) {
    xlOper4& slot = detail::preset_slot();
    // The preset already made the slot an error, so only the code changes.
    slot.val.err = static_cast<std::uint16_t>(error.code);
    return &slot;
}

xlOper4* tls_result(const xlOper4& value) {
    xlOper4& slot = detail::preset_slot();
    slot = value;
    return &slot;
}

}  // namespace skorra::v0_1_0

using namespace skorra::v0_1_0;

extern "C" {

int xlAutoOpen() {
    try {
        detail::ExcelHost::instance().attach();
    } catch (...) {
    }
    // Answers success even when attaching threw.
    return 1;
}

int xlAutoClose() {
    // Excel can call xlAutoClose while quitting, and the user may still cancel; only a preceding
    // xlAutoRemove lets the rest run.
    if (!detail::removal_requested)
        return 1;
    try {
        detail::ExcelHost::instance();
        StatusBarMessage status("ExcelHost: Detaching");
    } catch (...) {
    }
    return 1;
}

int xlAutoRemove() {
    detail::removal_requested = true;
    return 1;
}

void xlAutoFree(XLOPER* oper) {
    if (oper == nullptr)
        return;
    try {
        static_cast<xlOper4*>(oper)->reset();
    } catch (...) {
        // Excel hands back only what the add-in marked as its own; anything else stays.
    }
}

XLOPER* xlAddInManagerInfo(XLOPER* action) {
    xlOper4& slot = detail::preset_slot();
    try {
        if (action != nullptr) {
            const xlOper4& operand = *static_cast<const xlOper4*>(action);
            const int number = operand.xltype == xltypeInt ? operand.val.w : operand.castValue<int>();
            // Action 1 asks for the add-in's name. Another number, a null action or a failed cast
            // leaves the preset #VALUE! as the answer.
            if (number == 1)
                slot.setString(detail::ExcelHost::instance().addin_name);
        }
    } catch (...) {
    }
    return &slot;
}

}
