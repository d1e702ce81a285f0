// Registration of the kit's registry with Excel, as the stand-in records it, and the
// status-bar texts around it.

#include "excel/fixture.hpp"

#include <algorithm>
#include <map>
#include <set>

using excel::Message;
using excel::Registration;
using excel_test::fresh_copy;
using excel_test::host;

namespace {

struct Expected {
    std::string type_text;
    std::string argument_text;
    std::vector<std::string> helps;
};

// Written out from the registration vocabulary, not from the kit's builder.
const std::map<std::string, Expected> test_addin_functions = {
    {"T_None", {"P", "", {}}},
    {"T_Echo", {"PC", "const char*", {"String"}}},
    {"T_Int", {"PJ", "int32_t", {"Signed Integer"}}},
    {"T_Number", {"PB", "double", {"Number"}}},
    {"T_Oper", {"PP", "DataRange", {"Cell range of numbers"}}},
    {"T_Scale", {"PPB", "DataRange, double", {"Cell range of numbers", "Number"}}},
    {"T_Mix",
     {"PCJBP", "const char*, int32_t, double, DataRange",
      {"String", "Signed Integer", "Number", "Cell range of numbers"}}},
    {"T_Wide",
     {"PCCCJJJCBBBBBB",
      "const char*, const char*, const char*, int32_t, int32_t, int32_t, const char*, double, double, "
      "double, double, double, double",
      {"String", "String", "String", "Signed Integer", "Signed Integer", "Signed Integer", "String", "Number",
       "Number", "Number", "Number", "Number", "Number"}}},
    {"T_Host", {"P", "", {}}},
};

// Drops the two ownership bits, so a text compares equal to xltypeStr whichever side has to free
// it: 0x4002, a string with xlbitDLLFree, becomes 0x0002.
std::uint16_t base(std::uint16_t type) { return type & ~(xlbitXLFree | xlbitDLLFree); }

// Without the underscore the class would hide excel::Registration, which the tests below use by
// its short name.
class Registration_ : public excel_test::StandInTest {};

TEST_F(Registration_, EveryOperandOfEveryEntry) {
    excel::AddIn addin(host(), fresh_copy(TEST_ADDIN_PATH));
    const std::vector<Registration> regs = excel().registrations();
    // Equal counts, names that are all found in the table and no name seen twice together prove
    // that the registrations match the table one to one.
    ASSERT_EQ(regs.size(), test_addin_functions.size());
    std::set<std::string> seen;
    for (const Registration& r : regs) {
        SCOPED_TRACE(r.procedure());
        ASSERT_TRUE(r.accepted);
        const auto it = test_addin_functions.find(r.procedure());
        ASSERT_NE(it, test_addin_functions.end());
        EXPECT_TRUE(seen.insert(r.procedure()).second) << "registered twice";
        const Expected& e = it->second;
        // Ten fixed operands, 0 to 9, come before one help text per argument, so T_Mix with four
        // arguments has 14 and T_None just 10. The check is fatal because the loop below indexes
        // by this layout.
        ASSERT_EQ(r.operands.size(), 10 + e.helps.size());
        EXPECT_EQ(r.module(), addin.path());
        EXPECT_EQ(r.type_text(), e.type_text);
        EXPECT_EQ(r.function(), r.procedure());
        EXPECT_EQ(r.text(4), e.argument_text);
        // Macro type, shortcut and help topic are passed as missing, not as empty texts.
        for (std::size_t i : {5u, 7u, 8u}) EXPECT_EQ(r.types[i], xltypeMissing) << "operand " << i;
        EXPECT_EQ(r.text(6), "Stand-in Test Addin");
        // The function help differs from the missing operands above: it must be a real text that
        // happens to be empty, so its type is checked as well.
        EXPECT_EQ(base(r.types[9]), xltypeStr);
        EXPECT_EQ(r.text(9), "");
        for (std::size_t i = 0; i < e.helps.size(); ++i) {
            const bool last = i + 1 == e.helps.size();
            EXPECT_EQ(base(r.types[10 + i]), xltypeStr);
            // Only the last help ends in ". ". T_Scale gives "Cell range of numbers" and then
            // "Number. ", and the single help of T_Echo counts as last, giving "String. ".
            EXPECT_EQ(r.text(10 + i), last ? e.helps[i] + ". " : e.helps[i]) << "help " << i;
        }
    }
    // The path Excel gave is handed back, and nothing else is freed that Excel did not give.
    EXPECT_EQ(excel().outstanding(), 0u);
    EXPECT_EQ(excel().foreign_frees(), 0u);
}

TEST_F(Registration_, AttachingShownAroundThePassAndCleared) {
    excel::AddIn addin(host(), fresh_copy(TEST_ADDIN_PATH));
    // A message with true shows its text, and the one with false and no text clears the bar again.
    EXPECT_EQ(excel().messages(), (std::vector<Message>{{true, "ExcelHost: Attaching"}, {false, ""}}));
    const std::vector<excel::Call> calls = excel().calls();
    // Message shown, its result handed back, then the path asked for; the clearing last.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[0].function, xlcMessage);
    EXPECT_EQ(calls[1].function, xlFree);
    EXPECT_EQ(calls[2].function, xlGetName);
    EXPECT_EQ(calls[calls.size() - 2].function, xlcMessage);
    EXPECT_EQ(calls.back().function, xlFree);
    for (const excel::Call& c : calls) EXPECT_EQ(c.return_code, xlretSuccess) << "function " << c.function;
    // Counts one register call for each table entry, so a pass neither repeats nor drops a
    // request.
    const auto registers = std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.function == xlfRegister; });
    EXPECT_EQ(registers, static_cast<long>(test_addin_functions.size()));
}

