#include <skorra/platform/platform.hpp>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// dbghelp.h needs the declarations of windows.h first
#include <dbghelp.h>

#include <cstdint>
#include <cstdio>

namespace skorra::v0_1_0::platform {

void* load_library(const char* name) {
    return reinterpret_cast<void*>(LoadLibraryA(name));
}

void* find_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void init_symbols() {
    // With invade set, the symbols of every loaded module; a repeated call fails harmlessly.
    SymInitialize(GetCurrentProcess(), nullptr, TRUE);
}

[[gnu::noinline]] int capture_stack(void** frames, int max_frames) {
    // Skips this function's own frame: the first address is in the caller.
    const DWORD wanted = max_frames > 0 ? static_cast<DWORD>(max_frames) : 0;
    return RtlCaptureStackBackTrace(1, wanted, frames, nullptr);
}

namespace {

// The name of the exported function of the module holding `address` that starts nearest
// below it, for modules without symbols the handler reads (the add-in's worksheet functions
// and callbacks are exported); null when the module exports nothing below it.
const char* exported_name(std::uintptr_t address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(address), &module))
        return nullptr;
    const auto base = reinterpret_cast<const unsigned char*>(module);
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
        return nullptr;
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0 || entry.Size == 0) return nullptr;
    const auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    const auto functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    const std::uintptr_t rva = address - reinterpret_cast<std::uintptr_t>(base);
    const char* best = nullptr;
    DWORD best_rva = 0;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (ordinals[i] >= exports->NumberOfFunctions) continue;
        const DWORD start = functions[ordinals[i]];
        // a forwarder's text lies inside the export directory; it is not code
        if (start >= entry.VirtualAddress && start < entry.VirtualAddress + entry.Size) continue;
        if (start <= rva && (best == nullptr || start > best_rva)) {
            best = reinterpret_cast<const char*>(base + names[i]);
            best_rva = start;
        }
    }
    return best;
}

}  // namespace

std::string symbol_name(void* address) {
    // A return address may lie just past a call that ends its function: look up the call.
    const auto pc = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t inside = pc != 0 ? pc - 1 : pc;
    // SYMBOL_INFO ends in the first character of the name: room for 255 more and the end.
    constexpr ULONG max_name = 255;
    alignas(SYMBOL_INFO) unsigned char buffer[sizeof(SYMBOL_INFO) + max_name];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = max_name;
    DWORD64 displacement = 0;
    const char* name = nullptr;
    if (SymFromAddr(GetCurrentProcess(), inside, &displacement, symbol) && symbol->NameLen > 0)
        name = symbol->Name;
    if (name == nullptr) name = exported_name(inside);
    return readable_name(name, address);
}

bool debugger_attached() {
    return IsDebuggerPresent() != FALSE;
}

void debugger_output(const char* text) {
    OutputDebugStringA(text);
}

}  // namespace skorra::v0_1_0::platform
