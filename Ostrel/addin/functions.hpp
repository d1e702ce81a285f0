// The exported worksheet functions. Each returns the address of the thread's result slot,
// which holds the answer (a name, a number or an array) or the failure text.
#pragma once

#include <cstdint>
#include <memory>

#include <skorra/skorra.hpp>
#include <skorra/xlOperand.hpp>

#if defined(_WIN32)
#define SARNOVA_WORKSHEET_FUNCTION extern "C" __declspec(dllexport)
#else
#define SARNOVA_WORKSHEET_FUNCTION extern "C" __attribute__((visibility("default")))
#endif

using skorra::v0_1_0::DataRange;
using skorra::v0_1_0::xlOper4;

SARNOVA_WORKSHEET_FUNCTION xlOper4* X_Process_Create(const char* name, int32_t date, double spot,
                                                     DataRange domestic, DataRange foreign,
                                                     DataRange quotes, const char* smile);
SARNOVA_WORKSHEET_FUNCTION xlOper4* X_Process_Info(const char* process, const char* info, double t,
                                                   double x, double convention);
SARNOVA_WORKSHEET_FUNCTION xlOper4* X_Dupire_Calibrate(const char* model, const char* process,
                                                       int32_t n_spot, int32_t n_time, double T);
SARNOVA_WORKSHEET_FUNCTION xlOper4* X_StaticReplication_Calibrate(const char* model,
                                                                  const char* process,
                                                                  int32_t n_spot, int32_t n_time,
                                                                  double T);
SARNOVA_WORKSHEET_FUNCTION xlOper4* X_MixedDupire_Calibrate(const char* model, const char* process,
                                                            int32_t n_spot, int32_t n_time,
                                                            double T, DataRange mixing_weights,
                                                            int32_t n_states);
SARNOVA_WORKSHEET_FUNCTION xlOper4* X_OUDupire_Calibrate(const char* model, const char* process,
                                                         int32_t n_spot, int32_t n_time, double T,
                                                         DataRange mixing_weights, double s0,
                                                         double kappa, double sigma, double rho);
SARNOVA_WORKSHEET_FUNCTION xlOper4* X_MCOUDupire_Calibrate(const char* model, const char* process,
                                                           int32_t n_spot, int32_t n_time,
                                                           double T, DataRange mixing_weights,
                                                           double s0, double kappa, double sigma,
                                                           int32_t n_states);
SARNOVA_WORKSHEET_FUNCTION xlOper4* X_GeneralDupire_Calibrate(
    const char* model, const char* process, int32_t n_spot, int32_t n_time, double T,
    DataRange term_structures, DataRange domestic_swaptions, DataRange foreign_swaptions,
    DataRange unused_range, int32_t unused_count);
SARNOVA_WORKSHEET_FUNCTION xlOper4* X_MixedGenDupire_Calibrate(
    const char* model, const char* process, int32_t n_spot, int32_t n_time, double T,
    DataRange term_structures, DataRange domestic_swaptions, DataRange foreign_swaptions,
    DataRange mixing_weights, int32_t n_states);
SARNOVA_WORKSHEET_FUNCTION xlOper4* X_Model_Output(const char* model, const char* code,
                                                   int32_t dimension, double position);
SARNOVA_WORKSHEET_FUNCTION xlOper4* X_Model_Valuation(
    const char* name, const char* model, const char* method, int32_t first_size,
    int32_t second_size, int32_t tasks, const char* product, double strike, double maturity,
    double upper, double lower, double window_start, double window_end);

namespace Ostrel {

class Interp1D;
class SwaptionGenerator;

// The swaption generator of one currency from a worksheet range: the currency in the top-left
// cell, option tenors down column 0, swap tenors along row 0, normal volatilities in basis
// points inside, each positive. The range must be an array of at least two rows and two
// columns. table ("domestic", "foreign") names the range in error texts.
std::shared_ptr<SwaptionGenerator> make_swaption_generator(int date,
                                                           const std::shared_ptr<Interp1D>& curve,
                                                           DataRange range, const char* table);

}  // namespace Ostrel
