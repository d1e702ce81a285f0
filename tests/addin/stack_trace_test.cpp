#include "sheet.hpp"

#include <sstream>

using namespace sheet;

// The trace after an error names the add-in's own functions, which the library does not
// export, demangled as the sources spell them ("Ostrel::f(int)", not "_ZN6Ostrel1fEi").
TEST(StackTrace, ErrorCellsNameTheAddInsFunctions) {
    const Value v = call("X_Process_Info", {"nowhere", "cash", 1, 0, 1});
    ASSERT_TRUE(v.is_text());
    std::istringstream lines(v.text());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "object NOT in repository, nowhere, Utility.hpp:1609");
    int named = 0;
    while (std::getline(lines, line)) {
        const std::string name = line.substr(line.find(": ") + 2);
        const bool own = name.rfind("Ostrel::", 0) == 0 || name.rfind("skorra::", 0) == 0;
        named += own && name.find('(') != std::string::npos;
    }
    EXPECT_GE(named, 1) << v.text();
}
