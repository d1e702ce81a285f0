/*
 * Converts an operand to a C++ string, bool, int or double according to its type word, and names
 * types and error codes for messages. The int and double conversions send texts through the string
 * conversion and then parse them. A type without a conversion ends in fail, which throws an
 * xlException naming that type.
 */
#include <skorra/xlOperand.hpp>

#include <boost/lexical_cast.hpp>

#include <climits>
#include <cmath>

namespace skorra::v0_1_0 {

namespace {

constexpr const char* source = "skorra/xlOperand";
constexpr const char* cast_function = "skorra::v0_1_0::xlOper4::castValue";

// Being noreturn, it lets the conversions end in a call to it without a return statement.
[[noreturn]] void fail(int line, const char* function, const char* message, unsigned type) {
    throw xlException(format_location_message(source, line, function, message + xltype_name(type)));
}

// Truncation toward zero; NaN and values outside the int range give INT_MIN, as the
// processor's own conversion does.
int truncate_to_int(double value) {
    // The bounds are exclusive and one beyond the int range, so fractions that truncate into range
    // pass: 2147483647.9 gives 2147483647. NaN fails both comparisons, which is why the test is
    // written as a negation; casting it would be undefined.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

template <>
std::string xlOper4::castValue<std::string>() const {
    const unsigned type = xltype;
    if (detail::is_string(type)) {
        if (val.str == nullptr)
            return {};
        // The length byte is read as unsigned, so texts of 128 to 255 characters keep their
        // length.
        return std::string(val.str + 1, static_cast<unsigned char>(val.str[0]));
    }
    if (type == xltypeNum)
        return boost::lexical_cast<std::string>(val.num);
    if (type == xltypeInt)
        return boost::lexical_cast<std::string>(val.w);
    if (type == xltypeBool)
        return val.xbool != 0 ? "1" : "0";  // what lexical_cast of the bool gives
    if (type == xltypeErr)
        return error_name(val.err);
    fail(524, cast_function, "Cannot cast to string from ", type);
}

template <>
bool xlOper4::castValue<bool>() const {
    const unsigned type = xltype;
    if (type == xltypeNum)
        return val.num != 0;
    if (type == xltypeBool)
        return val.xbool != 0;
    if (type == xltypeInt)
        return val.w != 0;
    if (detail::is_string(type))
        return val.str != nullptr && val.str[0] != 0;
    fail(537, cast_function, "Cannot cast to bool from ", type);
}

template <>
int xlOper4::castValue<int>() const {
    const unsigned type = xltype;
    if (type == xltypeNum)
        return truncate_to_int(val.num);
    if (type == xltypeInt)
        return val.w;
    if (detail::is_string(type))
        return boost::lexical_cast<int>(castValue<std::string>());
    if (type == xltypeBool)
        return castValue<bool>() ? 1 : 0;
    fail(511, cast_function, "Unsupported conversion from ", type);
}

template <>
double xlOper4::castValue<double>() const {
    const unsigned type = xltype;
    if (type == xltypeNum)
        return val.num;
    if (type == xltypeInt)
        return val.w;
    if (detail::is_string(type))
        return boost::lexical_cast<double>(castValue<std::string>());
    if (type == xltypeBool)
        return castValue<bool>() ? 1.0 : 0.0;
    fail(511, cast_function, "Unsupported conversion from ", type);
}

template <>
ConstCellMatrixRef xlOper4::get<ConstCellMatrixRef>() const {
    if (!detail::is_array(xltype))
        fail(375, "skorra::v0_1_0::xlOper4::get", "Cannot cast to ConstCellMatrixRef from ", xltype);
    return ConstCellMatrixRef(this);
}

// Tests single bits, so ownership bits do not hide the type: a text with xlbitDLLFree gives
// "xltypeStr|xlbitDLLFree". A word with none of the known type bits gives "Unknown xltype".
std::string xltype_name(unsigned type) {
    std::string suffix;
    if (type & xlbitXLFree)
        suffix += "|xlbitXLFree";
    if (type & xlbitDLLFree)
        suffix += "|xlbitDLLFree";

    const char* name = "Unknown xltype";
    // xltypeBigData is the xltypeStr and xltypeInt bits together. It must be tested first and for
    // both bits, or it would be reported as xltypeStr.
    if ((type & xltypeBigData) == xltypeBigData)
        name = "xltypeBigData";
    else if (type & xltypeNum)
        name = "xltypeNum";
    else if (type & xltypeStr)
        name = "xltypeStr";
    else if (type & xltypeBool)
        name = "xltypeBool";
    else if (type & xltypeRef)
        name = "xltypeRef";
    else if (type & xltypeErr)
        name = "xltypeErr";
    else if (type & xltypeFlow)
        name = "xltypeFlow";
    else if (type & xltypeMulti)
        name = "xltypeMulti";
    else if (type & xltypeMissing)
        name = "xltypeMissing";
    else if (type & xltypeNil)
        name = "xltypeNil";
    else if (type & xltypeSRef)
        name = "xltypeSRef";
    else if (type & xltypeInt)
        name = "xltypeInt";
    return name + suffix;
}

std::string error_name(int code) {
    switch (code) {
    case xlerrNull: return "xlerrNull";
    case xlerrDiv0: return "xlerrDiv0";
    case xlerrValue: return "xlerrValue";
    case xlerrRef: return "xlerrRef";
    case xlerrName: return "xlerrName";
    case xlerrNum: return "xlerrNum";
    case xlerrNA: return "xlerrNA";
    case xlerrGettingData: return "xlerrGettingData";
    // An unlisted code is given as its decimal number, so 99 becomes "99".
    default: return std::to_string(code);
    }
}

}  // namespace skorra::v0_1_0
