/*
 * Runs the sheet functions X_Process_Create and X_Process_Info end to end, checking the numbers
 * they return and the exact texts they fail with. Creation stores a market under a name in a
 * repository that outlives a single test, and each query looks that name up again, so a process
 * has to be created before it is read. Tests store under names of their own, while "X" is kept for
 * creations that must fail. Expected failure texts include the source position that raised them,
 * so moving the code behind a message changes the expected string here.
 */
#include "sheet.hpp"

#include <gsl/gsl_cdf.h>

#include <cmath>
#include <initializer_list>
#include <vector>

using namespace sheet;

namespace {

// Text put before a failed cell conversion that the add-in kit itself rejects. Messages are
// compared whole, so the namespace version and type name inside it have to match exactly. Text
// cells that do not parse as numbers fail with a lexical cast message that lacks this prefix.
const std::string kit_prefix = "xlOperand(511) [skorra::v0_1_0::xlOper4::castValue]: ";

// Fixes the valuation date and a spot of 1.1750, so tests that need another date or spot call
// X_Process_Create directly. Tables and smile name are passed on unchecked, which lets malformed
// ones reach the function under test.
Value create_with(const std::string& name, const Value& domestic, const Value& foreign,
                  const Value& quotes, const std::string& smile = "Uni-SVI") {
    return call("X_Process_Create",
                {name, valuation_date, 1.1750, domestic, foreign, quotes, smile});
}

// x is a strike or a delta depending on the code, and stays 0 for codes that need neither. Because
// t is a double, an omitted time cell cannot be expressed here; that case calls X_Process_Info
// itself with an empty Value.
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
    // The cash value takes no notice of the time argument, so the two reads must be identical, not
    // merely close.
    EXPECT_EQ(info("EURUSD.pf", "cash", 7.5).number(), cash);
    // The forward is the cash value times the foreign over the domestic discount factor. It is
    // built from the cash value read back, not from the typed spot, so it holds whatever lies
    // between those two.
    EXPECT_NEAR(info("EURUSD.pf", "forward", 1).number(), cash * 0.98 / 0.9585, 1e-12);
    EXPECT_NEAR(info("EURUSD.pf", "ivol_std_atm", 1).number(), 0.08, 1e-6);
    // the 25-delta call strike of the one-year smile carries the quoted 25-delta call volatility
    const double k25 = info("EURUSD.pf", "strike_by_delta", 1, 0.25, 1).number();
    // Going from delta to strike to volatility must meet the direct delta lookup, which ties the
    // two query routes to one smile.
    EXPECT_NEAR(info("EURUSD.pf", "ivol_by_strike", 1, k25).number(),
                info("EURUSD.pf", "ivol_by_delta", 1, 0.25, 1).number(), 1e-8);
    // The quoted call volatility is ATM plus butterfly plus half the risk reversal: 0.08 + 0.0016
    // - 0.0065 / 2 = 0.07835.
    EXPECT_NEAR(info("EURUSD.pf", "ivol_by_delta", 1, 0.25, 1).number(), 0.08 + 0.0016 - 0.00325,
                1e-6);
}

// A convention code is read digit by digit. The units digit is 1 for a plain delta and 0 for a
// premium-adjusted one, the tens digit is 1 for forward and 0 for spot delta, and the hundreds
// digit is 1 for an ATM at the forward and 0 for a delta-neutral ATM. So 11 is plain forward delta
// with a delta-neutral ATM, and 111 differs from it in the ATM rule alone.
TEST(ProcessFunctions, ConventionCodesTruncateAndSelectTheAtmRule) {
    ASSERT_EQ(create_eurusd("EURUSD.conv"), Value("EURUSD.conv"));
    // 10.9 is cut to 10, not rounded to 11, which would change the delta from premium-adjusted to
    // plain.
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
    // An empty cell fails conversion, so pairing it with a misspelt smile name shows which of the
    // two checks comes first.
    const Value bad_cell = cells(1, 2, {Value(1.0), Value(excel::Nil{})});
    // Every call runs while the array is being initialised, in the order listed. The loop below
    // only compares results already collected.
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
        // the discount curves end at 100 years
        {info("EURUSD.fail", "df_dom", 100.5), "no discount factor or forward at time 1.00500000e+02, the curves end at "
                                               "100 years, xlExports.hpp:183"},
    };
    for (const auto& c : cases) {
        // Stops at a numeric result, because the checks below read the text of the value.
        ASSERT_TRUE(c.result.is_text()) << c.message;
        EXPECT_EQ(message_of(c.result), c.message);
        // message, a line break, then the stack trace
        EXPECT_GT(c.result.text().size(), c.message.size() + 1) << c.message;
    }
}

