#pragma once
// xlOper4, the owning wrapper of one Excel-4 operand, and the two views over one.

#include <skorra/xlcall.hpp>

#include <cstddef>
#include <string>

namespace skorra::v0_1_0 {

class ConstCellMatrixRef;

// An XLOPER that knows what it owns. It adds no members, so an xlOper4* is handed to
// Excel as an XLOPER* and an XLOPER* from Excel is read as an xlOper4.
//
// It owns memory exactly when its type word carries xlbitDLLFree: texts and cell blocks
// then come from malloc, because Excel gives them back through xlAutoFree, which frees
// them here. Memory Excel put into a result carries no free bit and is never freed here
// (it goes back with xlFree first); memory marked xlbitXLFree is Excel's and cannot be
// reset at all.
class xlOper4 : public XLOPER {
  public:
    xlOper4() noexcept;
    xlOper4(const xlOper4& other);
    xlOper4(xlOper4&& other) noexcept;
    xlOper4& operator=(const xlOper4& other);
    xlOper4& operator=(xlOper4&& other);
    ~xlOper4();

    // Frees what the operand owns and leaves it xltypeMissing. Raises for a text or
    // array marked xlbitXLFree, changing nothing.
    void reset();

    // A DLL-owned counted text; byte 0 holds min(length, 255) and all characters are
    // kept, so Excel shows the first 255.
    void setString(const std::string& text);
    void setString(const char* text);

    // A DLL-owned rows x columns array, every cell xltypeMissing or, with a fill, a deep
    // copy of it. Returns a view of this operand.
    ConstCellMatrixRef makeMulti(int rows, int columns, const xlOper4* fill = nullptr);

    // To int, double, std::string or bool.
    template <class T>
    T castValue() const;
    // To ConstCellMatrixRef, for an array operand.
    template <class T>
    T get() const;

  private:
    void adopt_text(char* block);
};

static_assert(sizeof(xlOper4) == sizeof(XLOPER));

template <>
int xlOper4::castValue<int>() const;
template <>
double xlOper4::castValue<double>() const;
template <>
std::string xlOper4::castValue<std::string>() const;
template <>
bool xlOper4::castValue<bool>() const;

// A read-only row-major view of an array operand; valid while it keeps its array.
class ConstCellMatrixRef {
  public:
    explicit ConstCellMatrixRef(const xlOper4* array) noexcept : array_(array) {}

    int rows() const noexcept { return array_->val.array.rows; }
    int columns() const noexcept { return array_->val.array.columns; }
    const xlOper4& operator()(int row, int column) const noexcept {
        // 65535 x 65535 cells overflow an int index.
        const std::size_t cell = std::size_t(row) * std::size_t(columns()) + std::size_t(column);
        return static_cast<const xlOper4*>(array_->val.array.lparray)[cell];
    }

  private:
    const xlOper4* array_;
};

template <>
ConstCellMatrixRef xlOper4::get<ConstCellMatrixRef>() const;

// The parameter type of a worksheet-function argument registered with the letter 'P':
// the operand Excel passes, read-only. Passed by value, as a bare pointer.
struct DataRange {
    const xlOper4* oper;

    const xlOper4& operator*() const noexcept { return *oper; }
    const xlOper4* operator->() const noexcept { return oper; }
};

// "xltypeStr|xlbitDLLFree" and the like.
std::string xltype_name(unsigned type);
// "xlerrNA" and the like; other codes in decimal.
std::string error_name(int code);

namespace detail {
// The type classes every test of the kit uses, free bits included in the comparison.
inline bool is_string(unsigned type) noexcept {
    return type == xltypeStr || type == (xltypeStr | xlbitXLFree) ||
           type == (xltypeStr | xlbitDLLFree);
}
inline bool is_array(unsigned type) noexcept {
    return type == xltypeMulti || type == (xltypeMulti | xlbitXLFree) ||
           type == (xltypeMulti | xlbitDLLFree);
}
}  // namespace detail

}  // namespace skorra::v0_1_0
