#include "sheet.hpp"

#include <cmath>

using namespace sheet;

namespace {

const std::string kit_prefix = "xlOperand(511) [skorra::v0_1_0::xlOper4::castValue]: ";

Value create_with(const std::string& name, const Value& domestic, const Value& foreign,
                  const Value& quotes, const std::string& smile = "Uni-SVI") {
    return call("X_Process_Create",
                {name, valuation_date, 1.1750, domestic, foreign, quotes, smile});
}

Value info(const std::string& process, const std::string& code, double t, double x = 0,
           double convention = 1) {
    return call("X_Process_Info", {process, code, t, x, convention});
}

}  // namespace

TEST(ProcessFunctions, CreateReturnsTheNameAndInfoAnswersNumbers) {
    ASSERT_EQ(create_eurusd("EURUSD.pf"), Value("EURUSD.pf"));
    EXPECT_NEAR(info("EURUSD.pf", "df_dom", 1).number(), 0.95850, 1e-12);
    EXPECT_NEAR(info("EURUSD.pf", "df_fgn", 1).number(), 0.98000, 1e-12);
    const double cash = info("EURUSD.pf", "cash", 0).number();
    EXPECT_EQ(info("EURUSD.pf", "cash", 7.5).number(), cash);
    EXPECT_NEAR(info("EURUSD.pf", "forward", 1).number(), cash * 0.98 / 0.9585, 1e-12);
    EXPECT_NEAR(info("EURUSD.pf", "ivol_std_atm", 1).number(), 0.08, 1e-6);
    // the 25-delta call strike of the one-year smile carries the quoted 25-delta call volatility
    const double k25 = info("EURUSD.pf", "strike_by_delta", 1, 0.25, 1).number();
    EXPECT_NEAR(info("EURUSD.pf", "ivol_by_strike", 1, k25).number(),
                info("EURUSD.pf", "ivol_by_delta", 1, 0.25, 1).number(), 1e-8);
    EXPECT_NEAR(info("EURUSD.pf", "ivol_by_delta", 1, 0.25, 1).number(), 0.08 + 0.0016 - 0.00325,
                1e-6);
}

TEST(ProcessFunctions, ConventionCodesTruncateAndSelectTheAtmRule) {
    ASSERT_EQ(create_eurusd("EURUSD.conv"), Value("EURUSD.conv"));
    EXPECT_EQ(info("EURUSD.conv", "ivol_atm", 1, 0, 10.9), info("EURUSD.conv", "ivol_atm", 1, 0, 10));
    const double neutral = info("EURUSD.conv", "ivol_atm", 1, 0, 11).number();
    const double at_forward = info("EURUSD.conv", "ivol_atm", 1, 0, 111).number();
    EXPECT_NE(neutral, at_forward);
    // at the forward the ATM volatility is the volatility at the forward strike
    const double F = info("EURUSD.conv", "forward", 1).number();
    EXPECT_NEAR(at_forward, info("EURUSD.conv", "ivol_by_strike", 1, F).number(), 1e-8);
}

TEST(ProcessFunctions, FailureTexts) {
    ASSERT_EQ(create_eurusd("EURUSD.fail"), Value("EURUSD.fail"));
    const Value bad_cell = cells(1, 2, {Value(1.0), Value(excel::Nil{})});
    const struct {
        Value result;
        std::string message;
    } cases[] = {
        // the smile name is checked before any table is read
        {create_with("X", usd_df(), bad_cell, eurusd_quotes(), "uni-svi"), "invalid interpolation, xlExports.hpp:135"},
        {create_with("X", usd_df(), eur_df(), eurusd_quotes(), "Uni-SVI "), "invalid interpolation, xlExports.hpp:135"},
        {info("nowhere", "nonsense", 1), "object NOT in repository, nowhere, Utility.hpp:1609"},
        {info("eurusd.fail", "cash", 1), "object NOT in repository, eurusd.fail, Utility.hpp:1609"},
        {info("EURUSD.fail", "Cash", 1), "invalid info string, xlExports.hpp:186"},
        {info("EURUSD.fail", "ivol_atm", 1, 0, 2), "invalid delta convention, 2, xlExports.hpp:179"},
        {info("EURUSD.fail", "ivol_by_delta", 1, 0.25, -1), "invalid delta convention, -1, xlExports.hpp:179"},
        {info("EURUSD.fail", "ivol_atm", 1, 0, NAN), "invalid delta convention, nan, xlExports.hpp:171"},
        // an omitted range reaches the constructor as 0 x 0, a single cell as 1 x 1
        {create_with("X", usd_df(), eur_df(), Value()), "empty vol quote table, Process.hpp:1031"},
        {create_with("X", Value(0.97), eur_df(), eurusd_quotes()), "discount factor table needs rows of time and discount factor, Process.hpp:1006"},
        // the discount curves end at 100 years; GSL's error comes through the throwing handler
        {info("EURUSD.fail", "df_dom", 100.5), "gsl: interp.c:150: interpolation error: input domain error"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.result.is_text()) << c.message;
        EXPECT_EQ(message_of(c.result), c.message);
        // message, a line break, then the stack trace
        EXPECT_GT(c.result.text().size(), c.message.size() + 1) << c.message;
    }
}

