// Start-up of the add-in while the library loads. The order of the definitions below is the
// order of static initialisation: the add-in's name, then one registration record per
// worksheet function, then the two repositories.
#include <Ostrel/xlExports.hpp>

#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

namespace {

namespace kit = skorra::v0_1_0;

// Outside Excel XLCALL32.DLL may be missing: the library still loads, and xlAutoOpen binds
// again and reports the failure there.
const bool addin_named = [] {
    kit::get_function_registry();
    try {
        kit::set_addin_name("Skorra Test Addin");
    } catch (...) {
    }
    return true;
}();

template <class Function>
bool register_function(const char* name, Function* function) {
    auto& registry = kit::get_function_registry();
    std::string key(name);
    registry[key] = kit::make_function_info(registry, key, function, "");
    return true;
}

const bool registered[] = {
    register_function("X_Process_Create", &X_Process_Create),
    register_function("X_Process_Info", &X_Process_Info),
    register_function("X_Dupire_Calibrate", &X_Dupire_Calibrate),
    register_function("X_StaticReplication_Calibrate", &X_StaticReplication_Calibrate),
    register_function("X_MixedDupire_Calibrate", &X_MixedDupire_Calibrate),
    register_function("X_OUDupire_Calibrate", &X_OUDupire_Calibrate),
    register_function("X_MCOUDupire_Calibrate", &X_MCOUDupire_Calibrate),
    register_function("X_GeneralDupire_Calibrate", &X_GeneralDupire_Calibrate),
    register_function("X_MixedGenDupire_Calibrate", &X_MixedGenDupire_Calibrate),
    register_function("X_Model_Output", &X_Model_Output),
    register_function("X_Model_Valuation", &X_Model_Valuation),
};

}  // namespace

namespace Ostrel {

ModelRepository model_repository;
ProcessRepository process_repository;

}  // namespace Ostrel
