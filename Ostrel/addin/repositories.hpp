// The two object repositories: processes and models under the names the user chose. A
// name is the exact bytes Excel passed; processes and models have separate name spaces.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace Ostrel {

class Process;
class IModel;

using ProcessRepository = std::unordered_map<std::string, std::shared_ptr<Process>>;
using ModelRepository = std::unordered_map<std::string, std::shared_ptr<IModel>>;

extern ModelRepository model_repository;
extern ProcessRepository process_repository;

// Copies of the stored pointers; fail with "object NOT in repository" and the name. A
// look-up never adds an entry.
std::shared_ptr<Process> get_process(const std::string& name);
std::shared_ptr<IModel> get_model(const std::string& name);

// Replaces whatever the repository held under the name.
void store_model(const std::string& name, std::shared_ptr<IModel> model);
void store_process(const std::string& name, std::shared_ptr<Process> process);

}  // namespace Ostrel
