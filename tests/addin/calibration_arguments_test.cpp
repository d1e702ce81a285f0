// Each calibration function hands every worksheet argument to its place in the model's
// constructor. A calibrated model reprices its vanillas whatever its parameters, so the check is
// against the same model built from the library's constructor with the same numbers: equal,
// exactly, on its grids, its calibrated parameters and the value of a window knock-out, which
// depends on the path and therefore on every parameter. The arguments all differ, so that two
// of them exchanged show.
#include "sheet.hpp"

#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>
#include <Ostrel/process/rates.hpp>

#include <ql/settings.hpp>
#include <ql/time/date.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace sheet;
using namespace Ostrel;

namespace {

// the grids of every calibration, and of every valuation model
constexpr int n_spot = 36, n_time = 9;
constexpr double horizon = 1.5;
constexpr int value_spot = 40, value_time = 12;

Ostrel::MatrixHandle matrix_of(const Value& v) {
    const excel::Array& a = v.array();
    Ostrel::MatrixHandle m = make_matrix(a.rows, a.columns);
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t j = 0; j < a.columns; ++j) m(i, j) = a.at(i, j).number();
    return m;
}

// mixing weight rising from 0.3 at time 0 to 0.7 at two years
Value mixing_weights() { return table(2, 2, {0, 0.3, 2, 0.7}); }

// times, then the spot/foreign, spot/domestic and domestic/foreign correlations
Value correlations() { return table(2, 4, {0.5, -0.35, 0.15, 0.45, 1.5, -0.25, 0.2, 0.3}); }

// Normal swaption volatilities in basis points, by option tenor (rows) and swap tenor (columns).
struct Swaptions {
    std::string currency;
    double bp[3][3];

    Value range() const {
        return cells(4, 4, {currency, "1Y", "2Y", "5Y",       //
                            "6M", bp[0][0], bp[0][1], bp[0][2],  //
                            "1Y", bp[1][0], bp[1][1], bp[1][2],  //
                            "2Y", bp[2][0], bp[2][1], bp[2][2]});
    }
    std::shared_ptr<SwaptionGenerator> generator(const Process& process,
                                                 const std::shared_ptr<Interp1D>& curve) const {
        Ostrel::MatrixHandle vols = make_matrix(3, 3);
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j) vols(i, j) = bp[i][j] / 10000;
        return std::make_shared<SwaptionGenerator>(process.date, currency, curve,
                                                   std::vector<std::string>{"6M", "1Y", "2Y"},
                                                   std::vector<std::string>{"1Y", "2Y", "5Y"}, vols);
    }
};

const Swaptions usd{"USD", {{95, 90, 84}, {92, 88, 82}, {88, 85, 80}}};
const Swaptions eur{"EUR", {{62, 66, 70}, {64, 67, 71}, {66, 69, 72}}};

// The knock-out call whose barriers are watched from a quarter to three quarters of a year.
std::shared_ptr<Product> window_knock_out() { return make_product("KOC", 1.17, 1.0, 1.30, 1.02, 0.25, 0.75); }

using Calibration = std::function<std::shared_ptr<IModel>(const std::shared_ptr<Process>&)>;
using Clone = std::function<std::shared_ptr<IModel>(const std::shared_ptr<IModel>&, const std::shared_ptr<Product>&)>;

template <class Model, class Calibrated = Model>
Clone clone_of() {
    return [](const std::shared_ptr<IModel>& calibrated, const std::shared_ptr<Product>& product) {
        const auto typed = std::dynamic_pointer_cast<Calibrated>(calibrated);
        EXPECT_TRUE(typed);
        return std::shared_ptr<IModel>(std::make_shared<Model>(value_spot, value_time, typed, product));
    };
}

// The three-factor arguments after the process, as the worksheet's ranges describe them.
struct ThreeFactor {
    std::shared_ptr<HullWhite1F> domestic, foreign;
    VectorHandle times, sf, sd, df;

    explicit ThreeFactor(const std::shared_ptr<Process>& p) {
        const Ostrel::MatrixHandle ts = matrix_of(correlations());
        times = VectorHandle(ts.column(0));
        sf = VectorHandle(ts.column(1));
        sd = VectorHandle(ts.column(2));
        df = VectorHandle(ts.column(3));
        QuantLib::Settings::instance().evaluationDate() = QuantLib::Date(p->date);
        domestic = std::make_shared<HullWhite1F>(0.1, times, usd.generator(*p, p->domestic_curve));
        foreign = std::make_shared<HullWhite1F>(0.1, times, eur.generator(*p, p->foreign_curve));
    }
};

struct Case {
    std::string function;
    std::vector<Value> further;  // the arguments after (model, process, n_spot, n_time, T)
    Calibration calibrate;
    Clone clone;
    std::vector<std::string> codes;
};

