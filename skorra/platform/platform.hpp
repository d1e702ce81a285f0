#pragma once
// The few operating-system services the kit needs: binding a library by name, walking
// the calling thread's stack with symbol names, and talking to an attached debugger.
// One implementation per platform sits behind these declarations.

#include <string>

namespace skorra::v0_1_0::platform {

// Loads a library by file name through the platform's search order; null on failure.
// The library is never released.
void* load_library(const char* name);
// The address of an exported function; null when the library has none of that name.
void* find_symbol(void* library, const char* name);

// Prepares symbol look-up for the whole process; safe to call again.
void init_symbols();
// Up to `max_frames` return addresses of the calling thread, innermost first: the first
// is in the function that calls capture_stack. Returns the number captured.
int capture_stack(void** frames, int max_frames);
// The name of the function holding `address`, at most 255 characters; the address in
// hexadecimal when no symbol is known.
std::string symbol_name(void* address);

// Shared by the implementations: the demangled symbol, cut to 255 characters; the address in
// hexadecimal when the symbol is null or empty.
std::string readable_name(const char* symbol, void* address);

bool debugger_attached();
void debugger_output(const char* text);

}  // namespace skorra::v0_1_0::platform
