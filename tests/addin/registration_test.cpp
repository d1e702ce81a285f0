/*
 * Checks what the loaded add-in registers with Excel, comparing its full function table with a
 * fixed list, and what it answers to the Add-In Manager.
 */
#include "sheet.hpp"

#include <map>

using namespace sheet;

TEST(Registration, RegistersTheWorksheetFunctionsWithTheirTypeTexts) {
    // The first letter types the result, the others the arguments in order: "PCCBBB" takes two
    // strings (C) and three doubles (B).
    const std::map<std::string, std::string> expected = {
        {"X_Process_Create", "PCJBPPPC"},    {"X_Process_Info", "PCCBBB"},
        {"X_Dupire_Calibrate", "PCCJJB"},    {"X_StaticReplication_Calibrate", "PCCJJB"},
        {"X_MixedDupire_Calibrate", "PCCJJBPJ"},  {"X_OUDupire_Calibrate", "PCCJJBPBBBB"},
        {"X_MCOUDupire_Calibrate", "PCCJJBPBBBJ"},
        {"X_GeneralDupire_Calibrate", "PCCJJBPPPPJ"}, {"X_MixedGenDupire_Calibrate", "PCCJJBPPPPJ"},
        {"X_Model_Output", "PCCJB"},         {"X_Model_Valuation", "PCCCJJJCBBBBBB"}};
    std::map<std::string, std::string> registered;
    for (const auto& f : addin().functions()) {
        EXPECT_EQ(f.name, f.procedure);
        registered[f.name] = f.type_text;
    }
    // Comparing whole maps fails on a missing or extra function as well as on a changed type text;
    // registration order does not matter.
    EXPECT_EQ(registered, expected);
}

TEST(Registration, AddInManagerAnswersTheAddInName) {
    EXPECT_EQ(addin().manager_info(Value(1)), Value("Skorra Test Addin"));
    // Excel asks for the name with 1; any other request, here 2, must get an error value.
    EXPECT_TRUE(addin().manager_info(Value(2)).is_error());
}
