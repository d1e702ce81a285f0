// The add-in loaded once per test program through the stand-in for Excel, and the
// worksheet-level markets the tests share: a flat market where closed forms hold and a
// smiled EUR/USD market of five tenors with butterflies and risk reversals.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "excel/host.hpp"

namespace sheet {

using excel::Value;

// Kept loaded until the process ends, as Excel keeps an add-in for its session.
inline excel::AddIn& addin() {
    static excel::Host* host = new excel::Host();
    static excel::AddIn* loaded = new excel::AddIn(*host, SARNOVA_XLL);
    return *loaded;
}

inline Value call(const std::string& name, const std::vector<Value>& args) {
    return addin().call(name, args);
}

inline Value table(std::size_t rows, std::size_t cols, const std::vector<double>& numbers) {
    return excel::number_array(rows, cols, numbers);
}

inline Value cells(std::size_t rows, std::size_t cols, std::vector<Value> values) {
    excel::Array a;
    a.rows = rows;
    a.columns = cols;
    a.cells = std::move(values);
    return Value(std::move(a));
}

constexpr int valuation_date = 46013;  // Monday 22 December 2025

// USD and EUR discount factors.
inline Value usd_df() {
    return table(5, 2, {0.0833, 0.99640, 0.25, 0.98920, 0.5, 0.97860, 1, 0.95850, 2, 0.92100});
}
inline Value eur_df() {
    return table(5, 2, {0.0833, 0.99830, 0.25, 0.99490, 0.5, 0.98990, 1, 0.98000, 2, 0.96100});
}
// expiry, BF10, BF25, ATM, RR25, RR10, convention (spot delta to one year, then forward)
inline Value eurusd_quotes() {
    return table(5, 7, {0.0833, 0.0028, 0.0010, 0.0720, -0.0035, -0.0065, 1,
                        0.25,   0.0034, 0.0012, 0.0750, -0.0045, -0.0085, 1,
                        0.5,    0.0040, 0.0014, 0.0775, -0.0055, -0.0100, 1,
                        1,      0.0046, 0.0016, 0.0800, -0.0065, -0.0120, 1,
                        2,      0.0052, 0.0018, 0.0820, -0.0070, -0.0130, 11});
}
// one volatility at every tenor and pillar
inline Value flat_quotes(double vol) {
    std::vector<double> q;
    for (double t : {0.25, 0.5, 1.0, 2.0, 3.0})
        for (double v : {t, 0.0, 0.0, vol, 0.0, 0.0, 11.0}) q.push_back(v);
    return table(5, 7, q);
}

inline Value create_eurusd(const std::string& name, double spot = 1.1750) {
    return call("X_Process_Create", {name, valuation_date, spot, usd_df(), eur_df(),
                                     eurusd_quotes(), "Uni-SVI"});
}

inline Value create_flat(const std::string& name, double vol = 0.10) {
    return call("X_Process_Create", {name, valuation_date, 1.10, usd_df(), eur_df(),
                                     flat_quotes(vol), "PolyInDelta"});
}

// The text of a failure: the message, a line break, then the stack trace.
inline std::string message_of(const Value& v) {
    if (!v.is_text()) return "<not a text: " + excel::display(v) + ">";
    const std::string& t = v.text();
    return t.substr(0, t.find('\n'));
}

inline Value valuation(const std::string& name, const std::string& model,
                       const std::string& method, int first, int second, int tasks,
                       const std::string& product, double strike, double maturity,
                       double upper = 0, double lower = 0, double start = 0, double end = 0) {
    return call("X_Model_Valuation", {name, model, method, first, second, tasks, product, strike,
                                      maturity, upper, lower, start, end});
}

inline Value output(const std::string& model, const std::string& code) {
    return call("X_Model_Output", {model, code, 0, 0.0});
}

// The number X_Process_Info answers; a cell that shows no number fails the test and gives NaN.
inline double info_number(const std::string& process, const std::string& code, double t, double x,
                          double convention) {
    const Value v = call("X_Process_Info", {process, code, t, x, convention});
    if (!v.is_number())
        ADD_FAILURE() << code << " at t " << t << ", x " << x << ", convention " << convention << ": "
                      << excel::display(v);
    return v.is_number() ? v.number() : NAN;
}

inline double pv(const std::string& model) {
    const Value v = call("X_Model_Output", {model, "pv", 0, 0.0});
    if (!v.is_array()) ADD_FAILURE() << "pv of " << model << ": " << excel::display(v);
    return v.is_array() ? v.array().at(0, 0).number() : 0.0;
}

}  // namespace sheet
