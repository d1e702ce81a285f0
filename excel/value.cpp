/*
 * Compares values, renders them as text and copies Excel operands into them. Rendering sends
 * scalars through one visitor and walks arrays cell by cell, while from_oper builds a Value that
 * no longer depends on the operand's memory. Arrays are one flat list in row order, an arrangement
 * that indexing, display and conversion all rely on.
 */
#include "excel/value.hpp"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace excel {

// The column must be below columns: in a 2 x 3 array (0, 3) gives index 3, the cell (1, 0). An
// exception comes only past the end of the list.
const Value& Array::at(std::size_t r, std::size_t c) const { return cells.at(r * columns + c); }

bool Array::operator==(const Array& other) const {
    return rows == other.rows && columns == other.columns && cells == other.cells;
}

// Kinds are compared before contents, so the number 1 differs from TRUE and a missing value from
// nil.
bool Value::operator==(const Value& other) const { return data == other.data; }

// Expects rows * columns numbers in row order: 2, 2, {1, 2, 3, 4} puts 3 at (1, 0).
Value number_array(std::size_t rows, std::size_t columns, const std::vector<double>& numbers) {
    Array a{rows, columns, {}};
    a.cells.reserve(numbers.size());
    for (double x : numbers) a.cells.emplace_back(x);
    return Value(std::move(a));
}

std::string error_text(int code) {
    switch (code) {
        case xlerrNull: return "#NULL!";
        case xlerrDiv0: return "#DIV/0!";
        case xlerrValue: return "#VALUE!";
        case xlerrRef: return "#REF!";
        case xlerrName: return "#NAME?";
        case xlerrNum: return "#NUM!";
        case xlerrNA: return "#N/A";
        case xlerrGettingData: return "#GETTING_DATA";
        default: return "#ERR" + std::to_string(code);
    }
}

namespace {

std::string number_text(double x) {
    if (std::isnan(x)) return "#NUM!";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    char buf[32];
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3.
    std::snprintf(buf, sizeof buf, "%.15g", x);
    return buf;
}

std::string scalar_text(const Value& v) {
    struct Visitor {
        std::string operator()(const Missing&) const { return ""; }
        std::string operator()(const Nil&) const { return ""; }
        std::string operator()(double x) const { return number_text(x); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(bool b) const { return b ? "TRUE" : "FALSE"; }
        std::string operator()(const Error& e) const { return error_text(e.code); }
        // An array inside an array becomes a fixed mark, so display never recurses.
        std::string operator()(const Array&) const { return "{array}"; }
    };
    return std::visit(Visitor{}, v.data);
}

}  // namespace

std::string display(const Value& v) {
    if (!v.is_array()) return scalar_text(v);
    const Array& a = v.array();
    std::string out;
    for (std::size_t r = 0; r < a.rows; ++r) {
        if (r > 0) out += '\n';
        for (std::size_t c = 0; c < a.columns; ++c) {
            if (c > 0) out += '\t';
            out += scalar_text(a.at(r, c));
        }
    }
    return out;
}

std::ostream& operator<<(std::ostream& os, const Value& v) {
    // Indexed by the variant's alternative, so the order here must follow that of the variant.
    static const char* const kinds[] = {"missing", "nil", "number", "text", "boolean", "error", "array"};
    os << kinds[v.data.index()];
    if (v.is_array()) os << ' ' << v.array().rows << 'x' << v.array().columns;
    return os << " \"" << display(v) << '"';
}

Value from_oper(const XLOPER& op) {
    // The two ownership bits say who frees the operand, not what it holds; left in, they would
    // match no case.
    const std::uint16_t type = op.xltype & ~(xlbitXLFree | xlbitDLLFree);
    switch (type) {
        case xltypeNum: return Value(op.val.num);
        case xltypeStr: {
            if (op.val.str == nullptr) return Value(std::string());
            // The first byte is the length and no terminator is needed. Without the unsigned cast,
            // a length of 200 could read as -56.
            const auto length = static_cast<unsigned char>(op.val.str[0]);
            return Value(std::string(op.val.str + 1, length));
        }
        case xltypeBool: return Value(op.val.xbool != 0);
        case xltypeErr: return Value(Error{op.val.err});
        case xltypeInt: return Value(static_cast<double>(op.val.w));
        case xltypeMissing: return Value();
        case xltypeNil: return Value(Nil{});
        case xltypeMulti: {
            Array a{op.val.array.rows, op.val.array.columns, {}};
            const std::size_t n = a.rows * a.columns;
            a.cells.reserve(n);
            // Each element carries its own type and is converted by the same rules.
            for (std::size_t i = 0; i < n; ++i) a.cells.push_back(from_oper(op.val.array.lparray[i]));
            return Value(std::move(a));
        }
        default: return Value(Error{xlerrValue});
    }
}

}  // namespace excel
