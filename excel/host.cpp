#include "excel/host.hpp"
#include "excel/library.hpp"

#include <ffi.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

namespace excel {

std::string default_xlcall_path() { return EXCEL_XLCALL32_PATH; }

Host::Host(bool bind_now, std::string xlcall_path) : path_(std::move(xlcall_path)) {
    if (bind_now) bind();
}

// A second call is a no-op, so a host constructed with bind_now false can be bound later from
// several places.
void Host::bind() {
    if (handle_ != nullptr) return;
    handle_ = library::open(path_, /*global=*/true);
}

// Returns null while the host is unbound, without attempting to load the library.
void* Host::entry(const char* name) const {
    return handle_ != nullptr ? library::symbol(handle_, name) : nullptr;
}

// The exported accessor doubles as the identity check: a library at the configured path that lacks
// it is rejected with an exception.
StandIn& Host::excel() const {
    if (handle_ == nullptr) throw std::runtime_error("XLCALL32.DLL is not loaded");
    auto entry = reinterpret_cast<StandIn* (*)()>(library::symbol(handle_, "excel_stand_in"));
    if (entry == nullptr) throw std::runtime_error(path_ + " is not the stand-in for Excel");
    return *entry();
}

namespace {

using AutoProc = int (*)();
using FreeProc = void (*)(XLOPER*);
using InfoProc = XLOPER* (*)(XLOPER*);

// An operand built from a value, owning its texts and cells (the host's memory: the add-in
// only reads it).
class OperTree {
public:
    // Returns the error Excel would show instead when the value does not fit an operand.
    std::optional<Error> build(const Value& v) { return fill(root_, v, true); }
    XLOPER* root() { return &root_; }

private:
    // Fills one operand and recurses one level for arrays. The type is set to missing first and
    // changed only once the payload is known to fit, so a rejected value leaves an operand without
    // dangling pointers. A single cell that does not fit rejects the whole array.
    std::optional<Error> fill(XLOPER& op, const Value& v, bool top) {
        op = XLOPER{};
        op.xltype = xltypeMissing;
        if (v.is_missing()) return std::nullopt;
        if (std::holds_alternative<Nil>(v.data)) {
            op.xltype = xltypeNil;
        } else if (v.is_number()) {
            op.xltype = xltypeNum;
            op.val.num = v.number();
        } else if (v.is_bool()) {
            op.xltype = xltypeBool;
            op.val.xbool = v.boolean() ? 1 : 0;
        } else if (v.is_error()) {
            op.xltype = xltypeErr;
            op.val.err = static_cast<std::uint16_t>(v.error());
        } else if (v.is_text()) {
            const std::string& s = v.text();
            if (s.size() > 255) return Error{xlerrValue};
            auto block = std::make_unique<char[]>(s.size() + 1);
            // Operand strings are counted, not terminated: the first byte holds the length, which
            // is why 255 characters is the limit and the extra byte sits in front. "abc" becomes
            // the bytes 3, a, b, c.
            block[0] = static_cast<char>(s.size());
            std::memcpy(block.get() + 1, s.data(), s.size());
            op.xltype = xltypeStr;
            op.val.str = block.get();
            texts_.push_back(std::move(block));
        } else {
            const Array& a = v.array();
            // Arrays inside arrays are refused, and the limits come from the 16-bit row and column
            // counts of the operand.
            if (!top || a.rows > 65535 || a.columns > 65535 || a.cells.size() != a.rows * a.columns)
                return Error{xlerrValue};
            auto cells = std::make_unique<XLOPER[]>(a.cells.size());
            for (std::size_t i = 0; i < a.cells.size(); ++i)
                if (auto e = fill(cells[i], a.cells[i], false)) return e;
            op.xltype = xltypeMulti;
            op.val.array.lparray = cells.get();
            op.val.array.rows = static_cast<std::uint16_t>(a.rows);
            op.val.array.columns = static_cast<std::uint16_t>(a.columns);
            // Moving the owner into the list leaves the heap block where it is, so the pointer
            // stored in the operand stays valid until the tree is destroyed.
            blocks_.push_back(std::move(cells));
        }
        return std::nullopt;
    }

