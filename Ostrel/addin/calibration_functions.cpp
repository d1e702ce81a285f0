#include <Ostrel/xlExports.hpp>

#include <Ostrel/Model.hpp>
#include <Ostrel/Process.hpp>

#include <tuple>
#include <utility>

using namespace Ostrel;

namespace {

// Looks the process up, checks the grid sizes, builds the model from (n_spot, n_time, T,
// process) followed by what `further` returns for the process, and stores it under its name.
template <class Model, class Further>
xlOper4* calibrate(const char* model_name, const char* process_name, int32_t n_spot,
                   int32_t n_time, double T, Further&& further) {
    return worksheet_call([&] {
        const auto process = get_process(text_argument(process_name));
        check_grid_sizes(n_spot, n_time, T);
        std::shared_ptr<IModel> model = std::apply(
            [&](auto&&... rest) {
                return std::make_shared<Model>(n_spot, n_time, T, process,
                                               std::forward<decltype(rest)>(rest)...);
            },
            further(process));
        const std::string key = text_argument(model_name);
        store_model(key, std::move(model));
        result_text(key);
    });
}

template <class Model>
xlOper4* calibrate(const char* model_name, const char* process_name, int32_t n_spot,
                   int32_t n_time, double T) {
    return calibrate<Model>(model_name, process_name, n_spot, n_time, T,
                            [](const auto&) { return std::tuple<>(); });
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

xlOper4* X_MixedDupire_Calibrate(const char* model, const char* process, int32_t n_spot,
                                 int32_t n_time, double T, DataRange mixing_weights,
                                 int32_t n_states) {
    return calibrate<MixedDupire>(model, process, n_spot, n_time, T, [&](const auto&) {
        return std::make_tuple(matrix_from_oper(mixing_weights), static_cast<int>(n_states));
    });
}
