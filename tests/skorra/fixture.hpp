#pragma once
// Operands as Excel makes them, for the kit's tests.

#include <skorra/skorra.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace skorra_test {

using namespace skorra::v0_1_0;

// A counted text in memory the test owns, standing for memory Excel owns: the kit must
// never free it (the sanitizer run catches a free of it).
class ExcelText {
  public:
    explicit ExcelText(const std::string& text, std::uint16_t free_bits = 0)
        : block_(text.size() + 1) {
        block_[0] = static_cast<char>(text.size() < 255 ? text.size() : 255);
        std::memcpy(block_.data() + 1, text.data(), text.size());
        oper_.val.str = block_.data();
        oper_.xltype = xltypeStr | free_bits;
    }
    const xlOper4& oper() const { return static_cast<const xlOper4&>(oper_); }

  private:
    std::vector<char> block_;
    XLOPER oper_{};
};

inline xlOper4 number(double value) {
    xlOper4 oper;
    oper.xltype = xltypeNum;
    oper.val.num = value;
    return oper;
}

inline xlOper4 integer(int value) {
    xlOper4 oper;
    oper.xltype = xltypeInt;
    oper.val.w = static_cast<std::int16_t>(value);
    return oper;
}

inline xlOper4 boolean(unsigned value) {
    xlOper4 oper;
    oper.xltype = xltypeBool;
    oper.val.xbool = static_cast<std::uint16_t>(value);
    return oper;
}

inline xlOper4 error(int code) {
    xlOper4 oper;
    oper.xltype = xltypeErr;
    oper.val.err = static_cast<std::uint16_t>(code);
    return oper;
}

inline xlOper4 text(const std::string& value) {
    xlOper4 oper;
    oper.setString(value);
    return oper;
}

// An operand with a bare type word and a zero value.
inline xlOper4 typed(std::uint16_t type) {
    xlOper4 oper;
    oper.xltype = type;
    return oper;
}

inline std::string counted_text(const XLOPER& oper) {
    return std::string(oper.val.str + 1, static_cast<unsigned char>(oper.val.str[0]));
}

// The text of a kit exception raised from the operand source.
inline std::string operand_message(int line, const std::string& function, const std::string& message) {
    return "xlOperand(" + std::to_string(line) + ") [skorra::v0_1_0::xlOper4::" + function + "]: " +
           message + "\n";
}

}  // namespace skorra_test
