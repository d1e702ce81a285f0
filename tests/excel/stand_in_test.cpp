// The stand-in's own answers to calls that the kit does not make: what Excel refuses.

#include "excel/fixture.hpp"

#include <cstring>
#include <memory>

using excel_test::fresh_copy;
using excel_test::host;

namespace {

class StandIn : public excel_test::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        excel4v = reinterpret_cast<Excel4vProc>(host().entry("Excel4v"));
        excel4 = reinterpret_cast<Excel4Proc>(host().entry("Excel4"));
        // A fatal failure in SetUp skips the test body, so no test calls through a null pointer.
        ASSERT_NE(excel4v, nullptr);
        ASSERT_NE(excel4, nullptr);
    }

    // Builds a length-prefixed string without a terminator: "PC" becomes the bytes 2, P, C. The
    // one-byte prefix limits s to 255 characters. The operand only borrows its buffer; growing
    // texts moves the owning pointers, not the characters, so earlier operands stay valid.
    XLOPER text(const std::string& s) {
        auto& block = texts.emplace_back(std::make_unique<char[]>(s.size() + 1));
        block[0] = static_cast<char>(s.size());
        std::memcpy(block.get() + 1, s.data(), s.size());
        XLOPER op{};
        op.xltype = xltypeStr;
        op.val.str = block.get();
        return op;
    }

    // xlfRegister with the given operands; the result's type word.
    std::uint16_t register_with(std::vector<XLOPER> opers, int* rc = nullptr) {
        std::vector<XLOPER*> ptrs;
        for (XLOPER& op : opers) ptrs.push_back(&op);
        XLOPER res{};
        // A type that no case expects, so a result left unwritten cannot pass for a number or an
        // error.
        res.xltype = xltypeMissing;
        const int code = excel4v(xlfRegister, &res, static_cast<int>(ptrs.size()), ptrs.data());
        if (rc) *rc = code;
        return res.xltype;
    }

    Excel4vProc excel4v = nullptr;
    Excel4Proc excel4 = nullptr;
    std::vector<std::unique_ptr<char[]>> texts;
    excel::AddIn addin{host(), fresh_copy(TEST_ADDIN_PATH)};
};

TEST_F(StandIn, RegistrationsExcelWouldRefuse) {
    XLOPER number{};
    number.xltype = xltypeNum;
    const XLOPER module = text(addin.path());
    struct Case {
        const char* what;
        std::vector<XLOPER> opers;
        std::uint16_t result;
    };
    const std::vector<Case> cases = {
        {"well formed", {module, text("T_Echo"), text("PC"), text("T_Echo")}, xltypeNum},
        {"procedure not exported", {module, text("T_Nothing"), text("PC"), text("T_Nothing")}, xltypeErr},
        {"module not loaded", {text("/nowhere/none.xll"), text("T_Echo"), text("PC")}, xltypeErr},
        {"type letter unknown", {module, text("T_Echo"), text("PZ")}, xltypeErr},
        {"empty type text", {module, text("T_Echo"), text("")}, xltypeErr},
        {"module not a text", {number, text("T_Echo"), text("PC")}, xltypeErr},
        {"too few operands", {module, text("T_Echo")}, xltypeErr},
        {"help not a text", {module, text("T_Echo"), text("PC"), text("T_Echo"), text(""), number, text("c"),
                             number}, xltypeErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int rc = -1;
        EXPECT_EQ(register_with(c.opers, &rc), c.result);
        // A refusal shows only in the result's type; the call itself still succeeds.
        EXPECT_EQ(rc, xlretSuccess);
    }
}

TEST_F(StandIn, ReturnCodesAndHandOver) {
    XLOPER res{};
    EXPECT_EQ(excel4v(12345, &res, 0, nullptr), xlretInvXlfn);
    // The operand array is null, so the count has to be refused before any operand is read.
    EXPECT_EQ(excel4v(xlcMessage, &res, 300, nullptr), xlretInvCount);
    EXPECT_EQ(excel4(xlGetName, nullptr, 0), xlretInvXloper);

    // The caller's own path, Excel-owned until handed back.
    ASSERT_EQ(excel4(xlGetName, &res, 0), xlretSuccess);
    ASSERT_EQ(res.xltype, xltypeStr);
    EXPECT_EQ(excel().outstanding(), 1u);
    EXPECT_EQ(excel4(xlFree, nullptr, 1, &res), xlretSuccess);
    EXPECT_EQ(excel().outstanding(), 0u);

    XLOPER mine = text("not Excel's");
    EXPECT_EQ(excel4(xlFree, nullptr, 1, &mine), xlretSuccess);
    // Exactly one: the matched free of res above did not count as foreign.
    EXPECT_EQ(excel().foreign_frees(), 1u);
}

}  // namespace