TEST(ProcessFunctions, RangeCellsConvertOrFailWithTheKitText) {
    // one-row discount tables: ln DF is a straight line, so the factor comes back at every time
    auto df_of = [](const Value& domestic) {
        // Each conversion case stores under the same name again, so the factor read next belongs
        // to the latest table.
        const Value name = create_with("EURUSD.cells", domestic, eur_df(), eurusd_quotes());
        EXPECT_EQ(name, Value("EURUSD.cells"));
        return info("EURUSD.cells", "df_dom", 1).number();
    };
    EXPECT_NEAR(df_of(cells(1, 2, {Value(1.0), Value("0.97")})), 0.97, 1e-14);
    // A logical cell counts as a number: true is the time 1 here and the discount factor 1 in the
    // next case.
    EXPECT_NEAR(df_of(cells(1, 2, {Value(true), Value(0.96)})), 0.96, 1e-14);
    EXPECT_NEAR(df_of(cells(1, 2, {Value("1"), Value(true)})), 1.0, 1e-14);

    // Cells that must not turn into a number. Text has to be numeric to its last character, so the
    // trailing blank in "0.97 " is enough to fail.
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
    // Fails with a different message than the empty cell. With both tables bad at once, the
    // message reveals which one was converted first, and swapping them rules out that one kind of
    // error simply wins.
    const Value text_row = cells(1, 2, {Value(1.0), Value("x")});
    EXPECT_EQ(message_of(create_with("X", nil_row, text_row, eurusd_quotes())),
              "bad lexical cast: source type value could not be interpreted as target");
    EXPECT_EQ(message_of(create_with("X", text_row, nil_row, eurusd_quotes())),
              kit_prefix + "Unsupported conversion from xltypeNil");
}

// Inputs that used to build a wrong or unusable process are refused with their cause.
TEST(ProcessFunctions, InconsistentMarketsAreRefused) {
    // One half-year quote row in the order time, BF10, BF25, ATM, RR25, RR10, convention code. The
    // two arguments are Values so that text such as "nan" or "-inf" can be typed; it converts to a
    // double and is stopped by the finiteness check instead of by the cell conversion.
    const auto one_row = [](Value bf10, Value rr10) {
        return cells(1, 7, {0.5, std::move(bf10), 0.002, 0.06, 0.01, std::move(rr10), 1.0});
    };
    // The log of the factor drops by ln(0.96 / 0.5), about 0.65, within 0.001 years. Carried on at
    // that slope for 99 more years the exponent is near -65000, and the factor underflows to
    // exactly 0.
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
    // rfind with position 0 tests for a prefix. No creation above may have left a process behind,
    // and this holds only while no other test stores one under "X".
    EXPECT_EQ(message_of(info("X", "cash", 0)).rfind("object NOT in repository, X", 0), 0u);

    // a first discount row at time 0 is the curve's own point (0, 1)
    ASSERT_EQ(create_with("EURUSD.zero", table(2, 2, {0, 1, 1, 0.96}), eur_df(), eurusd_quotes()), Value("EURUSD.zero"));
    ASSERT_EQ(create_with("EURUSD.nozero", table(1, 2, {1, 0.96}), eur_df(), eurusd_quotes()), Value("EURUSD.nozero"));
    // Times inside, at and beyond the single one-year row, so extrapolation has to agree as well.
    // Equality is exact: the extra row at time 0 must not alter the curve even in the last digit.
    for (double t : {0.5, 1.0, 2.0, 5.0}) {
        EXPECT_EQ(info("EURUSD.zero", "df_dom", t), info("EURUSD.nozero", "df_dom", t)) << t;
        EXPECT_EQ(info("EURUSD.zero", "ivol_std_atm", t), info("EURUSD.nozero", "ivol_std_atm", t)) << t;
    }
    // Half way between ln 1 at time 0 and ln 0.96 at one year, the factor is exp(ln(0.96) / 2) =
    // sqrt(0.96), about 0.9798.
    EXPECT_NEAR(info("EURUSD.zero", "df_dom", 0.5).number(), std::sqrt(0.96), 1e-15);
}

