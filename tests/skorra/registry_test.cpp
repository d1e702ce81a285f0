/*
 * Checks the texts that describe a worksheet function and the registry that stores them. The stub
 * functions supply nothing but their signatures: make_function_info receives their addresses, and
 * the wanted texts are put together separately from a small vocabulary and compared field by
 * field. get_function_registry hands every test the same registry, so the test that stores an
 * entry also erases it.
 */
#include "fixture.hpp"

#include <gtest/gtest.h>

using namespace skorra_test;

namespace {

// Worksheet functions of every parameter list the add-in uses, plus the edge lists.
XLOPER* model_valuation(const char*, const char*, const char*, int32_t, int32_t, int32_t, const char*, double,
                        double, double, double, double, double) { return nullptr; }
// The one stub that returns xlOper4*; its type text must start with the same P as those returning
// XLOPER*.
xlOper4* dupire(const char*, const char*, int32_t, int32_t, double) { return nullptr; }
XLOPER* general_dupire(const char*, const char*, int32_t, int32_t, double, DataRange, DataRange, DataRange,
                       DataRange, int32_t) { return nullptr; }
XLOPER* mixed_dupire(const char*, const char*, int32_t, int32_t, double, DataRange, int32_t) { return nullptr; }
XLOPER* mcou_dupire(const char*, const char*, int32_t, int32_t, double, DataRange, double, double, double,
                    int32_t) { return nullptr; }
XLOPER* ou_dupire(const char*, const char*, int32_t, int32_t, double, DataRange, double, double, double,
                  double) { return nullptr; }
XLOPER* model_output(const char*, const char*, int32_t, double) { return nullptr; }
XLOPER* process_info(const char*, const char*, double, double, double) { return nullptr; }
XLOPER* process_create(const char*, int32_t, double, DataRange, DataRange, DataRange, const char*) {
    return nullptr;
}
XLOPER* one_number(double) { return nullptr; }
XLOPER* no_parameters() { return nullptr; }

// The texts a parameter list must give, spelled out letter by letter from the vocabulary.
struct Vocabulary {
    char letter;
    const char* name;
    const char* help;
};
const Vocabulary C{'C', "const char*", "String"};
const Vocabulary J{'J', "int32_t", "Signed Integer"};
const Vocabulary B{'B', "double", "Number"};
// The letter P also opens each type text, where it stands for the result, so a function with one
// DataRange parameter would read "PP".
const Vocabulary P{'P', "DataRange", "Cell range of numbers"};

// Starts from the result's "P" and adds one letter, name and help per parameter. For {C, B} that
// gives "PCB", "const char*, double" and the helps "String" and "Number". The function help stays
// empty, so it fits only infos made with an empty help.
FunctionInfo expected(const std::string& name, std::initializer_list<Vocabulary> parameters) {
    FunctionInfo info{name, "P", "", "", {}};
    for (const Vocabulary& v : parameters) {
        info.type_text += v.letter;
        // The separator is added only when a name is already there, so the text neither starts nor
        // ends with a comma.
        info.argument_text += (info.argument_text.empty() ? "" : ", ") + std::string(v.name);
        info.argument_helps.emplace_back(v.help);
    }
    return info;
}

void expect_same(const FunctionInfo& actual, const FunctionInfo& wanted) {
    EXPECT_EQ(actual.name, wanted.name);
    EXPECT_EQ(actual.type_text, wanted.type_text);
    EXPECT_EQ(actual.function_help, wanted.function_help);
    EXPECT_EQ(actual.argument_text, wanted.argument_text);
    EXPECT_EQ(actual.argument_helps, wanted.argument_helps);
}

}  // namespace

