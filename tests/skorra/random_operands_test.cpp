// Well-formed operands of random type words, texts and array shapes through every
// conversion, copy and reset: each either succeeds with the value the type word calls
// for or raises the kit's exception with its text. The sanitizer run checks that nothing
// the test holds is freed by the kit and that everything the kit owns is freed once.

#include "fixture.hpp"

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace skorra_test;

namespace {

// Both pick(0, 10) calls in type_word index this table of eleven, so an added entry stays undrawn
// until their upper bound is raised, and a removed one lets them read past the end.
constexpr std::uint16_t type_bits[] = {xltypeNum,  xltypeStr,     xltypeBool, xltypeRef,
                                       xltypeErr,  xltypeFlow,    xltypeMulti, xltypeMissing,
                                       xltypeNil,  xltypeSRef,    xltypeInt};

// Memory that plays Excel's part: alive for the whole case, never the kit's to free.
struct ExcelMemory {
    // Operands hold raw pointers into these blocks. Each block sits behind its own unique_ptr, so
    // growth of the outer vectors moves only the pointers and the addresses stay valid.
    std::vector<std::unique_ptr<char[]>> texts;
    std::vector<std::unique_ptr<std::vector<xlOper4>>> blocks;
};

// Ownership needs a text or array bit, xlbitDLLFree set and xlbitXLFree clear. With both free bits
// set the memory counts as Excel's, and a number with xlbitDLLFree owns nothing because it points
// at nothing.
bool owned(unsigned type) {
    return (type & (xltypeStr | xltypeMulti)) && (type & xlbitDLLFree) && !(type & xlbitXLFree);
}

// Draws everything from one seeded engine, so the whole sequence of operands repeats from run to
// run. A draw added or removed anywhere changes the operands that follow it.
class Generator {
  public:
    explicit Generator(std::uint64_t seed) : random_(seed) {}

    xlOper4 operand(ExcelMemory& excel, int depth) {
        const unsigned type = type_word(depth);
        xlOper4 oper;
        // A mixed word fills just one union member, with text before array before number:
        // xltypeStr | xltypeMulti gets a text. reset_failure relies on the same precedence. Other
        // words get a 16-bit value across the full range, from 0 - 32768 = -32768 to 65535 - 32768
        // = 32767.
        if (type & xltypeStr)
            oper.val.str = counted_text_block(excel, owned(type));
        else if (type & xltypeMulti)
            oper.val.array = cell_block(excel, owned(type), depth);
        else if (type & xltypeNum)
            oper.val.num = number();
        else
            oper.val.w = static_cast<std::int16_t>(pick(0, 65535) - 32768);
        oper.xltype = static_cast<std::uint16_t>(type);
        return oper;
    }

  private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    unsigned type_word(int depth) {
        unsigned type = 0;
        // Seven draws in ten give a single type, two give a mix and one gives no type. A mix may
        // draw the same bit twice and so end up with fewer bits than draws.
        const int shape = pick(0, 9);
        if (shape < 7) {
            type = type_bits[pick(0, 10)];
        } else if (shape < 9) {
            for (int n = pick(1, 3); n > 0; --n)
                type |= type_bits[pick(0, 10)];
        }  // else 0: no type bit at all
        // The operand is at depth 0 and its cells at 1, which may still be arrays; their cells, at
        // 2, may not. With at most 4 x 4 cells an array stays within 16 + 256 cells. A word that
        // also has xltypeStr is kept because operand makes it a text, which does not nest.
        if (depth >= 2 && (type & xltypeMulti) && !(type & xltypeStr))
            type = xltypeNum;  // keep nesting shallow
        // Draws 0 and 5 to 7 leave both free bits clear. The bits are added whatever the type, so
        // numbers and errors carry them too.
        const int bits = pick(0, 7);
        if (bits == 1)
            type |= xlbitXLFree;
        else if (bits == 2 || bits == 3)
            type |= xlbitDLLFree;
        else if (bits == 4)
            type |= xlbitXLFree | xlbitDLLFree;
        return type;
    }