    XLOPER root_{};
    std::vector<std::unique_ptr<char[]>> texts_;
    std::vector<std::unique_ptr<XLOPER[]>> blocks_;
};

// A scalar argument: the single cell of a 1 x 1 array stands for itself.
const Value& scalar(const Value& v) {
    // A 1 x 1 array holding 5 thus passes as the number 5. Larger and empty arrays stay arrays,
    // which the scalar conversions below turn into #VALUE!.
    if (v.is_array() && v.array().cells.size() == 1) return v.array().cells[0];
    return v;
}

// Booleans count as 1 and 0, missing and nil arguments as 0, and an error value is handed on as
// the result. Text may carry trailing spaces, so "12 " gives 12, but "12x" gives #VALUE!, as does
// "1e999", which overflows to infinity.
std::optional<Error> to_number(const Value& arg, double& out) {
    const Value& v = scalar(arg);
    if (v.is_number()) {
        out = v.number();
    } else if (v.is_bool()) {
        out = v.boolean() ? 1.0 : 0.0;
    } else if (v.is_missing() || std::holds_alternative<Nil>(v.data)) {
        out = 0.0;
    } else if (v.is_text()) {
        const std::string& s = v.text();
        char* end = nullptr;
        out = std::strtod(s.c_str(), &end);
        while (end && *end == ' ') ++end;
        if (s.empty() || end == s.c_str() || *end != '\0' || !std::isfinite(out)) return Error{xlerrValue};
    } else if (v.is_error()) {
        return Error{v.error()};
    } else {
        return Error{xlerrValue};
    }
    return std::nullopt;
}

// Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
std::optional<Error> to_integer(const Value& arg, std::int32_t& out) {
    double x = 0;
    if (auto e = to_number(arg, x)) return e;
    x = std::trunc(x);
    // The range test precedes the cast because converting an out-of-range double to an integer is
    // undefined. Written as a negation, it also catches NaN, for which both comparisons are false.
    if (!(x >= INT32_MIN && x <= INT32_MAX)) return Error{xlerrNum};
    out = static_cast<std::int32_t>(x);
    return std::nullopt;
}

std::optional<Error> to_text(const Value& arg, std::string& out) {
    const Value& v = scalar(arg);
    if (v.is_error()) return Error{v.error()};
    if (v.is_array()) return Error{xlerrValue};
    out = display(v);
    if (out.size() > 255) return Error{xlerrValue};
    return std::nullopt;
}

// The letters of a type text without the trailing volatile, macro and thread-safe marks.
std::string letters_of(const std::string& type_text) {
    // Strips marks from the end only, so "PCB!#" becomes "PCB".
    std::string t = type_text;
    while (!t.empty() && (t.back() == '!' || t.back() == '#' || t.back() == '$')) t.pop_back();
    return t;
}

// Storage for one argument during a call. libffi receives addresses of these members, and cstr and
// oper_ptr point into the same slot, so a slot must not move or be destroyed before the call
// returns.
struct Slot {
    std::string text;
    const char* cstr = nullptr;
    std::int32_t integer = 0;
    double number = 0;
    OperTree oper;
    XLOPER* oper_ptr = nullptr;
};

// Calls `fn` with the signature of `type_text`. An argument that does not coerce leaves
// `early` set and the function uncalled.
XLOPER* ffi_invoke(void* fn, const std::string& name, const std::string& type_text,
                   const std::vector<Value>& args, std::optional<Value>& early) {
    const std::string letters = letters_of(type_text);
    if (letters.empty() || letters[0] != 'P')
        throw std::runtime_error(name + ": only operand results (P) can be called, type text \"" +
                                 type_text + "\"");
    // The first letter describes the result and the rest the parameters: "PCB" takes a text and a
    // number, so n is 2. More arguments than that give #VALUE!.
    const std::size_t n = letters.size() - 1;
    if (args.size() > n) {
        early.emplace(Error{xlerrValue});
        return nullptr;
    }
    // Sized once and never grown, because the addresses collected in values point into these
    // elements.
    std::vector<Slot> slots(n);
    std::vector<ffi_type*> types(n);
    std::vector<void*> values(n);
    const Value missing;
    for (std::size_t i = 0; i < n; ++i) {
        // Trailing arguments the caller left out are passed as missing: an empty operand for P, 0
        // for B and J.
        const Value& arg = i < args.size() ? args[i] : missing;
        Slot& s = slots[i];
        std::optional<Error> e;
        switch (letters[i + 1]) {
            case 'C':
                e = to_text(arg, s.text);
                s.cstr = s.text.c_str();
                types[i] = &ffi_type_pointer;
                // libffi wants the address of each argument, so a pointer argument needs a
                // variable holding the pointer, not the pointer itself.
                values[i] = &s.cstr;
                break;
            case 'J':
                e = to_integer(arg, s.integer);
                types[i] = &ffi_type_sint32;
                values[i] = &s.integer;
                break;
            case 'B':
                e = to_number(arg, s.number);
                types[i] = &ffi_type_double;
                values[i] = &s.number;
                break;
            case 'P':
                e = s.oper.build(arg);
                s.oper_ptr = s.oper.root();
                types[i] = &ffi_type_pointer;
                values[i] = &s.oper_ptr;
                break;
            default:
                throw std::runtime_error(name + ": type letter '" + std::string(1, letters[i + 1]) +
                                         "' cannot be passed by this host");
        }
        // Arguments are coerced from left to right and the first failure decides the error shown.
        if (e) {
            early.emplace(*e);
            return nullptr;
        }
    }
    ffi_cif cif;
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(n), &ffi_type_pointer, types.data()) != FFI_OK)
        throw std::runtime_error(name + ": cannot prepare the call");
    void* result = nullptr;
    ffi_call(&cif, reinterpret_cast<void (*)()>(fn), &result, values.data());
    return static_cast<XLOPER*>(result);
}

}  // namespace

