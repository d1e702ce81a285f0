#pragma once
// The Excel add-in kit: operands and their conversions, the binding to Excel, the
// function registry with its registration pass, and the add-in's Excel callbacks.

#include <skorra/xlOperand.hpp>   // XLOPER, xlOper4, conversions, errors and texts
#include <skorra/host.hpp>        // ExcelHost, set_addin_name, free_excel_oper, StatusBarMessage
#include <skorra/registry.hpp>    // FunctionInfo, FunctionRegistry, make_function_info
#include <skorra/callbacks.hpp>   // xlAutoOpen and the others, tls_result_slot, tls_result