// A creation that fails must leave the process already stored under that name untouched, while one
// that succeeds replaces it.
TEST(ProcessFunctions, FailedCreationKeepsTheEarlierProcess) {
    ASSERT_EQ(create_eurusd("EURUSD.keep", 1.20), Value("EURUSD.keep"));
    const double cash = info("EURUSD.keep", "cash", 0).number();
    const Value failed = create_with("EURUSD.keep", usd_df(), eur_df(),
                                     cells(1, 1, {Value(excel::Nil{})}));
    EXPECT_TRUE(failed.is_text());
    // Success also returns text, namely the name, so being text does not prove failure on its own.
    EXPECT_NE(failed, Value("EURUSD.keep"));
    EXPECT_EQ(info("EURUSD.keep", "cash", 0).number(), cash);
    // a new store under the name replaces it
    ASSERT_EQ(create_eurusd("EURUSD.keep", 1.10), Value("EURUSD.keep"));
    // Compares a ratio, so whatever factor lies between the typed spot and the cash value cancels
    // out.
    EXPECT_NEAR(info("EURUSD.keep", "cash", 0).number() / cash, 1.10 / 1.20, 1e-12);
}


namespace {

// Builds a process from a single quote row over the example curves. The row needs exactly seven
// numbers, in the order time, BF10, BF25, ATM, RR25, RR10, convention code.
Value create_quotes(const std::string& name, std::initializer_list<double> row, const std::string& smile) {
    return create_with(name, usd_df(), eur_df(), table(1, 7, std::vector<double>(row)), smile);
}

}  // namespace

