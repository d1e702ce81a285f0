/*
 * Look-up and replacement by name, with one template serving both repositories. A look-up returns
 * its own shared pointer, so an object in use outlives a later store under the same name.
 */
#include <Ostrel/xlExports.hpp>

#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

namespace Ostrel {

namespace {

template <class Repository>
typename Repository::mapped_type look_up(const Repository& repository, const std::string& name) {
    const auto found = repository.find(name);
    // A null pointer under a name counts as absent, so callers may dereference the result
    // unchecked.
    if (found == repository.end() || !found->second)
        throw_runtime_error("Utility.hpp", "1609", "object NOT in repository", name);
    return found->second;
}

}  // namespace

std::shared_ptr<Process> get_process(const std::string& name) {
    return look_up(process_repository, name);
}

std::shared_ptr<IModel> get_model(const std::string& name) {
    return look_up(model_repository, name);
}

void store_model(const std::string& name, std::shared_ptr<IModel> model) {
    model_repository[name] = std::move(model);
}

void store_process(const std::string& name, std::shared_ptr<Process> process) {
    process_repository[name] = std::move(process);
}

}  // namespace Ostrel