TEST(FunctionInfo, TextsFollowTheParameterTypes) {
    FunctionRegistry& registry = get_function_registry();
    struct Case {
        FunctionInfo info;
        FunctionInfo wanted;
        // Written out by hand in each case, so that a mistake in expected() cannot hide the same
        // mistake in make_function_info.
        std::string type_text;
    };
    const std::vector<Case> cases = {
        {make_function_info(registry, "V", &model_valuation, ""),
         expected("V", {C, C, C, J, J, J, C, B, B, B, B, B, B}), "PCCCJJJCBBBBBB"},
        {make_function_info(registry, "D", &dupire, ""), expected("D", {C, C, J, J, B}), "PCCJJB"},
        {make_function_info(registry, "G", &general_dupire, ""), expected("G", {C, C, J, J, B, P, P, P, P, J}),
         "PCCJJBPPPPJ"},
        {make_function_info(registry, "M", &mixed_dupire, ""), expected("M", {C, C, J, J, B, P, J}), "PCCJJBPJ"},
        {make_function_info(registry, "MC", &mcou_dupire, ""), expected("MC", {C, C, J, J, B, P, B, B, B, J}),
         "PCCJJBPBBBJ"},
        {make_function_info(registry, "OU", &ou_dupire, ""), expected("OU", {C, C, J, J, B, P, B, B, B, B}),
         "PCCJJBPBBBB"},
        {make_function_info(registry, "O", &model_output, ""), expected("O", {C, C, J, B}), "PCCJB"},
        {make_function_info(registry, "I", &process_info, ""), expected("I", {C, C, B, B, B}), "PCCBBB"},
        {make_function_info(registry, "PC", &process_create, ""), expected("PC", {C, J, B, P, P, P, C}),
         "PCJBPPPC"},
        {make_function_info(registry, "N", &one_number, ""), expected("N", {B}), "PB"},
        {make_function_info(registry, "Z", &no_parameters, ""), expected("Z", {}), "P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted.name);
        expect_same(c.info, c.wanted);
        EXPECT_EQ(c.info.type_text, c.type_text);
    }
    // These positions refer to the cases "D", "N" and "Z" above; a case inserted before them
    // shifts the indexes. They check the joined names against literals instead of against
    // expected().
    EXPECT_EQ(cases[1].info.argument_text, "const char*, const char*, int32_t, int32_t, double");
    EXPECT_EQ(cases[9].info.argument_text, "double");
    EXPECT_EQ(cases[10].info.argument_text, "");
    EXPECT_TRUE(cases[10].info.argument_helps.empty());
}

TEST(FunctionInfo, KeepsTheGivenNameAndHelpAndLeavesTheRegistryAlone) {
    FunctionRegistry& registry = get_function_registry();
    // The size is compared with its earlier value and not with zero, because the registry is
    // shared and may already hold entries.
    const std::size_t size = registry.size();
    const FunctionInfo info = make_function_info(registry, "X_Name", &one_number, "adds nothing");
    EXPECT_EQ(info.name, "X_Name");
    EXPECT_EQ(info.function_help, "adds nothing");
    EXPECT_EQ(registry.size(), size);
}

TEST(FunctionRegistry, OneRegistryWhereAStoreUnderAnExistingNameReplaces) {
    FunctionRegistry& registry = get_function_registry();
    EXPECT_EQ(&registry, &get_function_registry());
    // 1.0 is the default of the standard unordered containers.
    EXPECT_EQ(registry.max_load_factor(), 1.0f);
    registry["X_Twice"] = make_function_info(registry, "X_Twice", &dupire, "");
    // Differs from the first entry in both signature and help, so the checks below show which one
    // survived: dupire would give "PCCJJB" where "PB" is wanted.
    registry["X_Twice"] = make_function_info(registry, "X_Twice", &one_number, "second");
    EXPECT_EQ(registry.count("X_Twice"), 1u);
    EXPECT_EQ(registry.at("X_Twice").type_text, "PB");
    EXPECT_EQ(registry.at("X_Twice").function_help, "second");
    // Leaves no trace of this test in the registry that the others use.
    registry.erase("X_Twice");
}