TEST(ProcessFunctions, DeltasWithoutAStrikeGiveTexts) {
    ASSERT_EQ(create_eurusd("EURUSD.delta"), Value("EURUSD.delta"));
    // Common ending of the range messages. A delta typed in percent, 25 for 0.25, is refused and
    // not rescaled, and both ends of the range, 1 included, are excluded.
    const std::string range = ", a delta lies strictly between -1 and 1 and is not 0, Process.hpp:912";
    const struct {
        Value result;
        std::string message;
    } cases[] = {
        {info("EURUSD.delta", "strike_by_delta", 1, 25, 1), "no strike for delta 2.50000000e+01" + range},
        {info("EURUSD.delta", "ivol_by_delta", 1, 25, 1), "no strike for delta 2.50000000e+01" + range},
        {info("EURUSD.delta", "strike_by_delta", 1, 0, 0), "no strike for delta 0.00000000e+00" + range},
        {info("EURUSD.delta", "strike_by_delta", 1, -1.5, 11), "no strike for delta -1.50000000e+00" + range},
        {info("EURUSD.delta", "strike_by_std_delta", 1, 1, 0), "no strike for delta 1.00000000e+00" + range},
        // the spot delta of a one-year call reaches no further than the foreign discount factor
        {info("EURUSD.delta", "strike_by_delta", 1, 0.99, 1),
         "no strike for spot delta 9.90000000e-01, a spot delta stays below the foreign discount factor "
         "9.80000000e-01, Process.hpp:914"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.result), c.message);
    // a premium-adjusted call delta above the peak of its curve
    const std::string peak = message_of(info("EURUSD.delta", "strike_by_delta", 1, 0.9, 10));
    // A premium-adjusted call delta carries a factor K / F, so it goes to 0 for very low as well
    // as very high strikes and has a maximum in between. The height of that peak is a computed
    // number, hence only the text around it is compared.
    EXPECT_TRUE(peak.starts_with("no strike for premium-adjusted call delta 9.00000000e-01, the delta curve peaks at "))
        << peak;
    EXPECT_TRUE(peak.ends_with(", Process.hpp:917")) << peak;
    // what can be reached is: the strike of a delta has that delta at the volatility read there
    const double F = info("EURUSD.delta", "forward", 1).number(), df = info("EURUSD.delta", "df_fgn", 1).number();
    // Two plain and two premium-adjusted codes, one spot and one forward of each. The largest call
    // delta, 0.45, has to stay below the premium-adjusted peak, or no strike exists.
    for (double code : {1, 11, 0, 10})
        for (double delta : {-0.9, -0.01, 0.01, 0.45}) {
            const Value K = info("EURUSD.delta", "strike_by_delta", 1, delta, code);
            ASSERT_TRUE(K.is_number()) << code << " " << delta << ": " << message_of(K);
            const double s = info("EURUSD.delta", "ivol_by_delta", 1, delta, code).number();
            const double phi = delta > 0 ? 1 : -1, k = K.number();
            // At an expiry of one year the volatility is also the total standard deviation. Any
            // other expiry would need it multiplied by the square root of the time first.
            const double d1 = std::log(F / k) / s + s / 2;
            // Codes 1 and 0 are spot deltas and carry the foreign discount factor; 11 and 10 are
            // forward deltas and do not. For code 1 and delta 0.45 the normal probability to hit
            // is therefore 0.45 / 0.98, about 0.459.
            const double discount = code == 1 || code == 0 ? df : 1.0;
            // Plain deltas use d1. Premium-adjusted ones use d2 = d1 - s and the factor K / F,
            // because the premium is paid in the foreign currency.
            const double back = code == 1 || code == 11 ? phi * discount * gsl_cdf_ugaussian_P(phi * d1)
                                                        : phi * discount * gsl_cdf_ugaussian_P(phi * (d1 - s)) * k / F;
            EXPECT_NEAR(back, delta, 1e-9) << "code " << code << " delta " << delta;
        }
}