TEST_F(Registration_, DetachingOnlyAfterRemoval) {
    excel::AddIn addin(host(), fresh_copy(TEST_ADDIN_PATH));
    // Drops the records of the opening, so whatever is found below comes from closing or removing.
    excel().reset();
    EXPECT_EQ(addin.close(), 1);
    EXPECT_TRUE(excel().calls().empty()) << "Excel closing without removal sends nothing";
    // The same close() that sent nothing before now leads to the detaching messages, because
    // remove() came first.
    EXPECT_EQ(addin.remove(), 1);
    EXPECT_EQ(addin.close(), 1);
    EXPECT_EQ(excel().messages(), (std::vector<Message>{{true, "ExcelHost: Detaching"}, {false, ""}}));
    EXPECT_TRUE(excel().registrations().empty());
    // The add-in's functions outlive both the reset of the records and the removal.
    EXPECT_EQ(addin.functions().size(), test_addin_functions.size()) << "nothing is unregistered";
}

TEST_F(Registration_, EachOpenRegistersEverythingAgain) {
    excel::AddIn addin(host(), fresh_copy(TEST_ADDIN_PATH));
    // The constructor made the first pass and this is the second, so the nine functions give 18
    // registrations.
    EXPECT_EQ(addin.open(), 1);
    const auto regs = excel().registrations();
    ASSERT_EQ(regs.size(), 2 * test_addin_functions.size());
    std::set<double> ids;
    for (const Registration& r : regs) ids.insert(r.id);
    // The set merges equal ids, so equal sizes mean that the second pass received new ids instead
    // of the old ones.
    EXPECT_EQ(ids.size(), regs.size());
    EXPECT_EQ(addin.call("T_Echo", {"again"}), excel::Value("again"));
}

TEST_F(Registration_, RefusedRegistrationDoesNotStopTheOthers) {
    // Has to come before the add-in is constructed, since the construction makes the registration
    // that is to be refused.
    excel().refuse_next_registration();
    excel::AddIn addin(host(), fresh_copy(TEST_ADDIN_PATH));
    const auto regs = excel().registrations();
    ASSERT_EQ(regs.size(), test_addin_functions.size());
    // A refused request is still recorded, so nine registrations stand against eight callable
    // functions.
    EXPECT_FALSE(regs.front().accepted);
    EXPECT_TRUE(std::all_of(regs.begin() + 1, regs.end(), [](auto& r) { return r.accepted; }));
    EXPECT_EQ(addin.functions().size(), test_addin_functions.size() - 1);
    // A function whose registration was refused is unknown by name, and calling it gives the
    // #NAME? error.
    EXPECT_EQ(addin.call(regs.front().function()), excel::Value(excel::Error{xlerrName}));
    EXPECT_EQ(excel().messages().back(), (Message{false, ""}));
    EXPECT_EQ(excel().outstanding(), 0u);
}

TEST_F(Registration_, EmptyRegistryStillAsksForThePathAndShowsTheBar) {
    excel::AddIn addin(host(), fresh_copy(EMPTY_ADDIN_PATH));
    EXPECT_TRUE(excel().registrations().empty());
    const auto calls = excel().calls();
    // The path is requested even though no registration will use it, and it must still be handed
    // back, as the next check shows.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](auto& c) { return c.function == xlGetName; }));
    EXPECT_EQ(excel().outstanding(), 0u);
    EXPECT_EQ(excel().messages(), (std::vector<Message>{{true, "ExcelHost: Attaching"}, {false, ""}}));
    EXPECT_EQ(addin.manager_info(excel::Value(1.0)), excel::Value("Empty Test Addin"));
}

TEST_F(Registration_, TwoAddInsKeepTheirOwnNamesAndFunctions) {
    excel::AddIn a(host(), fresh_copy(TEST_ADDIN_PATH));
    excel::AddIn b(host(), fresh_copy(EMPTY_ADDIN_PATH));
    EXPECT_EQ(a.manager_info(excel::Value(1.0)), excel::Value("Stand-in Test Addin"));
    EXPECT_EQ(b.manager_info(excel::Value(1.0)), excel::Value("Empty Test Addin"));
    // Checked with both add-ins open: loading the second must neither add to nor replace the
    // functions of the first.
    EXPECT_EQ(a.functions().size(), test_addin_functions.size());
    EXPECT_TRUE(b.functions().empty());
    EXPECT_EQ(a.call("T_Echo", {"mine"}), excel::Value("mine"));
}

}  // namespace
