#pragma once
// The loader calls of the stand-in for Excel, for this platform: libraries by path, their
// exports, and the module that holds an address.

#include <string>

namespace excel::library {

// Loads the library at `path`; `global` makes its exports visible to libraries loaded after it
// (where the platform has that notion; Windows finds a loaded XLCALL32.DLL by its name anyway).
// Throws std::runtime_error "cannot load PATH: REASON".
void* open(const std::string& path, bool global, bool keep_mapped = false);
void* symbol(void* handle, const char* name);
void close(void* handle);

// The absolute path of a file, as the loader spells the paths of loaded modules.
std::string full_path(const std::string& path);
// The full path of the module that holds `address`, or of the program itself.
std::string module_path(const void* address);
// Whether `module` is loaded in this process and exports `procedure`.
bool loaded_module_exports(const std::string& module, const std::string& procedure);

}  // namespace excel::library