// Time limits differ by what is asked. Discount factors and forwards accept 0 to 100 years with
// both ends included, while a smile needs a time above 0 and at most 99 years. An omitted time
// cell counts as 0, so it works for the curves and fails for a smile.
TEST(ProcessFunctions, QueriesBeforeTodayOrAtNoStrikeGiveTexts) {
    ASSERT_EQ(create_eurusd("EURUSD.time"), Value("EURUSD.time"));
    const std::string today = ", a smile needs an expiry after today, Process.hpp:1080";
    const struct {
        Value result;
        std::string message;
    } cases[] = {
        {info("EURUSD.time", "ivol_by_strike", 1, 0), "no volatility at strike 0.00000000e+00, a strike must be "
                                                      "positive, Process.hpp:935"},
        {info("EURUSD.time", "ivol_by_strike", 1, -1.2), "no volatility at strike -1.20000000e+00, a strike must be "
                                                         "positive, Process.hpp:935"},
        {info("EURUSD.time", "df_dom", -0.5), "no discount factor or forward at time -5.00000000e-01, a time must not "
                                              "lie before today, xlExports.hpp:182"},
        {info("EURUSD.time", "df_fgn", -0.5), "no discount factor or forward at time -5.00000000e-01, a time must not "
                                              "lie before today, xlExports.hpp:182"},
        {info("EURUSD.time", "forward", -1), "no discount factor or forward at time -1.00000000e+00, a time must not "
                                             "lie before today, xlExports.hpp:182"},
        {info("EURUSD.time", "ivol_by_strike", 0, 1.2), "no smile at time 0.00000000e+00" + today},
        {call("X_Process_Info", {"EURUSD.time", "ivol_by_strike", Value(), 1.2, 0}),
         "no smile at time 0.00000000e+00" + today},
        {info("EURUSD.time", "ivol_std_atm", -1), "no smile at time -1.00000000e+00" + today},
        {info("EURUSD.time", "ivol_atm", 0, 0, 11), "no smile at time 0.00000000e+00" + today},
        {info("EURUSD.time", "strike_by_delta", -0.25, 0.25, 1), "no smile at time -2.50000000e-01" + today},
        // beyond the surface and the curves
        {info("EURUSD.time", "ivol_std_atm", 99.5), "no smile at time 9.95000000e+01, the vol surface ends at 99 years, "
                                                    "Process.hpp:1081"},
        {info("EURUSD.time", "forward", 1e300), "no discount factor or forward at time 1.00000000e+300, the curves end "
                                                "at 100 years, xlExports.hpp:183"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.result), c.message);
    // today itself has its discount factors and the forward
    EXPECT_EQ(info("EURUSD.time", "df_dom", 0), Value(1.0));
    EXPECT_EQ(info("EURUSD.time", "df_fgn", 0), Value(1.0));
    // Both factors are exactly 1 today, so the forward equals the cash value without rounding.
    EXPECT_EQ(info("EURUSD.time", "forward", 0), info("EURUSD.time", "cash", 0));
    // and so do the ends of the surface and of the curves
    EXPECT_TRUE(info("EURUSD.time", "ivol_std_atm", 99).is_number());
    EXPECT_TRUE(info("EURUSD.time", "df_dom", 100).is_number());

    // too close to today for the pillars to have strikes of their own
    ASSERT_EQ(create_with("EURUSD.time3", usd_df(), eur_df(), eurusd_quotes(), "ThreeSVI"), Value("EURUSD.time3"));
    // This time is above 0 and passes the expiry check. But its square root is 1e-50, so the
    // pillar strikes differ from the forward by far less than a double can resolve and coincide.
    EXPECT_EQ(message_of(info("EURUSD.time3", "strike_by_std_delta", 1e-100, 0.25)),
              "no smile at expiry 1.00000000e-100, the 10-delta put and 25-delta put pillars fall on one strike, "
              "Process.hpp:906");
    ASSERT_EQ(create_with("EURUSD.time0", usd_df(), eur_df(), eurusd_quotes(), "PolyInDelta"), Value("EURUSD.time0"));
    // The check for time 0 applies under this smile type too, before any smile is built.
    EXPECT_EQ(message_of(info("EURUSD.time0", "ivol_by_strike", 0, 1.2)), "no smile at time 0.00000000e+00" + today);
    // a day ahead is a smile
    EXPECT_TRUE(info("EURUSD.time3", "strike_by_std_delta", 1.0 / 365, 0.25).is_number());
}

// Volatilities read at a pillar must match the typed quotes, and a creation whose smile cannot do
// so is refused without storing anything.
TEST(ProcessFunctions, StoredSmilesGiveBackTheirQuotes) {
    // the Bi-SVI smile of a zero risk reversal reads its 25-delta vols back as quoted
    ASSERT_EQ(create_quotes("BI", {1, 0.0528, 0.016, 0.2, 0, 0, 11}, "Bi-SVI"), Value("BI"));
    // With no risk reversal the call and the put share one volatility, ATM plus butterfly: 0.2 +
    // 0.016 = 0.216.
    for (double delta : {0.25, -0.25}) {
        EXPECT_NEAR(info("BI", "ivol_by_delta", 1, delta, 11).number(), 0.216, 1e-9) << delta;
        EXPECT_NEAR(info("BI", "ivol_by_std_delta", 1, delta).number(), 0.216, 1e-9) << delta;
    }
    // An extreme row with a 300% ATM volatility, which must still be stored and read back.
    ASSERT_EQ(create_quotes("TS", {1, 0.3, 0.1, 3, -0.2, -0.4, 11}, "ThreeSVI"), Value("TS"));
    EXPECT_NEAR(info("TS", "ivol_std_atm", 1).number(), 3.0, 1e-9);
    // a smile that cannot give back its quotes is not stored
    const std::string refused = message_of(create_quotes("PID", {1, 0.2, 0.05, 0.08, 0, 0, 11}, "PolyInDelta"));
    // The typed put volatility is 0.08 + 0.2 - 0 / 2 = 0.28. What is read back depends on the fit,
    // so the comparison stops before that number.
    EXPECT_TRUE(refused.starts_with("PolyInDelta smile at expiry 1.00000000e+00 reads the 10-delta put vol back "
                                    "under forward delta with a delta-neutral ATM, typed 2.80000000e-01, read back "))
        << refused;
    EXPECT_TRUE(refused.ends_with(", Process.hpp:1070")) << refused;
    EXPECT_EQ(message_of(info("PID", "cash", 0)), "object NOT in repository, PID, Utility.hpp:1609");
    // the example market under every smile type
    for (const char* smile : {"PolyInDelta", "Uni-SVI", "Bi-SVI", "Tri-SVI", "ThreeSVI", "LowVolThreeSVI"})
        EXPECT_EQ(create_with("EURUSD.all", usd_df(), eur_df(), eurusd_quotes(), smile), Value("EURUSD.all")) << smile;
}

