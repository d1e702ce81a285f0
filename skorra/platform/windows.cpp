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

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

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

struct Image {
    const unsigned char* base;
    const IMAGE_NT_HEADERS* nt;
};

// The loaded module that holds `address`, with its headers; base null when there is none.
Image image_of(std::uintptr_t address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(address), &module))
        return {nullptr, nullptr};
    const auto base = reinterpret_cast<const unsigned char*>(module);
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return {nullptr, nullptr};
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return {nullptr, nullptr};
    return {base, nt};
}

// The start of the function holding `address`, from the module's unwind table; the address
// itself for a leaf function, which has no entry.
std::uintptr_t function_start(std::uintptr_t address) {
    DWORD64 image_base = 0;
    if (const RUNTIME_FUNCTION* entry = RtlLookupFunctionEntry(address, &image_base, nullptr))
        return static_cast<std::uintptr_t>(image_base) + entry->BeginAddress;
    return address;
}

// The functions of a module's COFF symbol table (which the toolchain's linker keeps in the
// file, while the symbol handler reads only PDB and DWARF), by address.
using FunctionTable = std::vector<std::pair<std::uintptr_t, std::string>>;

FunctionTable read_function_table(const Image& image) {
    FunctionTable table;
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(reinterpret_cast<HMODULE>(const_cast<unsigned char*>(image.base)),
                                            path, sizeof path);
    if (length == 0 || length >= sizeof path) return table;
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const IMAGE_FILE_HEADER& header = image.nt->FileHeader;
    const std::size_t symbols = header.PointerToSymbolTable;
    const std::size_t count = header.NumberOfSymbols;
    const std::size_t strings = symbols + count * IMAGE_SIZEOF_SYMBOL;
    if (symbols == 0 || strings + 4 > bytes.size()) return table;
    const auto sections = IMAGE_FIRST_SECTION(image.nt);
    const auto base = reinterpret_cast<std::uintptr_t>(image.base);
    for (std::size_t i = 0; i < count; ++i) {
        IMAGE_SYMBOL symbol;
        std::memcpy(&symbol, bytes.data() + symbols + i * IMAGE_SIZEOF_SYMBOL, IMAGE_SIZEOF_SYMBOL);
        const int section = symbol.SectionNumber;
        const bool function = ISFCN(symbol.Type) && section > 0 && section <= header.NumberOfSections &&
                              (symbol.StorageClass == IMAGE_SYM_CLASS_EXTERNAL ||
                               symbol.StorageClass == IMAGE_SYM_CLASS_STATIC);
        if (function) {
            std::string name;
            if (symbol.N.Name.Short != 0) {
                const auto* shortname = reinterpret_cast<const char*>(symbol.N.ShortName);
                name.assign(shortname, strnlen(shortname, sizeof symbol.N.ShortName));
            } else if (strings + symbol.N.Name.Long < bytes.size()) {
                const auto* text = reinterpret_cast<const char*>(bytes.data() + strings + symbol.N.Name.Long);
                name.assign(text, strnlen(text, bytes.size() - strings - symbol.N.Name.Long));
            }
            if (!name.empty())
                table.emplace_back(base + sections[section - 1].VirtualAddress + symbol.Value, std::move(name));
        }
        i += symbol.NumberOfAuxSymbols;
    }
    std::sort(table.begin(), table.end());
    return table;
}

// The COFF name of the function that starts nearest below `address`; empty when the module
// has no symbol table. Each module's table is read once.
std::string table_name(const Image& image, std::uintptr_t address) {
    static std::mutex mutex;
    static std::map<const unsigned char*, FunctionTable> tables;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = tables.find(image.base);
    if (found == tables.end()) found = tables.emplace(image.base, read_function_table(image)).first;
    const FunctionTable& table = found->second;
    auto above = std::upper_bound(table.begin(), table.end(), address,
                                  [](std::uintptr_t a, const auto& entry) { return a < entry.first; });
    return above == table.begin() ? std::string() : std::prev(above)->second;
}

// The name of the exported function that starts where the function holding `address` does
// (the add-in's worksheet functions and callbacks are exported); null when none does.
const char* exported_name(const Image& image, std::uintptr_t address) {
    const IMAGE_OPTIONAL_HEADER& optional = image.nt->OptionalHeader;
    if (optional.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) return nullptr;
    const IMAGE_DATA_DIRECTORY& entry = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0 || entry.Size == 0) return nullptr;
    const unsigned char* base = image.base;
    const auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    const auto functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    const std::uintptr_t start = function_start(address) - reinterpret_cast<std::uintptr_t>(base);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (ordinals[i] < exports->NumberOfFunctions && functions[ordinals[i]] == start)
            return reinterpret_cast<const char*>(base + names[i]);
    }
    return nullptr;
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
    // The handler's own symbols first; an answer it only took from the export table names
    // the nearest export, which need not be the function.
    if (SymFromAddr(GetCurrentProcess(), inside, &displacement, symbol) && symbol->NameLen > 0 &&
        (symbol->Flags & SYMFLAG_EXPORT) == 0)
        return readable_name(symbol->Name, address);
    const Image image = image_of(inside);
    if (image.base == nullptr) return readable_name(nullptr, address);
    const std::string name = table_name(image, inside);
    if (!name.empty()) return readable_name(name.c_str(), address);
    return readable_name(exported_name(image, inside), address);
}

bool debugger_attached() {
    return IsDebuggerPresent() != FALSE;
}

void debugger_output(const char* text) {
    OutputDebugStringA(text);
}

}  // namespace skorra::v0_1_0::platform