std::vector<Case> cases() {
    const std::vector<std::string> grids = {"spot_grid", "time_grid"};
    const auto with = [&](std::vector<std::string> codes) {
        codes.insert(codes.begin(), grids.begin(), grids.end());
        return codes;
    };
    const std::vector<std::string> ou_codes = with({"localvol", "vol_omega", "vol_alpha", "vol_rho", "mix_wgts"});
    return {
        {"X_Dupire_Calibrate",
         {},
         [](const auto& p) { return std::make_shared<Dupire>(n_spot, n_time, horizon, p); },
         clone_of<Dupire>(),
         with({"localvol"})},
        {"X_StaticReplication_Calibrate",
         {},
         [](const auto& p) { return std::make_shared<StaticReplication>(n_spot, n_time, horizon, p); },
         clone_of<StaticReplication>(),
         grids},
        {"X_MixedDupire_Calibrate",
         {mixing_weights(), 5},
         [](const auto& p) {
             return std::make_shared<MixedDupire>(n_spot, n_time, horizon, p, matrix_of(mixing_weights()), 5);
         },
         clone_of<MixedDupire>(),
         with({"localvol", "vol_omega", "vol_alpha", "mix_wgts"})},
        {"X_OUDupire_Calibrate",
         {mixing_weights(), 0.3, 1.7, 0.6, -0.4},
         [](const auto& p) {
             return std::make_shared<OUDupire>(n_spot, n_time, horizon, p, matrix_of(mixing_weights()), 0.3, 1.7, 0.6,
                                               -0.4);
         },
         clone_of<OUDupire>(),
         ou_codes},
        {"X_MCOUDupire_Calibrate",
         {mixing_weights(), 0.3, 1.7, 0.6, 5},
         [](const auto& p) {
             return std::make_shared<MCOUDupire>(n_spot, n_time, horizon, p, matrix_of(mixing_weights()), 0.3, 1.7, 0.6,
                                                 5);
         },
         clone_of<MCOUDupire>(),
         ou_codes},
        {"X_GeneralDupire_Calibrate",
         {correlations(), usd.range(), eur.range(), Value(), 0},
         [](const auto& p) {
             const ThreeFactor a(p);
             return std::make_shared<GeneralDupire>(n_spot, n_time, horizon, p, a.domestic, a.foreign, a.times, a.sf,
                                                    a.times, a.sd, a.times, a.df);
         },
         clone_of<GeneralDupire>(),
         with({"localvol"})},
        {"X_MixedGenDupire_Calibrate",
         {correlations(), usd.range(), eur.range(), mixing_weights(), 3},
         [](const auto& p) {
             const ThreeFactor a(p);
             return std::make_shared<MixedGeneralDupire>(n_spot, n_time, horizon, p, a.domestic, a.foreign, a.times,
                                                         a.sf, a.times, a.sd, a.times, a.df,
                                                         matrix_of(mixing_weights()), 3);
         },
         clone_of<MixedGeneralDupire>(),
         with({"localvol"})},
    };
}

// The worksheet's array against the library's matrix, element by element; the first difference
// is enough to tell.
void expect_same(const Value& sheet_value, const Ostrel::MatrixHandle& library, const std::string& what) {
    ASSERT_TRUE(sheet_value.is_array()) << what << ": " << excel::display(sheet_value);
    const excel::Array& a = sheet_value.array();
    ASSERT_EQ(a.rows, library.size1()) << what;
    ASSERT_EQ(a.columns, library.size2()) << what;
    ASSERT_GT(a.rows * a.columns, 0u) << what;
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t j = 0; j < a.columns; ++j)
            ASSERT_EQ(a.at(i, j).number(), library(i, j)) << what << " at (" << i << ", " << j << ")";
}

}  // namespace

TEST(CalibrationArguments, EachFunctionBuildsTheModelOfItsConstructor) {
    const QuantLib::SavedSettings saved;
    ASSERT_EQ(create_eurusd("EURUSD.args"), Value("EURUSD.args"));
    const auto process = std::make_shared<Process>(valuation_date, 1.1750, matrix_of(usd_df()), matrix_of(eur_df()),
                                                   matrix_of(eurusd_quotes()), SmileType::UniSVI);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.function);
        std::vector<Value> args = {"M.args", "EURUSD.args", n_spot, n_time, horizon};
        args.insert(args.end(), c.further.begin(), c.further.end());
        ASSERT_EQ(call(c.function, args), Value("M.args"));
        const std::shared_ptr<IModel> model = c.calibrate(process);
        for (const std::string& code : c.codes) expect_same(output("M.args", code), model->output(code, 0, 0.0), code);

        const auto product = window_knock_out();
        ASSERT_EQ(valuation("V.args", "M.args", "PDE", value_spot, value_time, 1, "KOC", product->strike,
                            product->maturity, product->upper_barrier, product->lower_barrier,
                            product->window_start, product->window_end),
                  Value("V.args"));
        const double value = c.clone(model, product)->output("pv", 0, 0.0)(0, 0);
        EXPECT_GT(value, 0.0);
        EXPECT_EQ(pv("V.args"), value);
    }
}
