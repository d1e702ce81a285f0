/*
 * Wraps the platform's loader behind one set of functions, written once over the Win32 calls and
 * once over dlopen and its relatives; the preprocessor keeps one of the two. The pointer that open
 * returns is the handle that symbol and close take. A library that cannot be loaded raises an
 * exception, while a missing export comes back as null, so callers must test it. Paths that can be
 * resolved go through full_path, which gives module paths a common spelling.
 */
#include "excel/library.hpp"

#include <climits>
#include <cstdlib>
#include <stdexcept>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace excel::library {

#if defined(_WIN32)

namespace {

std::string last_error() {
    char text[512];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   GetLastError(), 0, text, sizeof text, nullptr);
    // FormatMessageA returns 0 when it has no text for the code and leaves the buffer unset, so
    // the string is built from the count alone and comes out empty.
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return message.empty() ? "error " + std::to_string(GetLastError()) : message;
}

std::string file_name_of(HMODULE module) {
    char path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    // A count equal to the buffer size means the path was cut, so it is dropped instead of passed
    // on.
    return n > 0 && n < sizeof path ? full_path(std::string(path, n)) : std::string();
}

}  // namespace

void* open(const std::string& path, bool, bool) {
    HMODULE module = LoadLibraryA(full_path(path).c_str());
    if (module == nullptr) throw std::runtime_error("cannot load " + path + ": " + last_error());
    return reinterpret_cast<void*>(module);
}

void* symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void close(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

std::string full_path(const std::string& path) {
    char resolved[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof resolved, resolved, nullptr);
    return n > 0 && n < sizeof resolved ? std::string(resolved, n) : path;
}

std::string module_path(const void* address) {
    // A null module makes GetModuleFileNameA name the program itself, which gives the fallback for
    // unknown addresses. The lookup takes no reference, so none has to be released.
    HMODULE module = nullptr;
    if (address == nullptr ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        module = nullptr;
    return file_name_of(module);
}

bool loaded_module_exports(const std::string& module, const std::string& procedure) {
    HMODULE handle = GetModuleHandleA(full_path(module).c_str());
    return handle != nullptr && GetProcAddress(handle, procedure.c_str()) != nullptr;
}

#else

void* open(const std::string& path, bool global, bool keep_mapped) {
    int flags = RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL);
    // Keeps the code and its statics mapped after the last dlclose, so addresses into the library
    // stay valid.
    if (keep_mapped) flags |= RTLD_NODELETE;
    void* handle = dlopen(path.c_str(), flags);
    if (handle == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    return handle;
}

void* symbol(void* handle, const char* name) { return dlsym(handle, name); }

void close(void* handle) { dlclose(handle); }

std::string full_path(const std::string& path) {
    char resolved[PATH_MAX];
    // realpath follows symbolic links and needs an existing file; otherwise the path comes back as
    // given.
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::string module_path(const void* address) {
    Dl_info info{};
    if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fname && *info.dli_fname)
        return full_path(info.dli_fname);
    return full_path("/proc/self/exe");
}

bool loaded_module_exports(const std::string& module, const std::string& procedure) {
    // RTLD_NOLOAD yields a handle only for a library already in the process. That handle counts as
    // a reference, which the dlclose below gives back.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    const bool found = dlsym(handle, procedure.c_str()) != nullptr;
    dlclose(handle);
    return found;
}

#endif

}  // namespace excel::library
