#pragma once
// The sales report's answer written as text straight from the store's rows: the same document
// as build_sales_summary, member for member and byte for byte, without an object per order, line
// and payment (the 500 orders of a busy till's report are most of its time otherwise).
#include <string>

#include "core/api_runtime/api_types.h"

namespace pos {

// {combinedItems, orders, summary} of the filter's query parameters, as JSON text.
std::string sales_report_body(const ApiState& state, const ApiRequest& request);

}  // namespace pos
