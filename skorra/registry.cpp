/*
 * Creates the function registry on first use and, in attach, makes one pass over it with an
 * xlfRegister call per entry, so functions must be entered before attach runs.
 */
#include <skorra/skorra.hpp>

namespace skorra::v0_1_0 {

namespace {

FunctionRegistry* registry = nullptr;

}  // namespace

FunctionRegistry& get_function_registry() {
    if (registry == nullptr)
        registry = new FunctionRegistry();
    return *registry;
}

void detail::ExcelHost::attach() {
    StatusBarMessage status("ExcelHost: Attaching");

    xlOper4 path;
    ExcelResultGuard release_path(path);
    excel4_entry(xlGetName, &path, 0);

    std::vector<xlOper4> args;
    for (const auto& [key, info] : get_function_registry()) {
        // Clearing first makes resize build fresh xltypeMissing operands, which slots 5, 7 and 8
        // remain; two argument helps give 12 slots, with the helps in 10 and 11.
        args.clear();
        args.resize(10 + info.argument_helps.size());
        args[0] = path;
        args[1].setString(key);
        args[2].setString(info.type_text);
        args[3].setString(info.name);
        args[4].setString(info.argument_text);
        args[6].setString(addin_name);
        args[9].setString(info.function_help);
        for (std::size_t i = 0; i < info.argument_helps.size(); ++i) {
            const bool last = i + 1 == info.argument_helps.size();
            // Excel's function dialog is known to cut characters off the last argument help; the
            // added ". " is lost instead of text.
            args[10 + i].setString(last ? info.argument_helps[i] + ". " : info.argument_helps[i]);
        }

        xlOper4 result;
        ExcelResultGuard release_result(result);
        callv(xlfRegister, &result, args);
        // An error result is a registration Excel refused; it is dropped and the pass goes on.
    }
}

}  // namespace skorra::v0_1_0