TEST(ProcessFunctions, FailedSolvesSayWhatWasSolvedAndWhen) {
    // rd 40%, rf 3%, vol 20%: at 50 years the foreign discount factor is below the 25-delta
    // pillars of a spot convention
    std::vector<double> dom, fgn;
    // Both curves have constant rates, so their extrapolation past the last row at 10 years keeps
    // the same rates.
    for (double t : {0.25, 0.5, 1.0, 2.0, 5.0, 10.0}) {
        dom.insert(dom.end(), {t, std::exp(-0.40 * t)});
        fgn.insert(fgn.end(), {t, std::exp(-0.03 * t)});
    }
    ASSERT_EQ(create_with("CARRY", table(6, 2, dom), table(6, 2, fgn), flat_quotes(0.2)), Value("CARRY"));
    // The requested delta 0.1 lies below the limit exp(-0.03 * 50) = 0.2231, but the smile at that
    // expiry also needs its 25-delta pillars, and 0.25 lies above it. Code 101 puts the ATM at the
    // forward; a delta-neutral ATM would already sit near exp(0.04 * 50 / 2) = 2.72 forwards,
    // outside the range that solve searches.
    const std::string spot = message_of(info("CARRY", "strike_by_delta", 50, 0.1, 101));
    EXPECT_TRUE(spot.starts_with("no 25-delta put strike under spot delta at expiry 5.00000000e+01, a spot delta "
                                 "stays below the foreign discount factor 2.2313"))
        << spot;
    // at 60 years the delta-neutral ATM strike lies beyond twice the forward: GSL's text
    // after what was solved
    const std::string atm = message_of(info("CARRY", "ivol_atm", 60, 0, 11));
    // The strike sought is the forward times exp(0.04 * 60 / 2), about 3.32 forwards. The root
    // search brackets only 0.5 to 2 forwards, so the function has the same sign at both ends. The
    // text quotes GSL's own file and line, which ties it to the library in use.
    EXPECT_EQ(atm, "no delta-neutral ATM strike between half and twice the forward at expiry 6.00000000e+01, gsl: "
                   "brent.c:74: endpoints do not straddle y=0: invalid argument supplied by user, Process.hpp:1120");
}

// Valuation dates whose spot date QuantLib cannot reach say which dates it can.
TEST(ProcessFunctions, ValuationDatesOutsideQuantLibsRangeSaySo) {
    const auto create = [](double date) {
        return call("X_Process_Create", {"EURUSD.date", date, 1.1750, usd_df(), eur_df(), eurusd_quotes(), "Uni-SVI"});
    };
    // 366 and 109573 lie one day outside each end of the range. The upper limit stops two days
    // short of QuantLib's last date, 31 December 2199, which leaves room for the spot date. The
    // cast to int prints -5 where to_string on the double would print -5.000000.
    for (double date : {-5.0, 1.0, 366.0, 109573.0, 2958465.0})
        EXPECT_EQ(message_of(create(date)),
                  "invalid valuation date, " + std::to_string(int(date)) +
                      ", the date must lie between 367 (1 January 1901) and 109572 (29 December 2199), xlExports.hpp:130");
    // Both limits are themselves accepted, and the second creation replaces the first under the
    // same name.
    for (double date : {367.0, 109572.0}) EXPECT_EQ(create(date), Value("EURUSD.date")) << date;
}
