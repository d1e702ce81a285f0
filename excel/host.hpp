#pragma once
// A host that loads an add-in library the way Excel does: XLCALL32.DLL first, then the
// add-in, xlAutoOpen, calls of registered worksheet functions by name, and at the end
// xlAutoRemove, xlAutoClose and the unload.

#include <cstddef>
#include <string>
#include <vector>

#include "excel/stand_in.hpp"
#include "excel/value.hpp"

namespace excel {

// The XLCALL32.DLL of this build tree.
std::string default_xlcall_path();

// XLCALL32.DLL in this process. Loaded globally by its full path, so that an add-in's own
// dlopen("XLCALL32.DLL") finds it by its soname; once loaded it stays for the process (an
// add-in keeps its binding). Without binding, add-ins loaded afterwards find no Excel.
class Host {
public:
    explicit Host(bool bind = true, std::string xlcall_path = default_xlcall_path());

    // Loads XLCALL32.DLL now; throws std::runtime_error when it cannot be loaded.
    void bind();
    bool bound() const { return handle_ != nullptr; }
    // The stand-in's records; throws std::runtime_error before binding.
    StandIn& excel() const;
    // An export of XLCALL32.DLL (Excel4, Excel4v); null before binding.
    void* entry(const char* name) const;

private:
    std::string path_;
    void* handle_ = nullptr;
};

// A worksheet function as the add-in registered it (the latest accepted registration).
struct Function {
    std::string name;
    std::string procedure;
    std::string type_text;
};

class AddIn {
public:
    // Loads the library and calls xlAutoOpen; throws std::runtime_error when the library
    // cannot be loaded.
    AddIn(const Host& host, const std::string& path);
    // xlAutoRemove, xlAutoClose and the unload, unless `unload` ran already.
    ~AddIn();
    AddIn(const AddIn&) = delete;
    AddIn& operator=(const AddIn&) = delete;

    // The exports Excel calls; an export the library lacks answers 0 (and does nothing).
    int open();
    int close();
    int remove();
    void unload();

    // xlAddInManagerInfo with the action, its result copied and handed back.
    Value manager_info(const Value& action);
    Value manager_info(XLOPER& action);

    // Calls a registered worksheet function following its type text (C text, J 32-bit
    // integer, B double, P operand; result P), copies the result and hands a DLL-owned one
    // back through xlAutoFree. Arguments are coerced as a worksheet passes them: numbers to
    // text as displayed, texts that read as numbers to B and J, J truncated toward zero,
    // omitted ones as 0, the empty text or a missing operand, a 1 x 1 array as its cell. A
    // name that is not registered gives #NAME?; an error argument to C, J or B, a value out
    // of range (#NUM!) or too many arguments (#VALUE!) is the result, without a call.
    Value call(const std::string& name, const std::vector<Value>& args = {});
    // The same for an exported procedure with a given type text, registered or not.
    Value call_procedure(const std::string& procedure, const std::string& type_text,
                         const std::vector<Value>& args = {});
    // Calls without copying or freeing: the operand the function returned, as it stands.
    // Throws std::runtime_error when the function or an argument cannot be passed.
    XLOPER* invoke(const std::string& name, const std::vector<Value>& args = {});
    // xlAutoFree of a result that `invoke` returned.
    void auto_free(XLOPER* result);

    std::vector<Function> functions() const;
    const std::string& path() const { return path_; }
    std::size_t auto_frees() const { return auto_frees_; }

private:
    const Function* find(const std::string& name, std::vector<Function>& storage) const;
    Value take(XLOPER* result);

    const Host& host_;
    std::string path_;
    void* handle_ = nullptr;
    std::size_t auto_frees_ = 0;
};

}  // namespace excel
