// An add-in built on the kit for the tests of the stand-in for Excel: one worksheet function
// per kind of parameter list, each handing back what it received.

#include <skorra/skorra.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

using namespace skorra::v0_1_0;

#if defined(_WIN32)
#define TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

std::string number_text(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", x);
    return buf;
}

xlOper4* number_result(double x) {
    tls_result();
    tls_result_slot.reset();
    tls_result_slot.xltype = xltypeNum;
    tls_result_slot.val.num = x;
    return &tls_result_slot;
}

std::string shape(DataRange r) {
    if (detail::is_array(r->xltype))
        return std::to_string(r->val.array.rows) + "x" + std::to_string(r->val.array.columns);
    return xltype_name(r->xltype);
}

}  // namespace

TEST_EXPORT XLOPER* T_None() { return tls_result("none"); }

TEST_EXPORT XLOPER* T_Echo(const char* text) { return tls_result(std::string(text)); }

TEST_EXPORT XLOPER* T_Int(std::int32_t i) { return number_result(i); }

TEST_EXPORT XLOPER* T_Number(double x) { return number_result(x); }

// The operand as it arrived, deep-copied into the result slot.
TEST_EXPORT XLOPER* T_Oper(DataRange r) { return tls_result(*r); }

// Every number of an array multiplied by the factor; anything else gives #VALUE!.
TEST_EXPORT XLOPER* T_Scale(DataRange r, double factor) {
    tls_result();
    if (!detail::is_array(r->xltype)) return &tls_result_slot;
    const ConstCellMatrixRef in = r->get<ConstCellMatrixRef>();
    xlOper4 out;
    out.makeMulti(in.rows(), in.columns());
    for (int i = 0; i < in.rows(); ++i)
        for (int j = 0; j < in.columns(); ++j) {
            xlOper4& cell = static_cast<xlOper4*>(out.val.array.lparray)[i * in.columns() + j];
            cell.xltype = xltypeNum;
            cell.val.num = in(i, j).castValue<double>() * factor;
        }
    return tls_result(out);
}

TEST_EXPORT XLOPER* T_Mix(const char* s, std::int32_t i, double x, DataRange r) {
    std::string t(s);
    t.append("|").append(std::to_string(i)).append("|").append(number_text(x)).append("|").append(shape(r));
    return tls_result(t);
}

// The parameter list of the widest worksheet function of the add-in.
TEST_EXPORT XLOPER* T_Wide(const char* a, const char* b, const char* c, std::int32_t i, std::int32_t j,
                           std::int32_t k, const char* d, double x1, double x2, double x3, double x4,
                           double x5, double x6) {
    std::string t;
    for (const char* s : {a, b, c}) t.append(s).append("|");
    for (std::int32_t n : {i, j, k}) t.append(std::to_string(n)).append("|");
    t.append(d);
    for (double x : {x1, x2, x3, x4, x5, x6}) t.append("|").append(number_text(x));
    return tls_result(t);
}

// The host's add-in name, or the text of the failure to bind Excel.
TEST_EXPORT XLOPER* T_Host() {
    try {
        return tls_result(detail::ExcelHost::instance().addin_name);
    } catch (const std::exception& e) {
        return tls_result(std::string(e.what()));
    }
}

namespace {

template <class F>
void enrol(const char* name, F* fn) {
    FunctionRegistry& registry = get_function_registry();
    registry[name] = make_function_info(registry, name, fn, "");
}

// Load order as in an add-in: the name first, then the registrars. Without Excel the name
// is lost and the library still loads.
const bool loaded = [] {
    try {
        get_function_registry();
        set_addin_name("Stand-in Test Addin");
    } catch (...) {
    }
    enrol("T_None", &T_None);
    enrol("T_Echo", &T_Echo);
    enrol("T_Int", &T_Int);
    enrol("T_Number", &T_Number);
    enrol("T_Oper", &T_Oper);
    enrol("T_Scale", &T_Scale);
    enrol("T_Mix", &T_Mix);
    enrol("T_Wide", &T_Wide);
    enrol("T_Host", &T_Host);
    return true;
}();

}  // namespace
