#pragma once
// The Excel-4 operand record and the numbers of Excel's C interface that the kit and the
// stand-in for Excel share. The record is laid out exactly as Excel lays it out on x86-64,
// so that pointers to it cross the C interface unchanged.

#include <cstddef>
#include <cstdint>

// A rectangle of cells on one sheet.
struct XLREF {
    std::uint16_t rwFirst;
    std::uint16_t rwLast;
    std::uint8_t colFirst;
    std::uint8_t colLast;
};

// A list of rectangles; Excel allocates it with room for `count` entries.
struct XLMREF {
    std::uint16_t count;
    XLREF reftbl[1];
};

struct XLOPER {
    union {
        double num;
        char* str;                 // counted text: byte 0 is the length, no terminator
        std::uint16_t xbool;
        std::uint16_t err;
        std::int16_t w;
        struct {
            std::uint16_t count;
            XLREF ref;
        } sref;
        struct {
            XLMREF* lpmref;
            std::uintptr_t idSheet;    // sheet ids are pointer-sized
        } mref;
        struct {
            XLOPER* lparray;       // rows * columns cells, row by row
            std::uint16_t rows;
            std::uint16_t columns;
        } array;
        struct {
            union {
                std::int16_t level;
                std::int16_t tbctrl;
                std::uintptr_t idSheet;
            } valflow;
            std::uint16_t rw;
            std::uint8_t col;
            std::uint8_t xlflow;
        } flow;
        struct {
            union {
                std::uint8_t* lpbData;
                void* hdata;
            } h;
            std::int32_t cbData;
        } bigdata;
    } val;
    std::uint16_t xltype;
};

static_assert(sizeof(XLREF) == 6);
static_assert(sizeof(XLOPER) == 24);
static_assert(alignof(XLOPER) == 8);
static_assert(sizeof(XLOPER::val) == 16);
static_assert(offsetof(XLOPER, val) == 0);
static_assert(offsetof(XLOPER, xltype) == 16);
static_assert(offsetof(XLOPER, val.array.lparray) == 0);
static_assert(offsetof(XLOPER, val.array.rows) == 8);
static_assert(offsetof(XLOPER, val.array.columns) == 10);
static_assert(offsetof(XLOPER, val.sref.ref) == 2);
static_assert(offsetof(XLOPER, val.mref.idSheet) == 8);
static_assert(sizeof(XLOPER::val.mref.idSheet) == 8);
static_assert(sizeof(XLOPER::val.flow.valflow) == 8);
static_assert(offsetof(XLOPER, val.flow.rw) == 8);
static_assert(offsetof(XLOPER, val.flow.col) == 10);
static_assert(offsetof(XLOPER, val.flow.xlflow) == 11);
static_assert(offsetof(XLOPER, val.bigdata.cbData) == 8);

// Type codes of the type word.
inline constexpr std::uint16_t xltypeNum = 0x0001;
inline constexpr std::uint16_t xltypeStr = 0x0002;
inline constexpr std::uint16_t xltypeBool = 0x0004;
inline constexpr std::uint16_t xltypeRef = 0x0008;
inline constexpr std::uint16_t xltypeErr = 0x0010;
inline constexpr std::uint16_t xltypeFlow = 0x0020;
inline constexpr std::uint16_t xltypeMulti = 0x0040;
inline constexpr std::uint16_t xltypeMissing = 0x0080;
inline constexpr std::uint16_t xltypeNil = 0x0100;
inline constexpr std::uint16_t xltypeSRef = 0x0400;
inline constexpr std::uint16_t xltypeInt = 0x0800;
inline constexpr std::uint16_t xltypeBigData = xltypeStr | xltypeInt;

// Free bits: Excel owns the memory (never freed by the add-in), or the add-in owns it and
// Excel hands it back through xlAutoFree.
inline constexpr std::uint16_t xlbitXLFree = 0x1000;
inline constexpr std::uint16_t xlbitDLLFree = 0x4000;

// Excel error values (val.err of an xltypeErr operand).
inline constexpr int xlerrNull = 0;
inline constexpr int xlerrDiv0 = 7;
inline constexpr int xlerrValue = 15;
inline constexpr int xlerrRef = 23;
inline constexpr int xlerrName = 29;
inline constexpr int xlerrNum = 36;
inline constexpr int xlerrNA = 42;
inline constexpr int xlerrGettingData = 43;

// Return codes of Excel4 and Excel4v; 0 is success, the others are bits.
inline constexpr int xlretSuccess = 0;
inline constexpr int xlretAbort = 1;
inline constexpr int xlretInvXlfn = 2;
inline constexpr int xlretInvCount = 4;
inline constexpr int xlretInvXloper = 8;
inline constexpr int xlretStackOvfl = 16;
inline constexpr int xlretFailed = 32;
inline constexpr int xlretUncalced = 64;

// Excel function numbers the kit calls.
inline constexpr int xlFree = 0x4000;
inline constexpr int xlGetName = 0x4009;
inline constexpr int xlfRegister = 149;
inline constexpr int xlcMessage = 0x807A;

// The two entry points of XLCALL32.DLL, as C functions:
//   int Excel4(int xlfn, XLOPER* res, int count, ...);        count XLOPER* after it
//   int Excel4v(int xlfn, XLOPER* res, int count, XLOPER* opers[]);
// `res` may be null when the result is not wanted (xlFree).
using Excel4Proc = int (*)(int xlfn, XLOPER* res, int count, ...);
using Excel4vProc = int (*)(int xlfn, XLOPER* res, int count, XLOPER* opers[]);
