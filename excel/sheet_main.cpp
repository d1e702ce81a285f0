// sheet: evaluates a workbook file of cell formulas through an add-in loaded by the stand-in
// for Excel, and prints every cell's value.
//
//     sheet [--addin PATH] [--xlcall PATH] FILE.sheet

#include <cstring>
#include <iostream>

#include "excel/host.hpp"
#include "excel/sheet.hpp"

namespace {

int usage() {
    std::cerr << "usage: sheet [--addin PATH] [--xlcall PATH] FILE.sheet\n"
                 "  --addin   the add-in library to load (default: "
              << (std::strlen(SHEET_DEFAULT_ADDIN) ? SHEET_DEFAULT_ADDIN : "none built")
              << ")\n"
                 "  --xlcall  the XLCALL32.DLL to load (default: the one of this build)\n";
    // Exit code 2 marks a usage problem, help included; failures while running give 1.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string addin_path = SHEET_DEFAULT_ADDIN;
    std::string xlcall_path = excel::default_xlcall_path();
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option in last place has no value, fails this test and reaches the "--" check below,
        // which prints the usage.
        if ((a == "--addin" || a == "--xlcall") && i + 1 < argc)
            (a == "--addin" ? addin_path : xlcall_path) = argv[++i];
        else if (a == "-h" || a == "--help" || !file.empty() || a.rfind("--", 0) == 0)
            return usage();
        else
            file = a;
    }
    if (file.empty() || addin_path.empty()) return usage();
    try {
        // Parsed before any library is loaded, so a syntax error is reported without running
        // add-in code.
        const excel::Sheet sheet = excel::read_sheet(file);
        excel::Host host(true, xlcall_path);
        // Declared after the host, to which it keeps a reference, and therefore destroyed before
        // it.
        excel::AddIn addin(host, addin_path);
        // std::endl flushes after each cell, so printed values remain visible if a later call ends
        // the process.
        excel::evaluate(sheet, addin, [](const excel::Cell& cell) { std::cout << excel::format_cell(cell) << std::endl; });
    } catch (const std::exception& e) {
        std::cerr << "sheet: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
