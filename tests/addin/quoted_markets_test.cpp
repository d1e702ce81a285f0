// Markets as a trader types them: each quoted vol read back at its expiry under the row's own
// convention code is the quote, or the process is refused with a text that says which quote
// and what would come back; fits that stall are carried on; no stored smile has a negative
// density where prices are read; tables out of order say which table and row.
#include "sheet.hpp"

#include <gsl/gsl_cdf.h>

#include <cmath>
#include <string>
#include <vector>

using namespace sheet;

namespace {

struct Market {
    const char* name;
    double spot;
    std::vector<double> domestic, foreign;  // rows of (time, discount factor)
    std::vector<double> row;                // one quote row
    const char* smile;
};

Value create(const Market& m) {
    return call("X_Process_Create", {m.name, valuation_date, m.spot, table(m.domestic.size() / 2, 2, m.domestic),
                                     table(m.foreign.size() / 2, 2, m.foreign), table(1, 7, m.row), m.smile});
}

// the five typed pillar vols of a quote row, in pillar order
std::vector<double> typed(const std::vector<double>& q) {
    return {q[3] + q[1] - q[5] / 2, q[3] + q[2] - q[4] / 2, q[3], q[3] + q[2] + q[4] / 2, q[3] + q[1] + q[5] / 2};
}

const double pillar_delta[5] = {-0.10, -0.25, 0.0, 0.25, 0.10};

// What a trader reads back at the row's expiry under its own code: "ivol_by_delta" at the
// four delta pillars, "ivol_atm" for the ATM.
std::vector<double> read_back(const Market& m) {
    std::vector<double> read;
    for (size_t i = 0; i < 5; ++i)
        read.push_back(i == 2 ? info_number(m.name, "ivol_atm", m.row[0], 0, m.row[6])
                              : info_number(m.name, "ivol_by_delta", m.row[0], pillar_delta[i], m.row[6]));
    return read;
}

const Market usdjpy_5y = {"USDJPY.5Y", 155.5, {1, 0.99, 5, 0.95}, {1, 0.9646, 5, 0.8353},
                          {5, 0.023, 0.0062, 0.115, -0.032, -0.065, 10}, "Tri-SVI"};
const Market usdtry_5y = {"USDTRY.5Y", 42.5, {1, 0.7408, 5, 0.2231}, {1, 0.9646, 5, 0.8353},
                          {5, 0.103, 0.029, 0.29, 0.13, 0.27, 10}, "PolyInDelta"};

}  // namespace

TEST(QuotedMarkets, QuotesComeBackUnderTheirOwnConvention) {
    // USD/JPY 5Y in premium-adjusted forward delta: the stored standard Tri-SVI smile
    // re-expressed there missed the ATM by 0.5 bp and the 10-delta put by 0.4 bp before its
    // pillars were solved for
    const std::vector<double> quotes = typed(usdjpy_5y.row);
    ASSERT_EQ(create(usdjpy_5y), Value(usdjpy_5y.name)) << message_of(create(usdjpy_5y));
    const std::vector<double> read = read_back(usdjpy_5y);
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(read[i], quotes[i], 1e-4) << "pillar " << i;
    // every family under every code reads its quotes back, or is refused saying what to change
    int built = 0;
    for (const char* smile : {"PolyInDelta", "Uni-SVI", "Bi-SVI", "Tri-SVI", "ThreeSVI", "LowVolThreeSVI"})
        for (double code : {1, 11, 0, 10, 101, 111, 100, 110}) {
            Market m = usdjpy_5y;
            m.name = "USDJPY.5Y.any";
            m.smile = smile;
            m.row[6] = code;
            const Value created = create(m);
            if (created != Value(m.name)) {
                EXPECT_NE(message_of(created).find(", another smile type may fit these quotes, "), std::string::npos)
                    << smile << " " << code << ": " << message_of(created);
                continue;
            }
            ++built;
            const std::vector<double> back = read_back(m);
            for (size_t i = 0; i < 5; ++i)
                EXPECT_NEAR(back[i], quotes[i], 1e-4) << smile << " code " << code << " pillar " << i;
        }
    EXPECT_GE(built, 40);
    // and the quote is read where it was built: the strike of the quoted delta has that delta
    // at the volatility read there
    const double F = info_number(usdjpy_5y.name, "forward", 5, 0, 0);
    for (size_t i : {0, 1, 3, 4}) {
        const double K = info_number(usdjpy_5y.name, "strike_by_delta", 5, pillar_delta[i], 110);
        const double s = info_number(usdjpy_5y.name, "ivol_by_delta", 5, pillar_delta[i], 110) * std::sqrt(5.0);
        const double phi = pillar_delta[i] > 0 ? 1 : -1;
        const double d2 = std::log(F / K) / s - s / 2;
        EXPECT_NEAR(phi * gsl_cdf_ugaussian_P(phi * d2) * K / F, pillar_delta[i], 1e-9) << "pillar " << i;
    }
}

