// XLCALL32.DLL for this platform: answers the four Excel functions that the kit calls and
// records what it was asked, for hosts and tests to read through excel_stand_in().

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "excel/library.hpp"
#include "excel/stand_in.hpp"

#if defined(_WIN32)
#define EXCEL_EXPORT extern "C" __declspec(dllexport)
#else
#define EXCEL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Excel's limit on the operands of one call.
constexpr int max_operands = 255;

// Strips the two ownership marks, so a text flagged xlbitDLLFree still compares equal to
// xltypeStr.
std::uint16_t base_type(const XLOPER& op) { return op.xltype & ~(xlbitXLFree | xlbitDLLFree); }

// Also rules out a null string pointer, because text_of reads the length byte without a test of
// its own.
bool is_text(const XLOPER* op) { return op != nullptr && base_type(*op) == xltypeStr && op->val.str; }

bool is_text_or_missing(const XLOPER* op) {
    return is_text(op) || (op != nullptr && base_type(*op) == xltypeMissing);
}

std::string text_of(const XLOPER& op) {
    // The first byte is the length and the characters follow without a terminator. The unsigned
    // cast matters above 127: byte 0xC8 must give 200, not a negative count.
    return std::string(op.val.str + 1, static_cast<unsigned char>(op.val.str[0]));
}

// Excel's type letters for results and arguments, then the optional marks at the end.
bool valid_type_text(const std::string& t) {
    static const std::string letters = "ABCDEFGHIJKLMNOPQRU";
    // For "PCJ#!" n drops from 5 to 3, leaving P for the result and C and J for two arguments. A
    // text made only of marks ends at 0 and is refused.
    std::size_t n = t.size();
    while (n > 0 && (t[n - 1] == '!' || t[n - 1] == '#' || t[n - 1] == '$')) --n;
    if (n == 0) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (letters.find(t[i]) == std::string::npos) return false;
    // The first letter describes the result, so only n - 1 letters count against the operand
    // limit.
    return n - 1 <= max_operands;
}

// Holds the records behind one mutex. Public methods take the lock and the private ones rely on it
// being held; the mutex is not recursive, so a private method must not call a public one. Readers
// get copies, which stay valid while add-ins go on calling.
class Excel final : public excel::StandIn {
public:
    int dispatch(const void* caller, int xlfn, XLOPER* res, int count, XLOPER** opers) {
        std::lock_guard lock(mutex_);
        const int rc = answer(caller, xlfn, res, count, opers);
        // Logged after the answer, so calls that were turned down appear too, with their return
        // code.
        calls_.push_back({xlfn, count, rc});
        return rc;
    }

