/*
 * Binds Excel's two entry points and makes the kit's calls through them. The first request for the
 * host loads the library and looks up both symbols; later calls go through callv, except xlFree,
 * which uses Excel4 directly. A StatusBarMessage sends its text on construction and a clearing
 * call on destruction.
 */
#include <skorra/skorra.hpp>
#include <skorra/platform/platform.hpp>

namespace skorra::v0_1_0 {

namespace detail {

Excel4Proc excel4_entry = nullptr;
Excel4vProc excel4v_entry = nullptr;

namespace {

constexpr const char* source = "skorra/skorra";
constexpr const char* constructor = "skorra::v0_1_0::detail::ExcelHost::ExcelHost";

ExcelHost* host = nullptr;

}  // namespace

ExcelHost::ExcelHost() : addin_name("Generic Skorra Addin") {
    void* library = platform::load_library("XLCALL32.DLL");
    if (library == nullptr)
        throw xlException(format_location_message(source, 244, constructor, "Failed to load XLCALL32.DLL"));
    excel4_entry = reinterpret_cast<Excel4Proc>(platform::find_symbol(library, "Excel4"));
    if (excel4_entry == nullptr)
        throw xlException(
            format_location_message(source, 247, constructor, "Failed to get Excel4 function address"));
    excel4v_entry = reinterpret_cast<Excel4vProc>(platform::find_symbol(library, "Excel4v"));
    if (excel4v_entry == nullptr)
        throw xlException(
            format_location_message(source, 250, constructor, "Failed to get Excel4v function address"));
}

ExcelHost& ExcelHost::instance() {
    // The pointer is assigned after the constructor has succeeded, so a throw leaves it null. The
    // host is not deleted here, so later callbacks and destructors can still reach it.
    if (host == nullptr)
        host = new ExcelHost();
    return *host;
}

bool ExcelHost::callv(int xlfn, xlOper4* result, const std::vector<xlOper4>& args) {
    std::vector<XLOPER*> pointers;
    pointers.reserve(args.size());
    for (const xlOper4& arg : args)
        pointers.push_back(const_cast<xlOper4*>(&arg));
    return excel4v_entry(xlfn, result, static_cast<int>(pointers.size()), pointers.data()) == 0;
}

bool ExcelHost::call(int xlfn, bool flag, const char* text) {
    std::vector<xlOper4> args(2);
    args[0].xltype = xltypeBool;
    args[0].val.xbool = flag ? 1 : 0;
    args[1].setString(text);
    xlOper4 result;
    // Declared after result and so destroyed before it: xlFree runs once the return value is
    // computed, while the operand still exists.
    ExcelResultGuard release(result);
    return callv(xlfn, &result, args);
}

ExcelResultGuard::~ExcelResultGuard() {
    free_excel_oper(oper_);
}

}  // namespace detail

void set_addin_name(const char* name) {
    detail::ExcelHost::instance().addin_name = name != nullptr ? name : "";
}

void free_excel_oper(xlOper4& oper) noexcept {
    // Before the host is bound there is no Excel to ask, and the operand is merely reset.
    if (detail::excel4_entry != nullptr)
        detail::excel4_entry(xlFree, nullptr, 1, static_cast<XLOPER*>(&oper));
    try {
        oper.reset();
    } catch (...) {
        // Marked as Excel's own: Excel has just taken it back, so only the handle goes.
        static_cast<XLOPER&>(oper) = xlOper4();
    }
}

StatusBarMessage::StatusBarMessage(const char* fmt, ...) {
    // Requested first, so a failed binding throws before the argument list is opened. If this
    // constructor throws, the destructor does not run and no clearing call is sent.
    detail::ExcelHost& host = detail::ExcelHost::instance();
    std::va_list args;
    va_start(args, fmt);
    std::string text;
    try {
        text = format(fmt, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    host.call(xlcMessage, true, text.c_str());
}

StatusBarMessage::~StatusBarMessage() {
    // An exception leaving a destructor would end the program, so a failed clearing call is
    // ignored.
    try {
        detail::ExcelHost::instance().call(xlcMessage, false, "");
    } catch (...) {
    }
}

}  // namespace skorra::v0_1_0