    double number() {
        switch (pick(0, 5)) {
        case 0: return std::numeric_limits<double>::quiet_NaN() * (pick(0, 1) ? 1 : -1);
        case 1: return std::numeric_limits<double>::infinity() * (pick(0, 1) ? 1 : -1);
        // The factor lies within -1 and 1, so even an exponent of 1023 stays finite. At -1074 the
        // result is zero or the smallest subnormal: 0.25 rounds to 0 and 0.75 to 2^-1074.
        case 2: return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random_), pick(-1074, 1023));
        case 3: return pick(-5, 5);
        // Draws 4 and 5 land here. The range goes beyond 32-bit integers on both sides, so more
        // than a quarter of these values overflow a conversion to int.
        default: return std::uniform_real_distribution<double>(-3e9, 3e9)(random_);
        }
    }

    std::string content() {
        static const std::string digits = "0123456789+-.eE ";
        // Three texts in ten may be up to 600 characters long, beyond the 255 that a count byte
        // can express.
        const int length = pick(0, 9) < 7 ? pick(0, 12) : pick(0, 600);
        std::string text;
        // Kind 0 uses characters found in numbers, so some texts parse; kind 1 is printable ASCII;
        // kind 2 takes any byte, NUL included.
        const int kind = pick(0, 2);
        for (int i = 0; i < length; ++i) {
            if (kind == 0)
                text.push_back(digits[pick(0, int(digits.size()) - 1)]);
            else
                text.push_back(static_cast<char>(pick(kind == 1 ? 32 : 0, kind == 1 ? 126 : 255)));
        }
        return text;
    }

    char* counted_text_block(ExcelMemory& excel, bool kit_owned) {
        const std::string text = content();
        char* block;
        // A block for the kit comes from malloc and is recorded nowhere here, since the operand's
        // type word passes it on. Excel's block is new[] memory that the unique_ptr in excel
        // releases.
        if (kit_owned) {
            block = static_cast<char*>(std::malloc(text.size() + 1));
        } else {
            excel.texts.emplace_back(new char[text.size() + 1]);
            block = excel.texts.back().get();
        }
        // The count is capped but the whole text is still stored: 600 characters take a block of
        // 601 bytes with a count of 255, and the last 345 lie beyond what the operand shows.
        block[0] = static_cast<char>(text.size() < 255 ? text.size() : 255);
        std::memcpy(block + 1, text.data(), text.size());
        return block;
    }

    decltype(XLOPER::val.array) cell_block(ExcelMemory& excel, bool kit_owned, int depth) {
        // Either side may be 0 while the other is not, so shapes such as 0 x 3 occur, with no
        // cells but a column count.
        const int rows = pick(0, 4);
        const int columns = pick(0, 4);
        const std::size_t count = std::size_t(rows) * std::size_t(columns);
        xlOper4* cells;
        if (kit_owned) {
            // malloc(0) may return null, so an empty array still asks for one cell. The memory is
            // raw, which is why each cell is built with placement new instead of being assigned.
            cells = static_cast<xlOper4*>(std::malloc((count == 0 ? 1 : count) * sizeof(xlOper4)));
            for (std::size_t i = 0; i < count; ++i)
                new (cells + i) xlOper4(operand(excel, depth + 1));
        } else {
            excel.blocks.push_back(std::make_unique<std::vector<xlOper4>>());
            std::vector<xlOper4>& block = *excel.blocks.back();  // nested cells add blocks of their own
            // The recursive operand calls may push to excel.blocks and move its pointers, but this
            // reference names the vector on the heap and stays good. Reserving first keeps the
            // cells in place while they are added.
            block.reserve(count);
            for (std::size_t i = 0; i < count; ++i)
                block.push_back(operand(excel, depth + 1));
            cells = block.data();
        }
        return {cells, static_cast<std::uint16_t>(rows), static_cast<std::uint16_t>(columns)};
    }

    std::mt19937_64 random_;
};

// An empty result means that no xlException was raised. Any other exception passes through, which
// is how check_conversions can tell boost::bad_lexical_cast apart from the kit's own failures.
std::string kit_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const xlException& e) {
        return e.what();
    }
    return "";
}

std::string shown_text(const XLOPER& oper) {
    // Where char is signed, a count of 200 reads as -56 and would turn into a huge length without
    // the cast to unsigned char.
    return std::string(oper.val.str + 1, static_cast<unsigned char>(oper.val.str[0]));
}

