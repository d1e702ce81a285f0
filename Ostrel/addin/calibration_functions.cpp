#include <Ostrel/xlExports.hpp>

#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

using namespace Ostrel;

namespace {

template <class Model>
xlOper4* calibrate(const char* model_name, const char* process_name, int32_t n_spot,
                   int32_t n_time, double T) {
    return worksheet_call([&] {
        const auto process = get_process(text_argument(process_name));
        check_grid_sizes(n_spot, n_time, T);
        std::shared_ptr<IModel> model = std::make_shared<Model>(n_spot, n_time, T, process);
        const std::string key = text_argument(model_name);
        store_model(key, std::move(model));
        result_text(key);
    });
}

}  // namespace

xlOper4* X_Dupire_Calibrate(const char* model, const char* process, int32_t n_spot,
                            int32_t n_time, double T) {
    return calibrate<Dupire>(model, process, n_spot, n_time, T);
}

xlOper4* X_StaticReplication_Calibrate(const char* model, const char* process, int32_t n_spot,
                                       int32_t n_time, double T) {
    return calibrate<StaticReplication>(model, process, n_spot, n_time, T);
}