    std::vector<excel::Registration> registrations() const override {
        std::lock_guard lock(mutex_);
        return registrations_;
    }
    std::vector<excel::Registration> registered() const override {
        std::lock_guard lock(mutex_);
        return registered_;
    }
    std::vector<excel::Message> messages() const override {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<excel::Call> calls() const override {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t outstanding() const override {
        std::lock_guard lock(mutex_);
        return handed_out_.size();
    }
    std::size_t foreign_frees() const override {
        std::lock_guard lock(mutex_);
        return foreign_frees_;
    }
    void reset() override {
        // The blocks in handed_out_ must survive: if they were forgotten, a later xlFree would
        // count them as foreign and never delete them. The id counter also runs on, so ids are not
        // reused.
        std::lock_guard lock(mutex_);
        registrations_.clear();
        messages_.clear();
        calls_.clear();
        foreign_frees_ = 0;
        refuse_next_ = false;
    }
    void refuse_next_registration() override {
        std::lock_guard lock(mutex_);
        refuse_next_ = true;
    }

private:
    int answer(const void* caller, int xlfn, XLOPER* res, int count, XLOPER** opers) {
        // The count is tested before the array, so a bad count with null operands answers
        // xlretInvCount. Past these checks the handlers may dereference each of the count
        // operands.
        if (count < 0 || count > max_operands) return xlretInvCount;
        if (count > 0 && opers == nullptr) return xlretInvXloper;
        for (int i = 0; i < count; ++i)
            if (opers[i] == nullptr) return xlretInvXloper;
        switch (xlfn) {
            case xlFree: return free_opers(count, opers);
            case xlGetName: return get_name(caller, res, count);
            case xlfRegister: return do_register(res, count, opers);
            case xlcMessage: return message(res, count, opers);
            default: return xlretInvXlfn;
        }
    }

    int free_opers(int count, XLOPER** opers) {
        for (int i = 0; i < count; ++i) {
            const XLOPER& op = *opers[i];
            const std::uint16_t type = base_type(op);
            if (type != xltypeStr && type != xltypeMulti) continue;
            char* block = type == xltypeStr ? op.val.str : reinterpret_cast<char*>(op.val.array.lparray);
            if (block == nullptr) continue;
            // Erasing first means a block is deleted once: a second xlFree of the same text no
            // longer finds it and counts as foreign. Array blocks always count as foreign, since
            // only get_name adds to the set.
            if (handed_out_.erase(block) == 1)
                delete[] block;
            else
                ++foreign_frees_;
        }
        return xlretSuccess;
    }

    int get_name(const void* caller, XLOPER* res, int count) {
        if (res == nullptr) return xlretInvXloper;
        if (count != 0) return xlretInvCount;
        // The caller is a return address inside the code that made the call, so the answer names
        // that module and not this library.
        const std::string path = excel::library::module_path(caller);
        // The length byte holds at most 255, so a path of 300 characters is cut to its first 255.
        const std::size_t length = std::min<std::size_t>(path.size(), 255);
        // new[] rather than malloc, so that an add-in that frees Excel's text itself shows
        // up under the sanitizers as a mismatched release.
        char* block = new char[length + 1];
        block[0] = static_cast<char>(length);
        std::memcpy(block + 1, path.data(), length);
        handed_out_.insert(block);
        res->xltype = xltypeStr;
        res->val.str = block;
        return xlretSuccess;
    }

    static bool well_formed_registration(int count, XLOPER** opers) {
        if (count < 3) return false;
        if (!is_text(opers[0]) || !is_text(opers[1]) || !is_text(opers[2])) return false;
        // Beyond module, procedure and type text, each operand must be a text or missing, except
        // operand 5, which may be a number, integer, boolean or missing.
        for (int i = 3; i < count; ++i) {
            if (i == 5) {
                const std::uint16_t t = base_type(*opers[i]);
                if (t != xltypeMissing && t != xltypeNum && t != xltypeInt && t != xltypeBool) return false;
            } else if (!is_text_or_missing(opers[i])) {
                return false;
            }
        }
        const std::string procedure = text_of(*opers[1]);
        // The loader is asked last, after the texts have passed. It only looks among loaded
        // modules, so registering never brings a library in.
        return !procedure.empty() && valid_type_text(text_of(*opers[2])) &&
               excel::library::loaded_module_exports(text_of(*opers[0]), procedure);
    }

    int do_register(XLOPER* res, int count, XLOPER** opers) {
        excel::Registration r;
        for (int i = 0; i < count; ++i) {
            r.types.push_back(opers[i]->xltype);
            r.operands.push_back(excel::from_oper(*opers[i]));
        }
        // The switch is cleared by this call even when the entry was malformed anyway, so it never
        // carries over to a later registration.
        r.accepted = well_formed_registration(count, opers) && !refuse_next_;
        refuse_next_ = false;
        if (r.accepted) {
            r.id = next_id_++;
            // Registering the same module and function text again replaces the entry in place,
            // with a new id. Entries without a function text compare as empty, so two of them from
            // one module share a place.
            const auto same = [&r](const excel::Registration& g) {
                return g.module() == r.module() && g.function() == r.function();
            };
            const auto it = std::find_if(registered_.begin(), registered_.end(), same);
            if (it != registered_.end())
                *it = r;
            else
                registered_.push_back(r);
        }
        // r is moved from here, so the answer below reads the stored copy.
        registrations_.push_back(std::move(r));
        if (res != nullptr) {
            if (registrations_.back().accepted) {
                res->xltype = xltypeNum;
                res->val.num = registrations_.back().id;
            } else {
                res->xltype = xltypeErr;
                res->val.err = xlerrValue;
            }
        }
        // A refusal is also a successful call: only the #VALUE! in res tells it apart, so the
        // return code alone is not enough.
        return xlretSuccess;
    }

    int message(XLOPER* res, int count, XLOPER** opers) {
        if (count < 1 || count > 2) return xlretInvCount;
        // Only a boolean or a number will do as the flag; an integer operand is turned down. A
        // call that fails here leaves no message record.
        const std::uint16_t flag = base_type(*opers[0]);
        bool shown;
        if (flag == xltypeBool)
            shown = opers[0]->val.xbool != 0;
        else if (flag == xltypeNum)
            shown = opers[0]->val.num != 0;
        else
            return xlretInvXloper;
        std::string text;
        if (shown) {
            // The text is required only for showing. When the flag is false a second operand is
            // ignored and an empty text is recorded.
            if (count < 2 || !is_text(opers[1])) return xlretInvXloper;
            text = text_of(*opers[1]);
        }
        messages_.push_back({shown, std::move(text)});
        if (res != nullptr) {
            res->xltype = xltypeBool;
            res->val.xbool = 1;
        }
        return xlretSuccess;
    }

    mutable std::mutex mutex_;
    std::vector<excel::Registration> registrations_;
    std::vector<excel::Registration> registered_;
    std::vector<excel::Message> messages_;
    std::vector<excel::Call> calls_;
    // Blocks made by get_name, owned here until xlFree returns them.
    std::set<char*> handed_out_;
    std::size_t foreign_frees_ = 0;
    bool refuse_next_ = false;
    double next_id_ = 1;
};

Excel& excel_instance() {
    // Built on the first call, so the exports below all work on the same records.
    static Excel instance;
    return instance;
}

}  // namespace

EXCEL_EXPORT excel::StandIn* excel_stand_in() { return &excel_instance(); }

// Inlining would make the return address that of an outer function, and xlGetName would then name
// the wrong module.
EXCEL_EXPORT __attribute__((noinline)) int Excel4v(int xlfn, XLOPER* res, int count, XLOPER* opers[]) {
    return excel_instance().dispatch(__builtin_return_address(0), xlfn, res, count, opers);
}

EXCEL_EXPORT __attribute__((noinline)) int Excel4(int xlfn, XLOPER* res, int count, ...) {
    // Taken here instead of forwarding to Excel4v, where the return address would lie inside this
    // library.
    const void* caller = __builtin_return_address(0);
    // The array has max_operands slots, so a bad count must leave before an argument is read.
    // Dispatch still logs the call and rejects it.
    if (count < 0 || count > max_operands) return excel_instance().dispatch(caller, xlfn, res, count, nullptr);
    XLOPER* opers[max_operands];
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i) opers[i] = va_arg(args, XLOPER*);
    va_end(args);
    return excel_instance().dispatch(caller, xlfn, res, count, opers);
}
