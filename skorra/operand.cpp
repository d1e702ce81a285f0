#include <skorra/xlOperand.hpp>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace skorra::v0_1_0 {

namespace {

constexpr const char* source = "skorra/xlOperand";
constexpr std::size_t max_dimension = 65535;

void set_default(XLOPER& oper) noexcept {
    std::memset(&oper.val, 0, sizeof oper.val);
    oper.xltype = xltypeMissing;
}

// Whether reset would free a block behind this type word.
bool frees_block(unsigned type) noexcept {
    return (type & (xltypeStr | xltypeMulti)) && (type & xlbitDLLFree) && !(type & xlbitXLFree);
}

xlOper4* cells_of(XLOPER& oper) noexcept {
    return static_cast<xlOper4*>(oper.val.array.lparray);
}

// Releases an owned cell block. A cell holding Excel's memory (xlbitXLFree) is left
// alone instead of raising, so that the block itself is always freed.
void release_cells(XLOPER& array) noexcept;

void release_cell(xlOper4& cell) noexcept {
    const unsigned type = cell.xltype;
    if ((type & (xltypeStr | xltypeMulti)) && (type & xlbitXLFree)) {
        set_default(cell);
        return;
    }
    cell.reset();
}

void release_cells(XLOPER& array) noexcept {
    xlOper4* cells = cells_of(array);
    if (cells != nullptr) {
        const std::size_t count =
            std::size_t(array.val.array.rows) * std::size_t(array.val.array.columns);
        for (std::size_t i = 0; i < count; ++i) {
            release_cell(cells[i]);
            cells[i].~xlOper4();
        }
    }
    std::free(cells);
}

}  // namespace

xlOper4::xlOper4() noexcept : XLOPER{} {
    set_default(*this);
}

xlOper4::xlOper4(const xlOper4& other) : xlOper4() {
    *this = other;
}

xlOper4::xlOper4(xlOper4&& other) noexcept : XLOPER(other) {
    set_default(other);
}

// The source may be a cell of this operand's own array, which the reset frees: its value is
// taken over first, and given back should the reset raise (it raises before freeing anything).
xlOper4& xlOper4::operator=(xlOper4&& other) {
    if (this != &other) {
        const XLOPER taken = other;
        set_default(other);
        try {
            reset();
        } catch (...) {
            static_cast<XLOPER&>(other) = taken;
            throw;
        }
        static_cast<XLOPER&>(*this) = taken;
    }
    return *this;
}

xlOper4::~xlOper4() {
    // Only Excel's own memory (xlbitXLFree) makes reset raise; it is not ours to free.
    try {
        reset();
    } catch (...) {
    }
}

void xlOper4::reset() {
    const unsigned type = xltype;
    if (type & xltypeStr) {
        if (type & xlbitXLFree)
            throw xlException(format_location_message(
                source, 271, "skorra::v0_1_0::xlOper4::reset", "Cannot reset memory allocated by Excel!"));
        if (type & xlbitDLLFree)
            std::free(val.str);
    } else if (type & xltypeMulti) {
        if (type & xlbitXLFree)
            throw xlException(format_location_message(
                source, 276, "skorra::v0_1_0::xlOper4::reset", "Cannot reset memory allocated by Excel!"));
        if (type & xlbitDLLFree)
            release_cells(*this);
    }
    set_default(*this);
}

namespace {

// A counted text in one malloc block of length + 1 bytes, copied as a bounded string:
// an embedded NUL ends the characters and the rest of the block stays zero.
char* counted_block(const char* data, std::size_t length) {
    char* block = static_cast<char*>(std::malloc(length + 1));
    if (block == nullptr)
        throw std::bad_alloc();
    block[0] = static_cast<char>(length < 255 ? length : 255);
    std::memset(block + 1, 0, length);
    std::memcpy(block + 1, data, strnlen(data, length));
    return block;
}

}  // namespace

// The block is made before the reset, so the text may live inside this operand.
void xlOper4::setString(const std::string& text) {
    adopt_text(counted_block(text.data(), text.size()));
}

void xlOper4::setString(const char* text) {
    if (text == nullptr)
        text = "";
    adopt_text(counted_block(text, std::strlen(text)));
}

void xlOper4::adopt_text(char* block) {
    try {
        reset();
    } catch (...) {
        std::free(block);
        throw;
    }
    val.str = block;
    xltype = xltypeStr | xlbitDLLFree;
}

ConstCellMatrixRef xlOper4::makeMulti(int rows, int columns, const xlOper4* fill) {
    if (rows < 0 || columns < 0 || std::size_t(rows) > max_dimension ||
        std::size_t(columns) > max_dimension)
        throw xlException(format_location_message(
            source, __LINE__, "skorra::v0_1_0::xlOper4::makeMulti",
            "Array of %d rows and %d columns exceeds 65535 x 65535", rows, columns));
    const std::size_t count = std::size_t(rows) * std::size_t(columns);
    // The fill may live inside this operand, which the reset below releases.
    const xlOper4 fill_copy = fill != nullptr ? *fill : xlOper4();

    xlOper4* cells = static_cast<xlOper4*>(std::malloc(count == 0 ? 1 : count * sizeof(xlOper4)));
    if (cells == nullptr)
        throw std::bad_alloc();
    for (std::size_t i = 0; i < count; ++i)
        new (cells + i) xlOper4();
    XLOPER block{};
    block.val.array.lparray = cells;
    block.val.array.rows = static_cast<std::uint16_t>(rows);
    block.val.array.columns = static_cast<std::uint16_t>(columns);
    try {
        if (fill != nullptr) {
            for (std::size_t i = 0; i < count; ++i)
                cells[i] = fill_copy;
        }
        reset();
    } catch (...) {
        release_cells(block);
        throw;
    }
    val = block.val;
    xltype = xltypeMulti | xlbitDLLFree;
    return ConstCellMatrixRef(this);
}

xlOper4& xlOper4::operator=(const xlOper4& other) {
    if (this == &other)
        return *this;
    const unsigned type = other.xltype;
    if (detail::is_string(type)) {
        const char* text = other.val.str;
        adopt_text(text != nullptr ? counted_block(text + 1, static_cast<unsigned char>(text[0]))
                                   : counted_block("", 0));
    } else if (detail::is_array(type)) {
        // Built aside first, so that a source inside this operand survives the reset.
        xlOper4 copy;
        copy.makeMulti(other.val.array.rows, other.val.array.columns);
        const std::size_t count =
            std::size_t(other.val.array.rows) * std::size_t(other.val.array.columns);
        const xlOper4* from = static_cast<const xlOper4*>(other.val.array.lparray);
        xlOper4* to = cells_of(copy);
        for (std::size_t i = 0; i < count; ++i)
            to[i] = from[i];
        *this = std::move(copy);
    } else {
        // Read before the reset: the source may be a cell of this operand's own array.
        const XLOPER value = other;
        reset();
        static_cast<XLOPER&>(*this) = value;
        // A block that reset would free (say xltypeBigData with xlbitDLLFree) stays with
        // the source: two owners of it would free it twice.
        if (frees_block(type))
            xltype = static_cast<std::uint16_t>(type & ~unsigned(xlbitDLLFree));
    }
    return *this;
}

}  // namespace skorra::v0_1_0
