/*
 * Prices a product under a calibrated model found by name, and reads output tables from a stored
 * model. The model's type code selects the concrete class. The grid route stores a new valuation
 * model and returns its name, so the value is read later through the output function; the Monte
 * Carlo routes return a number at once and store nothing. The calibrated model must therefore be
 * stored first, and the valuation model before its output is requested.
 */
#include <Ostrel/xlExports.hpp>

#include <Ostrel/Model.hpp>
#include <Ostrel/Product.hpp>

using namespace Ostrel;

namespace {

// Confirms that the object really is of the class its type code announced. The cast alone could
// not pick the branch, because a GeneralDupire also casts to Dupire; the switch on type() does
// that. The line argument only labels the error.
template <class Model>
std::shared_ptr<Model> as_model(const std::shared_ptr<IModel>& model, const char* line) {
    auto typed = std::dynamic_pointer_cast<Model>(model);
    if (!typed) throw_runtime_error("xlExports.hpp", line, "inconsistent model");
    return typed;
}

template <class Model>
void store_valuation_model(const std::string& name, int32_t n_spot, int32_t n_time,
                           const std::shared_ptr<Model>& calibrated,
                           const std::shared_ptr<Product>& product) {
    // The sizes are checked before the model is built, and the store follows the construction, so
    // a failure in either keeps the previous entry under the name.
    check_grid_sizes(n_spot, n_time, product->maturity);
    std::shared_ptr<IModel> model = std::make_shared<Model>(n_spot, n_time, calibrated, product);
    store_model(name, std::move(model));
    result_text(name);
}

}  // namespace

xlOper4* X_Model_Valuation(const char* name, const char* model_name, const char* method_text,
                           int32_t first_size, int32_t second_size, int32_t tasks,
                           const char* product_code, double strike, double maturity,
                           double upper, double lower, double window_start, double window_end) {
    return worksheet_call([&] {
        const std::string method = text_argument(method_text);
        // The product is built before the model is looked up, so when both arguments are bad the
        // product's error is the one raised.
        const auto product = make_product(text_argument(product_code), strike, maturity, upper,
                                          lower, window_start, window_end);
        const auto calibrated = get_model(text_argument(model_name));
        // a valuation model holds a product, not a calibration, and cannot be valued again
        if (calibrated->calibrated_model)
            throw_runtime_error("xlExports.hpp", "313", "invalid calibrated model id");
        // Types 0 and 3 to 6 do not look at method or at tasks: they store a valuation model
        // whatever the text says. Only types 1 and 2 distinguish PDE from MC and refuse other
        // texts.
        switch (calibrated->type()) {
        case 0: {
            const auto model = as_model<StaticReplication>(calibrated, "317");
            store_valuation_model(text_argument(name), first_size, second_size, model, product);
            break;
        }
        case 1: {
            const auto model = as_model<Dupire>(calibrated, "322");
            if (method == "PDE") {
                store_valuation_model(text_argument(name), first_size, second_size, model, product);
            } else if (method == "MC") {
                // For simulation the two sizes go to the pricer instead of a grid, and name is not
                // used because nothing is stored.
                check_simulation_sizes(first_size, second_size, tasks, product->window_start,
                                       product->window_end, product->maturity);
                const DupireMC pricer(first_size, second_size, model, product);
                result_number(pricer.async_product_pv(static_cast<uint64_t>(tasks)));
            } else {
                throw_runtime_error("xlExports.hpp", "329", "unspecified numerical method");
            }
            break;
        }
        case 2: {
            const auto model = as_model<MixedDupire>(calibrated, "332");
            if (method == "PDE") {
                store_valuation_model(text_argument(name), first_size, second_size, model, product);
            } else if (method == "MC") {
                // This check takes the number of mixture states where the single-state one takes
                // tasks; tasks has no effect on this branch.
                check_mixture_simulation_sizes(first_size, second_size, model->states.n,
                                               product->window_start, product->window_end,
                                               product->maturity);
                const MixedDupireMC pricer(first_size, second_size, model, product);
                const VectorHandle& weights = model->states.weights;
                // The mixture price is the weighted sum of the prices per state, with the weights
                // used as stored. Weights 0.25 and 0.75 with prices 8 and 12 give 2 + 9 = 11.
                double value = 0.0;
                for (uint64_t k = 0; k < model->states.n; ++k)
                    value += weights[k] * pricer.mixture_product_pv(k);
                result_number(value);
            } else {
                throw_runtime_error("xlExports.hpp", "339", "unspecified numerical method");
            }
            break;
        }
        case 3:
            store_valuation_model(text_argument(name), first_size, second_size,
                                  as_model<OUDupire>(calibrated, "342"), product);
            break;
        case 4:
            store_valuation_model(text_argument(name), first_size, second_size,
                                  as_model<MCOUDupire>(calibrated, "347"), product);
            break;
        case 5:
            store_valuation_model(text_argument(name), first_size, second_size,
                                  as_model<GeneralDupire>(calibrated, "352"), product);
            break;
        case 6:
            store_valuation_model(text_argument(name), first_size, second_size,
                                  as_model<MixedGeneralDupire>(calibrated, "357"), product);
            break;
        default:
            throw_runtime_error("xlExports.hpp", "361", "unspecified model");
        }
    });
}

xlOper4* X_Model_Output(const char* model_name, const char* code, int32_t dimension,
                        double position) {
    return worksheet_call([&] {
        const auto model = get_model(text_argument(model_name));
        // For a GeneralDupire valuation model the code pv runs the full roll-back here, again on
        // each request.
        result_matrix(model->output(text_argument(code), dimension, position));
    });
}