// The copy holds what the source shows, in memory of its own where the source is a text
// or array.
void expect_copy_of(const xlOper4& copy, const xlOper4& source) {
    const unsigned type = source.xltype;
    if (detail::is_string(type)) {
        // A fatal assertion leaves this call at once, so the text is not read through a value of
        // the wrong type.
        ASSERT_EQ(copy.xltype, xltypeStr | xlbitDLLFree);
        // A text is copied as a bounded string: an embedded NUL ends the characters.
        std::string expected = shown_text(source);
        // The length is kept and only the tail is cleared: a source showing a, b, NUL, c, d is
        // expected as a, b and three NULs, still with a count of 5.
        const auto nul = expected.find('\0');
        if (nul != std::string::npos)
            std::fill(expected.begin() + nul, expected.end(), '\0');
        EXPECT_EQ(shown_text(copy), expected);
    } else if (detail::is_array(type)) {
        ASSERT_EQ(copy.xltype, xltypeMulti | xlbitDLLFree);
        const ConstCellMatrixRef from = source.get<ConstCellMatrixRef>(), to = copy.get<ConstCellMatrixRef>();
        ASSERT_EQ(to.rows(), from.rows());
        ASSERT_EQ(to.columns(), from.columns());
        for (int r = 0; r < from.rows(); ++r)
            for (int c = 0; c < from.columns(); ++c)
                expect_copy_of(to(r, c), from(r, c));
    } else {
        // The value is copied bit for bit here, so a mixed word that owned() accepts leaves both
        // operands with the same pointer. The copy has to lose xlbitDLLFree, or both would claim
        // the block.
        EXPECT_EQ(copy.xltype, owned(type) ? (type & ~unsigned(xlbitDLLFree)) : type);
        // Comparing bytes lets a NaN match its copy, which == would not.
        EXPECT_EQ(std::memcmp(&copy.val, &source.val, sizeof copy.val), 0);
    }
}

void check_conversions(const xlOper4& oper) {
    const unsigned type = oper.xltype;
    const std::string name = xltype_name(type);
    const bool text = detail::is_string(type);
    // The whole word is compared, so a number that carries a free bit is no scalar here and its
    // conversions must raise.
    const bool scalar = type == xltypeNum || type == xltypeInt || type == xltypeBool;

    for (int target = 0; target < 2; ++target) {
        std::string raised;
        bool lexical = false;
        try {
            raised = kit_text([&] {
                if (target == 0)
                    oper.castValue<int>();
                else
                    oper.castValue<double>();
            });
        } catch (const boost::bad_lexical_cast&) {
            // The exception leaves kit_text before raised is assigned, so raised stays empty and
            // this flag alone records the failure. Only a text may set it.
            lexical = true;
        }
        if (scalar || text) {
            EXPECT_EQ(raised, "");
            EXPECT_TRUE(!lexical || text);
        } else {
            EXPECT_EQ(raised, operand_message(511, "castValue", "Unsupported conversion from " + name));
        }
    }
    if (type == xltypeNum) {
        const double v = oper.val.num;
        // Truncation comes before the range matters: -2147483648.9 becomes -2147483648 and is
        // valid, while -2147483649.0 is out. The test must precede the cast, because casting NaN
        // or an out-of-range double to int is undefined.
        const int expected = std::isnan(v) || v <= -2147483649.0 || v >= 2147483648.0 ? INT_MIN : int(std::trunc(v));
        EXPECT_EQ(oper.castValue<int>(), expected);
        EXPECT_EQ(std::memcmp(&v, &oper.val.num, sizeof v), 0);
    }

    std::string as_text;
    const std::string string_failure = kit_text([&] { as_text = oper.castValue<std::string>(); });
    if (text) {
        EXPECT_EQ(as_text, shown_text(oper));
        // A text reads as a number exactly when lexical_cast reads its characters.
        double parsed = 0;
        const bool reads = boost::conversion::try_lexical_convert(as_text, parsed);
        bool converted = true;
        try {
            const double value = oper.castValue<double>();
            // A text such as "nan" parses to NaN, which does not equal itself, hence the second
            // condition.
            EXPECT_TRUE(value == parsed || (std::isnan(value) && std::isnan(parsed)));
        } catch (const boost::bad_lexical_cast&) {
            converted = false;
        }
        EXPECT_EQ(converted, reads);
    } else if (scalar || type == xltypeErr) {
        // An error word converts to a string although it is no scalar, so the int and double
        // conversions above must still refuse it.
        EXPECT_EQ(string_failure, "");
        if (type == xltypeErr) {
            EXPECT_EQ(as_text, error_name(oper.val.err));
        } else if (type == xltypeNum && std::isfinite(oper.val.num)) {
            EXPECT_EQ(boost::lexical_cast<double>(as_text), oper.val.num);  // prints round-trip
        }
    } else {
        EXPECT_EQ(string_failure, operand_message(524, "castValue", "Cannot cast to string from " + name));
    }

    bool truth = false;
    const std::string bool_failure = kit_text([&] { truth = oper.castValue<bool>(); });
    // Only the count decides the truth of a text, so "0" is true and an empty text is false.
    if (text)
        EXPECT_EQ(truth, oper.val.str[0] != 0);
    else if (scalar)
        EXPECT_EQ(bool_failure, "");
    else
        EXPECT_EQ(bool_failure, operand_message(537, "castValue", "Cannot cast to bool from " + name));

    const std::string get_failure = kit_text([&] { oper.get<ConstCellMatrixRef>(); });
    if (detail::is_array(type))
        EXPECT_EQ(get_failure, "");
    else
        EXPECT_EQ(get_failure,
                  operand_message(375, "get", "Cannot cast to ConstCellMatrixRef from " + name));
}