TEST(ProcessFunctions, RangeCellsConvertOrFailWithTheKitText) {
    // one-row discount tables: ln DF is a straight line, so the factor comes back at every time
    auto df_of = [](const Value& domestic) {
        const Value name = create_with("EURUSD.cells", domestic, eur_df(), eurusd_quotes());
        EXPECT_EQ(name, Value("EURUSD.cells"));
        return info("EURUSD.cells", "df_dom", 1).number();
    };
    EXPECT_NEAR(df_of(cells(1, 2, {Value(1.0), Value("0.97")})), 0.97, 1e-14);
    EXPECT_NEAR(df_of(cells(1, 2, {Value(true), Value(0.96)})), 0.96, 1e-14);
    EXPECT_NEAR(df_of(cells(1, 2, {Value("1"), Value(true)})), 1.0, 1e-14);

    const struct {
        Value cell;
        std::string message;
    } failures[] = {
        {Value(excel::Nil{}), kit_prefix + "Unsupported conversion from xltypeNil"},
        {Value(excel::Error{xlerrNA}), kit_prefix + "Unsupported conversion from xltypeErr"},
        {Value("0.97 "), "bad lexical cast: source type value could not be interpreted as target"},
    };
    for (const auto& f : failures) {
        const Value r = create_with("EURUSD.cells", cells(1, 2, {Value(1.0), f.cell}), eur_df(),
                                    eurusd_quotes());
        EXPECT_EQ(message_of(r), f.message);
    }
    // the quote table is converted first, then the foreign, then the domestic table
    const Value nil_row = cells(1, 2, {Value(1.0), Value(excel::Nil{})});
    const Value text_row = cells(1, 2, {Value(1.0), Value("x")});
    EXPECT_EQ(message_of(create_with("X", nil_row, text_row, eurusd_quotes())),
              "bad lexical cast: source type value could not be interpreted as target");
    EXPECT_EQ(message_of(create_with("X", text_row, nil_row, eurusd_quotes())),
              kit_prefix + "Unsupported conversion from xltypeNil");
}

// Inputs that used to build a wrong or unusable process are refused with their cause.
TEST(ProcessFunctions, InconsistentMarketsAreRefused) {
    const auto one_row = [](Value bf10, Value rr10) {
        return cells(1, 7, {0.5, std::move(bf10), 0.002, 0.06, 0.01, std::move(rr10), 1.0});
    };
    const Value steep = table(2, 2, {1, 0.96, 1.001, 0.5});
    const struct {
        Value result;
        std::string message;
    } cases[] = {
        // the 10-delta put volatility 6% + 0.5% - 16%/2
        {create_with("X", usd_df(), eur_df(), one_row(0.005, 0.16)),
         "pillar volatility must be positive, 5.00000000e-01, 10-delta put, -1.50000000e-02, Process.hpp:1039"},
        {create_with("X", usd_df(), eur_df(), one_row("nan", 0.01)),
         "vol quote must be finite, 5.00000000e-01, BF10, nan, Process.hpp:1038"},
        {create_with("X", usd_df(), eur_df(), one_row(0.005, "-inf")),
         "vol quote must be finite, 5.00000000e-01, RR10, -inf, Process.hpp:1038"},
        {create_with("X", steep, eur_df(), eurusd_quotes(), "PolyInDelta"),
         "domestic discount factors extrapolated to 100 years are not positive and finite, 0.00000000e+00, Process.hpp:1024"},
        {call("X_Process_Create", {"X", valuation_date, 1e155, usd_df(), eur_df(), eurusd_quotes(), "PolyInDelta"}),
         "spot must lie between 1e-100 and 1e100, 1.00000000e+155, Process.hpp:1022"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.result), c.message);
    EXPECT_EQ(message_of(info("X", "cash", 0)).rfind("object NOT in repository, X", 0), 0u);

    // a first discount row at time 0 is the curve's own point (0, 1)
    ASSERT_EQ(create_with("EURUSD.zero", table(2, 2, {0, 1, 1, 0.96}), eur_df(), eurusd_quotes()), Value("EURUSD.zero"));
    ASSERT_EQ(create_with("EURUSD.nozero", table(1, 2, {1, 0.96}), eur_df(), eurusd_quotes()), Value("EURUSD.nozero"));
    for (double t : {0.5, 1.0, 2.0, 5.0}) {
        EXPECT_EQ(info("EURUSD.zero", "df_dom", t), info("EURUSD.nozero", "df_dom", t)) << t;
        EXPECT_EQ(info("EURUSD.zero", "ivol_std_atm", t), info("EURUSD.nozero", "ivol_std_atm", t)) << t;
    }
    EXPECT_NEAR(info("EURUSD.zero", "df_dom", 0.5).number(), std::sqrt(0.96), 1e-15);
}

TEST(ProcessFunctions, FailedCreationKeepsTheEarlierProcess) {
    ASSERT_EQ(create_eurusd("EURUSD.keep", 1.20), Value("EURUSD.keep"));
    const double cash = info("EURUSD.keep", "cash", 0).number();
    const Value failed = create_with("EURUSD.keep", usd_df(), eur_df(),
                                     cells(1, 1, {Value(excel::Nil{})}));
    EXPECT_TRUE(failed.is_text());
    EXPECT_NE(failed, Value("EURUSD.keep"));
    EXPECT_EQ(info("EURUSD.keep", "cash", 0).number(), cash);
    // a new store under the name replaces it
    ASSERT_EQ(create_eurusd("EURUSD.keep", 1.10), Value("EURUSD.keep"));
    EXPECT_NEAR(info("EURUSD.keep", "cash", 0).number() / cash, 1.10 / 1.20, 1e-12);
}

