#pragma once
// The kit's one link to Excel: the bound entry points, the add-in's name, calls into
// Excel with operand vectors, and status-bar messages.

#include <skorra/xlOperand.hpp>

#include <string>
#include <vector>

namespace skorra::v0_1_0 {

namespace detail {

// Bound by the host's constructor, null until then; never unbound.
extern Excel4Proc excel4_entry;
extern Excel4vProc excel4v_entry;

class ExcelHost {
  public:
    // The host, created on the first request. A failed binding leaves no host behind,
    // so the next request binds again.
    static ExcelHost& instance();

    ExcelHost(const ExcelHost&) = delete;
    ExcelHost& operator=(const ExcelHost&) = delete;

    // Excel4v with the addresses of `args` in order; true when Excel returns 0. The
    // result receives whatever Excel puts there and is neither checked nor freed.
    bool callv(int xlfn, xlOper4* result, const std::vector<xlOper4>& args);
    // A boolean and a text, with the result handed back to Excel afterwards.
    bool call(int xlfn, bool flag, const char* text);

    // Registers every entry of the function registry with Excel.
    void attach();

    std::string addin_name;

  private:
    ExcelHost();
};

// Hands an Excel-filled operand back with xlFree when the scope ends.
class ExcelResultGuard {
  public:
    explicit ExcelResultGuard(xlOper4& oper) noexcept : oper_(oper) {}
    ExcelResultGuard(const ExcelResultGuard&) = delete;
    ExcelResultGuard& operator=(const ExcelResultGuard&) = delete;
    ~ExcelResultGuard();

  private:
    xlOper4& oper_;
};

}  // namespace detail

// Requests the host, then names the add-in.
void set_addin_name(const char* name);

// xlFree of an operand that Excel filled, then its reset. Never raises.
void free_excel_oper(xlOper4& oper) noexcept;

// Shows a formatted text in Excel's status bar and clears the bar at the end of the scope.
class StatusBarMessage {
  public:
    [[gnu::format(printf, 2, 3)]] explicit StatusBarMessage(const char* fmt, ...);
    StatusBarMessage(const StatusBarMessage&) = delete;
    StatusBarMessage& operator=(const StatusBarMessage&) = delete;
    ~StatusBarMessage();
};

}  // namespace skorra::v0_1_0