TEST(QuotedMarkets, AQuoteNoStoredSmileGivesBackIsRefusedNamingIt) {
    // premium-adjusted USD/TRY 5Y: no stored polynomial re-expressed in premium-adjusted
    // forward delta reads the 10-delta put back (0.2682 for a typed 0.258 before)
    const std::string text = message_of(create(usdtry_5y));
    EXPECT_TRUE(text.starts_with("PolyInDelta smile at expiry 5.00000000e+00 reads the 10-delta put vol back under "
                                 "premium-adjusted forward delta with a delta-neutral ATM, typed 2.58000000e-01, "
                                 "read back 2.68"))
        << text;
    EXPECT_TRUE(text.ends_with(", another smile type may fit these quotes, Process.hpp:1070")) << text;
    EXPECT_EQ(message_of(call("X_Process_Info", {usdtry_5y.name, "cash", 0, 0, 0})), "object NOT in repository, USDTRY.5Y, Utility.hpp:1609");
}

TEST(QuotedMarkets, FitsAtTheirIterationCapAreCarriedOn) {
    // USD/JPY 1M Bi-SVI ran into its 200 iterations and was refused, under code 0 and 1 alike
    for (double code : {0, 1}) {
        const Market m = {"USDJPY.1M", 155.8, {0.083333, 0.999583, 0.5, 0.997503, 1, 0.995012},
                          {0.083333, 0.996506, 0.5, 0.979219, 1, 0.958870},
                          {0.083333, 0.009, 0.0025, 0.105, -0.015, -0.028, code}, "Bi-SVI"};
        const Value created = create(m);
        ASSERT_EQ(created, Value(m.name)) << code << ": " << message_of(created);
        const std::vector<double> quotes = typed(m.row), read = read_back(m);
        for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(read[i], quotes[i], 1e-4) << "code " << code << " pillar " << i;
    }
}

TEST(QuotedMarkets, NegativeDensitiesAndArbitragedQuotesAreRefused) {
    // AUD/JPY 5Y with the ATM at the forward: the ThreeSVI smile dips below a zero density
    // between its 10-delta strikes (a digital call dearer as its strike rises)
    const Market audjpy = {"AUDJPY.5Y", 103, {1, 0.995, 5, 0.975}, {1, 0.9627, 5, 0.8270},
                           {5, 0.0238, 0.007, 0.125, -0.04, -0.076, 101}, "ThreeSVI"};
    const std::string text = message_of(create(audjpy));
    EXPECT_TRUE(text.starts_with("ThreeSVI smile at expiry 5.00000000e+00 has a negative density between its "
                                 "10-delta strikes "))
        << text;
    EXPECT_TRUE(text.ends_with(", another smile type may fit these quotes, Process.hpp:1074")) << text;
    // the quotes carry no arbitrage of their own: another family through them builds
    Market other = audjpy;
    other.smile = "Bi-SVI";
    EXPECT_EQ(create(other), Value(audjpy.name)) << message_of(create(other));

    // a 10-delta call at 7% beside 10% 25-delta and ATM vols: the quoted calls themselves
    // fall by more between the 25- and 10-delta call strikes than between ATM and 25-delta
    const Market bent = {"BENT", 1.175, {1, 0.9585, 2, 0.921}, {1, 0.98, 2, 0.961},
                         {1, -0.015, 0, 0.10, 0, -0.03, 11}, "PolyInDelta"};
    const std::string quoted = message_of(create(bent));
    EXPECT_TRUE(quoted.starts_with("the quotes at expiry 1.00000000e+00 carry an arbitrage: their call prices at the "
                                   "strikes "))
        << quoted;
    EXPECT_TRUE(quoted.ends_with(" do not fall convexly in strike, change the quotes, Process.hpp:1072")) << quoted;
}