// Predicts the text from the type word alone. xlbitXLFree is enough to refuse a text or array,
// even beside xlbitDLLFree, while a number with that bit resets normally.
std::string reset_failure(unsigned type) {
    if ((type & xltypeStr) && (type & xlbitXLFree))
        return operand_message(271, "reset", "Cannot reset memory allocated by Excel!");
    if (!(type & xltypeStr) && (type & xltypeMulti) && (type & xlbitXLFree))
        return operand_message(276, "reset", "Cannot reset memory allocated by Excel!");
    return "";
}

}  // namespace

TEST(RandomOperands, ConvertCopyAndResetOrRaiseTheKitsException) {
    const std::uint64_t seed = 20261221;
    Generator generate(seed);
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", case " + std::to_string(i));
        // Declared before the operands so that it is destroyed after them, while their pointers
        // into it are still good.
        ExcelMemory excel;
        xlOper4 oper = generate.operand(excel, 0);
        // Copying into the plain XLOPER takes the bits without the kit's copy constructor, giving
        // a snapshot that owns nothing.
        const XLOPER before = oper;
        SCOPED_TRACE(xltype_name(oper.xltype));

        check_conversions(oper);
        EXPECT_EQ(std::memcmp(&before, &oper, sizeof before), 0) << "a conversion changed the operand";

        {
            xlOper4 copy(oper);
            expect_copy_of(copy, oper);
            xlOper4 second;
            second = copy;  // a copy of a copy holds the same
            expect_copy_of(second, oper);
        }

        // Assignment over a random target: raises exactly when the target cannot be reset.
        xlOper4 target = generate.operand(excel, 0);
        const XLOPER target_before = target;
        // Worked out before the assignment, which replaces the type word it depends on.
        const std::string expected = reset_failure(target.xltype);
        EXPECT_EQ(kit_text([&] { target = oper; }), expected);
        if (expected.empty())
            expect_copy_of(target, oper);
        else
            EXPECT_EQ(std::memcmp(&target_before, &target, sizeof target), 0);

        const std::string failure = reset_failure(oper.xltype);
        EXPECT_EQ(kit_text([&] { oper.reset(); }), failure);
        if (failure.empty()) {
            EXPECT_EQ(oper.xltype, xltypeMissing);
            // A pointer left behind would dangle once the block has been released.
            EXPECT_EQ(oper.val.str, nullptr);
        } else {
            EXPECT_EQ(std::memcmp(&before, &oper, sizeof before), 0);
        }
    }
}