AddIn::AddIn(const Host& host, const std::string& path) : host_(host) {
    // The path is made full before loading because functions() finds this add-in's registrations
    // by comparing their module name with exactly this string.
    path_ = library::full_path(path);
#if defined(__SANITIZE_ADDRESS__)
    // Kept mapped after the unload: the kit's host and registry live until the process
    // ends, and an unmapped library would turn them into reported leaks.
    constexpr bool keep_mapped = true;
#else
    constexpr bool keep_mapped = false;
#endif
    handle_ = library::open(path_, /*global=*/false, keep_mapped);
    open();
}

// The remove and close procedures live in the library, so they must run before it is unloaded.
// After an explicit unload() the handle is null and none of them is called.
AddIn::~AddIn() {
    if (handle_ == nullptr) return;
    remove();
    close();
    unload();
}

// Returns 0 both when the export is absent and when the procedure itself returns 0; the
// constructor ignores the result.
int AddIn::open() {
    auto fn = reinterpret_cast<AutoProc>(library::symbol(handle_, "xlAutoOpen"));
    return fn ? fn() : 0;
}

int AddIn::close() {
    auto fn = reinterpret_cast<AutoProc>(library::symbol(handle_, "xlAutoClose"));
    return fn ? fn() : 0;
}

int AddIn::remove() {
    auto fn = reinterpret_cast<AutoProc>(library::symbol(handle_, "xlAutoRemove"));
    return fn ? fn() : 0;
}

void AddIn::unload() {
    if (handle_ == nullptr) return;
    library::close(handle_);
    handle_ = nullptr;
}

void AddIn::auto_free(XLOPER* result) {
    auto fn = reinterpret_cast<FreeProc>(library::symbol(handle_, "xlAutoFree"));
    if (fn == nullptr) throw std::runtime_error(path_ + " returned memory to free but exports no xlAutoFree");
    fn(result);
    ++auto_frees_;
}

Value AddIn::take(XLOPER* result) {
    // Excel shows #NUM! for a function that returns no operand.
    if (result == nullptr) return Value(Error{xlerrNum});
    // The value has to be read out first, since xlAutoFree may release the operand and everything
    // it points to.
    Value v = from_oper(*result);
    if (result->xltype & xlbitDLLFree) auto_free(result);
    return v;
}

// The add-in receives the caller's own operand, which must stay alive until the result has been
// taken.
Value AddIn::manager_info(XLOPER& action) {
    auto fn = reinterpret_cast<InfoProc>(library::symbol(handle_, "xlAddInManagerInfo"));
    if (fn == nullptr) return Value(Error{xlerrValue});
    return take(fn(&action));
}

Value AddIn::manager_info(const Value& action) {
    OperTree tree;
    if (auto e = tree.build(action)) return Value(*e);
    return manager_info(*tree.root());
}

// Reads the registry afresh on every call, so later registrations show up. An unbound host gives
// an empty list, not an exception.
std::vector<Function> AddIn::functions() const {
    std::vector<Function> out;
    if (!host_.bound()) return out;
    for (const Registration& r : host_.excel().registered())
        if (r.module() == path_) out.push_back({r.function(), r.procedure(), r.type_text()});
    return out;
}

// The returned pointer refers into storage, which the caller must keep alive and unchanged while
// using it. If a name is registered twice, the first entry wins.
const Function* AddIn::find(const std::string& name, std::vector<Function>& storage) const {
    storage = functions();
    for (const Function& f : storage)
        if (f.name == name) return &f;
    return nullptr;
}

// Bypasses the registry: the caller vouches that the type text matches the procedure's real
// signature, as a mismatch would corrupt the call.
Value AddIn::call_procedure(const std::string& procedure, const std::string& type_text,
                            const std::vector<Value>& args) {
    void* fn = library::symbol(handle_, procedure.c_str());
    if (fn == nullptr) return Value(Error{xlerrName});
    std::optional<Value> early;
    XLOPER* result = ffi_invoke(fn, procedure, type_text, args, early);
    // Must be tested before take(), which would turn the null result of an uncalled function into
    // #NUM! and hide the real error.
    if (early) return *early;
    return take(result);
}

Value AddIn::call(const std::string& name, const std::vector<Value>& args) {
    std::vector<Function> storage;
    const Function* f = find(name, storage);
    if (f == nullptr) return Value(Error{xlerrName});
    return call_procedure(f->procedure, f->type_text, args);
}

// Unlike call(), hands out the raw operand and reports failures as exceptions. Nothing is freed
// here, so a result with xlbitDLLFree set is left for the caller to give back. The argument memory
// is already gone on return.
XLOPER* AddIn::invoke(const std::string& name, const std::vector<Value>& args) {
    std::vector<Function> storage;
    const Function* f = find(name, storage);
    if (f == nullptr) throw std::runtime_error(name + " is not registered");
    void* fn = library::symbol(handle_, f->procedure.c_str());
    if (fn == nullptr) throw std::runtime_error(f->procedure + " is not exported by " + path_);
    std::optional<Value> early;
    XLOPER* result = ffi_invoke(fn, name, f->type_text, args, early);
    if (early) throw std::runtime_error(name + ": an argument does not coerce (" + display(*early) + ")");
    return result;
}

}  // namespace excel