TEST(QuotedMarkets, TablesOutOfOrderNameTheTableAndTheRow) {
    const std::string gsl = ", gsl: interp.c:";
    const Value quotes = eurusd_quotes();
    const struct {
        Value domestic, foreign, quotes;
        std::string starts, line;
    } cases[] = {
        {table(3, 2, {0.25, 0.99, 1, 0.96, 0.5, 0.98}), eur_df(), quotes,
         "domestic discount factor table row 3 time 5.00000000e-01 does not come after the row before", "1010"},
        {usd_df(), table(3, 2, {0.25, 0.99, 1, 0.96, 1, 0.95}), quotes,
         "foreign discount factor table row 3 time 1.00000000e+00 does not come after the row before", "1011"},
        {usd_df(), eur_df(),
         table(2, 7, {1, 0.0046, 0.0016, 0.08, -0.0065, -0.012, 1, 0.5, 0.004, 0.0014, 0.0775, -0.0055, -0.01, 1}),
         "vol quote table row 2 time 5.00000000e-01 does not come after the row before", "1042"},
    };
    for (const auto& c : cases) {
        const std::string text = message_of(call("X_Process_Create", {"ORDER", valuation_date, 1.175, c.domestic,
                                                                        c.foreign, c.quotes, "Uni-SVI"}));
        EXPECT_TRUE(text.starts_with(c.starts + gsl)) << text;
        EXPECT_NE(text.find("x values must be strictly increasing"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(", Process.hpp:" + c.line)) << text;
    }
}

TEST(QuotedMarkets, TheReadBackReachesTheTenDeltaCall) {
    // a 28% 10-delta call over a tame put wing: the row's own smile gives it back at the
    // strike it was built on, the stored smile re-expressed at the expiry does not
    const Market m = {"CALLWING", 1.175, {0.0833, 0.9964, 1, 0.9585, 2, 0.921}, {0.0833, 0.9983, 1, 0.98, 2, 0.961},
                      {1, 0.105, 0.0225, 0.08, 0.035, 0.19, 11}, "PolyInDelta"};
    const std::string text = message_of(create(m));
    EXPECT_TRUE(text.starts_with("PolyInDelta smile at expiry 1.00000000e+00 reads the 10-delta call vol back under "
                                 "forward delta with a delta-neutral ATM, typed 2.80000000e-01, read back "))
        << text;
}

TEST(QuotedMarkets, WingsBelowZeroVarianceReadTheFloorAndCalibrate) {
    // a call wing falling beyond the 25-delta call: the ThreeSVI variance turns negative far
    // out, where every read takes the floor sqrt(1e-10)
    const Market m = {"FLOOR", 1.175, {0.0833, 0.9964, 0.25, 0.9892, 0.5, 0.9786, 1, 0.9585, 2, 0.921},
                      {0.0833, 0.9983, 0.25, 0.9949, 0.5, 0.9899, 1, 0.98, 2, 0.961},
                      {1, 0.0165, 0.005, 0.10, -0.02, -0.047, 11}, "ThreeSVI"};
    ASSERT_EQ(create(m), Value(m.name)) << message_of(create(m));
    for (double K : {20.0, 100.0, 1000.0}) EXPECT_EQ(info_number(m.name, "ivol_by_strike", 1, K, 0), std::sqrt(1e-10));
    EXPECT_GT(info_number(m.name, "ivol_by_strike", 1, 5, 0), 0.05);
    // Dupire calibrates on it, and its one-year call is the Black value of the smile
    ASSERT_EQ(call("X_Dupire_Calibrate", {"FLOOR.LV", m.name, 200, 50, 1.0}), Value("FLOOR.LV"));
    ASSERT_EQ(valuation("FLOOR.C", "FLOOR.LV", "PDE", 200, 50, 1, "C", 1.2, 1), Value("FLOOR.C"));
    const double F = info_number(m.name, "forward", 1, 0, 0), df = info_number(m.name, "df_dom", 1, 0, 0);
    const double s = info_number(m.name, "ivol_by_strike", 1, 1.2, 0);
    const double d1 = std::log(F / 1.2) / s + s / 2;
    const double black = df * (F * gsl_cdf_ugaussian_P(d1) - 1.2 * gsl_cdf_ugaussian_P(d1 - s));
    EXPECT_NEAR(pv("FLOOR.C"), black, 0.02 * black);
}

TEST(QuotedMarkets, AnOmittedConventionIsPremiumAdjustedSpotDelta) {
    ASSERT_EQ(create_eurusd("EURUSD.omit"), Value("EURUSD.omit"));
    const double omitted = call("X_Process_Info", {"EURUSD.omit", "ivol_by_delta", 1, 0.10, Value()}).number();
    EXPECT_EQ(omitted, info_number("EURUSD.omit", "ivol_by_delta", 1, 0.10, 0));
    EXPECT_NE(omitted, info_number("EURUSD.omit", "ivol_by_delta", 1, 0.10, 11));
}

TEST(QuotedMarkets, TheStoredSmileMustMeetItsOwnPillars) {
    // a nearly flat 6M row in premium-adjusted spot delta with the ATM at the forward: the
    // row's Uni-SVI smile gives back its quotes, the one stored at the standard pillars runs
    // off to 58% at its 10-delta put
    const Market m = {"STORED", 10, {1, 0.95151150, 10, 0.60833167}, {1, 0.96894623, 10, 0.72945210},
                      {0.5, 0.000138, 0.000039, 0.037590, 0.001744, 0.002907, 100}, "Uni-SVI"};
    const std::string text = message_of(create(m));
    // the stored and read-back vols of this ill-conditioned fit move in their last digits with
    // the C runtime's exp and log
    const std::string head = "Uni-SVI smile misses the standard 10-delta put vol at expiry 5.00000000e-01, typed "
                             "3.62745000e-02, stored 3.627";
    EXPECT_TRUE(text.starts_with(head)) << text;
    const std::size_t back = text.find("read back ");
    ASSERT_NE(back, std::string::npos) << text;
    EXPECT_GT(std::stod(text.substr(back + 10)), 0.5) << text;
    EXPECT_TRUE(text.ends_with(", another smile type may fit these quotes, Process.hpp:1068")) << text;
}
