// An add-in loaded where XLCALL32.DLL cannot be found: it still loads, every request for the
// host reports the failure, and binding later lets the next request succeed.

#include <excel/host.hpp>

#include <gtest/gtest.h>

namespace {

using excel::Value;

TEST(WithoutExcel, AddInLoadsAndTheNextRequestForTheHostReportsTheFailure) {
    excel::Host host(false);
    excel::AddIn addin(host, TEST_ADDIN_PATH);

    const Value failure = addin.call_procedure("T_Host", "P");
    ASSERT_TRUE(failure.is_text());
    EXPECT_NE(failure.text().find("Failed to load XLCALL32.DLL"), std::string::npos) << failure.text();
    EXPECT_EQ(addin.call_procedure("T_Host", "P"), failure) << "each request tries the binding again";
    EXPECT_EQ(addin.open(), 1) << "xlAutoOpen swallows the failure";
    EXPECT_EQ(addin.manager_info(Value(1.0)), Value(excel::Error{xlerrValue}));

    host.bind();
    EXPECT_EQ(addin.call_procedure("T_Host", "P"), Value("Generic Skorra Addin"))
        << "a host created after load keeps its default name";
    EXPECT_EQ(addin.open(), 1);
    const auto regs = host.excel().registrations();
    ASSERT_FALSE(regs.empty());
    for (const auto& r : regs) EXPECT_EQ(r.text(6), "Generic Skorra Addin");
    EXPECT_EQ(addin.call("T_Echo", {"bound"}), Value("bound"));
}

}  // namespace
