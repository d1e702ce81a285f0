#pragma once
// The control side of the XLCALL32.DLL stand-in: what add-ins registered and showed through
// Excel4/Excel4v, and switches that make the next registration fail. A host reaches it
// through the one C entry `excel_stand_in`, looked up in the loaded XLCALL32.DLL, so that a
// program need not link the stand-in (and can run without it). A binding that fails as a
// whole is a process that never loaded XLCALL32.DLL: see Host in excel/host.hpp.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "excel/value.hpp"

namespace excel {

// One xlfRegister call: every operand as it arrived (type words without changes).
struct Registration {
    std::vector<std::uint16_t> types;
    std::vector<Value> operands;
    bool accepted = false;  // answered with a register id, not #VALUE!
    double id = 0;          // the register id when accepted

    // Operand i (0-based) as text, or the empty text when it is not a text.
    std::string text(std::size_t i) const {
        return i < operands.size() && operands[i].is_text() ? operands[i].text() : std::string();
    }
    std::string module() const { return text(0); }
    std::string procedure() const { return text(1); }
    std::string type_text() const { return text(2); }
    std::string function() const { return text(3); }
};

// One xlcMessage call: shown text, or a clearing of the status bar.
struct Message {
    bool shown = false;
    std::string text;
    bool operator==(const Message&) const = default;
};

// Every call into Excel4/Excel4v, in order.
struct Call {
    int function = 0;
    int count = 0;
    int return_code = 0;
};

class StandIn {
public:
    // Every xlfRegister call since the last reset, refused ones included.
    virtual std::vector<Registration> registrations() const = 0;
    // What Excel has registered now: per module and function text the latest accepted
    // registration, in the order of first registration. A reset leaves it, as it leaves
    // Excel's own list of functions.
    virtual std::vector<Registration> registered() const = 0;
    virtual std::vector<Message> messages() const = 0;
    virtual std::vector<Call> calls() const = 0;
    // Texts handed out (xlGetName) and not yet handed back with xlFree.
    virtual std::size_t outstanding() const = 0;
    // xlFree calls on texts or arrays that the stand-in never handed out.
    virtual std::size_t foreign_frees() const = 0;

    // Forgets the records above (not the registered functions and the outstanding texts)
    // and clears the switch.
    virtual void reset() = 0;
    // The next xlfRegister call is refused with #VALUE!, as Excel refuses a bad entry.
    virtual void refuse_next_registration() = 0;

protected:
    ~StandIn() = default;
};

}  // namespace excel

extern "C" excel::StandIn* excel_stand_in();
