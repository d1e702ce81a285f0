#pragma once
// A cell value as the stand-in for Excel sees it: what a worksheet passes to a function and
// what a function hands back, without the operand record's ownership rules.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include <skorra/xlcall.hpp>

namespace excel {

struct Missing {
    bool operator==(const Missing&) const = default;
};

struct Nil {
    bool operator==(const Nil&) const = default;
};

struct Error {
    int code = xlerrValue;
    bool operator==(const Error&) const = default;
};

struct Value;

// Cells row by row: the cell in row r and column c is cells[r * columns + c].
struct Array {
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<Value> cells;

    const Value& at(std::size_t r, std::size_t c) const;
    bool operator==(const Array& other) const;
};

struct Value {
    std::variant<Missing, Nil, double, std::string, bool, Error, Array> data;

    Value() = default;
    Value(double x) : data(x) {}
    Value(int x) : data(static_cast<double>(x)) {}
    Value(std::string s) : data(std::move(s)) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(bool b) : data(b) {}
    Value(Error e) : data(e) {}
    Value(Nil n) : data(n) {}
    Value(Array a) : data(std::move(a)) {}

    bool is_missing() const { return std::holds_alternative<Missing>(data); }
    bool is_number() const { return std::holds_alternative<double>(data); }
    bool is_text() const { return std::holds_alternative<std::string>(data); }
    bool is_bool() const { return std::holds_alternative<bool>(data); }
    bool is_error() const { return std::holds_alternative<Error>(data); }
    bool is_array() const { return std::holds_alternative<Array>(data); }

    // Each accessor throws std::bad_variant_access for a value of another kind.
    double number() const { return std::get<double>(data); }
    const std::string& text() const { return std::get<std::string>(data); }
    bool boolean() const { return std::get<bool>(data); }
    int error() const { return std::get<Error>(data).code; }
    const Array& array() const { return std::get<Array>(data); }

    bool operator==(const Value&) const;
};

// A rows x columns array of numbers, row by row.
Value number_array(std::size_t rows, std::size_t columns, const std::vector<double>& numbers);

// Excel's display names of the error values ("#VALUE!", "#N/A", ...); other codes print as
// "#ERR<code>".
std::string error_text(int code);

// The value as a worksheet shows it: texts unquoted, numbers with up to 15 significant
// digits, TRUE/FALSE, error names, an empty text for missing and nil, arrays as rows of
// cells separated by tabs and line breaks.
std::string display(const Value& v);

// The kind and the display text, for test failures and diagnostics.
std::ostream& operator<<(std::ostream& os, const Value& v);

// Reads an operand record into a value: integers become numbers, references and flows
// become #VALUE!, counted texts are read by their length byte. Nothing is freed or changed.
Value from_oper(const XLOPER& op);

}  // namespace excel
