/*
 * Calls the add-in's Excel entry points directly and checks the result slot they return through.
 * Failures inside an entry point are expected to be swallowed and to show as #VALUE! or a plain 1.
 * tls_result() fills the calling thread's slot and xlAutoFree() releases what it holds, so each
 * text result here is freed once it has been checked. Tests that rely on a failed host binding ask
 * excel_present() first.
 */
#include "fixture.hpp"

#include <skorra/platform/platform.hpp>

#include <gtest/gtest.h>

#include <thread>

using namespace skorra_test;

namespace {

// Tries the load itself, so the answer matches what the host binding will meet.
bool excel_present() {
    return platform::load_library("XLCALL32.DLL") != nullptr;
}

void expect_value_error(const XLOPER* oper) {
    EXPECT_EQ(oper->xltype, xltypeErr);
    EXPECT_EQ(oper->val.err, xlerrValue);
}

}  // namespace

TEST(Host, BindingFailureRaisesEveryTimeAndLeavesNoHost) {
    if (excel_present())
        GTEST_SKIP() << "XLCALL32.DLL is loadable here";
    const std::string message =
        "skorra(244) [skorra::v0_1_0::detail::ExcelHost::ExcelHost]: Failed to load XLCALL32.DLL\n";
    // The second attempt shows that a failed construction is not remembered: instance() tries
    // again and raises the same text.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            detail::ExcelHost::instance();
            FAIL() << "no failure";
        } catch (const xlException& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    EXPECT_THROW(set_addin_name("Skorra Test Addin"), xlException);
    EXPECT_EQ(detail::excel4_entry, nullptr);
    EXPECT_EQ(xlAutoOpen(), 1);  // swallowed
}

TEST(Callbacks, AddInManagerInfoGivesValueErrorUnlessItCanName) {
    ExcelText one("1");
    ExcelText word("one");
    // None of these converts to action 1: they give another number or cannot become an int at all.
    const std::vector<xlOper4> actions = {number(2), integer(2), typed(xltypeMissing), number(-1),
                                          text("2"), error(xlerrNA)};
    for (const xlOper4& action : actions) {
        XLOPER copy = action;
        XLOPER* result = xlAddInManagerInfo(&copy);
        EXPECT_EQ(result, &tls_result_slot);
        expect_value_error(result);
    }
    XLOPER bad_text = word.oper();
    expect_value_error(xlAddInManagerInfo(&bad_text));  // bad_lexical_cast swallowed
    expect_value_error(xlAddInManagerInfo(nullptr));

    // With Excel loaded, action 1 could succeed, so the loop below runs only without it. It
    // includes 1.9, which truncates to 1, and the text "1", which parses to 1.
    if (excel_present())
        return;
    // Action 1 needs the host; without Excel the binding failure is swallowed.
    for (XLOPER action : {XLOPER(number(1)), XLOPER(integer(1)), XLOPER(number(1.9)), XLOPER(one.oper())})
        expect_value_error(xlAddInManagerInfo(&action));
}

TEST(Callbacks, RemoveThenCloseAndPlainCloseReturnOne) {
    // Closing first shows that a plain close does not request removal; only xlAutoRemove() sets
    // the flag.
    EXPECT_EQ(xlAutoClose(), 1);
    EXPECT_FALSE(detail::removal_requested);
    EXPECT_EQ(xlAutoRemove(), 1);
    EXPECT_TRUE(detail::removal_requested);
    EXPECT_EQ(xlAutoClose(), 1);  // without Excel the host request fails and is swallowed
    // The flag outlives this test, and a repeated run expects it to start false.
    detail::removal_requested = false;
}

TEST(Callbacks, AutoFreeReleasesWhatTheAddinHandedOut) {
    XLOPER* slot = tls_result(std::string(40, 't'));
    ASSERT_EQ(slot->xltype, xltypeStr | xlbitDLLFree);
    xlAutoFree(slot);
    EXPECT_EQ(slot->xltype, xltypeMissing);
    EXPECT_EQ(slot->val.str, nullptr);

    xlOper4 array;
    array.makeMulti(2, 2);
    const xlOper4 fill = text("x");
    // This call releases the 2 by 2 block, then gives each of the nine cells its own copy of the
    // text, all of which xlAutoFree() has to release.
    array.makeMulti(3, 3, &fill);
    xlAutoFree(&array);
    EXPECT_EQ(array.xltype, xltypeMissing);

    XLOPER value = number(4);
    xlAutoFree(&value);
    EXPECT_EQ(value.xltype, xltypeMissing);
    xlAutoFree(nullptr);
}

TEST(ResultSlot, EveryFormPresetsThenStores) {
    // Straight into the slot: every character is kept.
    const std::string long_text(300, 'L');
    xlOper4* slot = tls_result(long_text);
    EXPECT_EQ(slot, &tls_result_slot);
    EXPECT_EQ(slot->xltype, xltypeStr | xlbitDLLFree);
    // The length byte stops at 255 although all 300 characters are stored behind it.
    EXPECT_EQ(static_cast<unsigned char>(slot->val.str[0]), 255);
    EXPECT_EQ(std::string(slot->val.str + 1, 300), long_text);
    xlAutoFree(slot);

    // Through a temporary that is copied: the copy takes what Excel would show.
    slot = tls_result(long_text.c_str());
    EXPECT_EQ(slot->xltype, xltypeStr | xlbitDLLFree);
    EXPECT_EQ(counted_text(*slot), long_text.substr(0, 255));
    xlAutoFree(slot);

    slot = tls_result(xlError{xlerrNA});
    EXPECT_EQ(slot->xltype, xltypeErr);
    EXPECT_EQ(slot->val.err, xlerrNA);
    slot = tls_result(xlError{0x10000 + xlerrRef});
    EXPECT_EQ(slot->val.err, xlerrRef);  // the 16 low bits

    ExcelText excel("deep", xlbitXLFree);
    slot = tls_result(excel.oper());
    EXPECT_EQ(slot->xltype, xltypeStr | xlbitDLLFree);
    // The slot needs a block of its own, because its xlbitDLLFree would otherwise lead to a free
    // of Excel's memory.
    EXPECT_NE(slot->val.str, excel.oper().val.str);
    xlAutoFree(slot);

    expect_value_error(tls_result());
}

TEST(ResultSlot, IsZeroOnAFreshThreadAndPerThread) {
    const xlOper4* main_slot = tls_result(std::string("main"));
    bool zero = false;
    std::string seen;
    const xlOper4* thread_slot = nullptr;
    std::thread([&] {
        // The raw bytes are read before this thread's first tls_result() call, which would
        // overwrite the initial state.
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&tls_result_slot);
        zero = std::all_of(bytes, bytes + sizeof(XLOPER), [](unsigned char b) { return b == 0; });
        thread_slot = tls_result("thread");
        seen = counted_text(*thread_slot);
        // Freed inside the thread, since the slot ends with it; after join() the pointer is only
        // compared, never followed.
        xlAutoFree(const_cast<xlOper4*>(thread_slot));
    }).join();
    EXPECT_TRUE(zero);
    EXPECT_EQ(seen, "thread");
    EXPECT_NE(thread_slot, main_slot);
    EXPECT_EQ(counted_text(*main_slot), "main");
    xlAutoFree(const_cast<xlOper4*>(main_slot));
}
