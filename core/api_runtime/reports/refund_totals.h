#pragma once
// What the returns of a report's sales paid back: the refund rows (payments of negative amount)
// of the orders the report filter selects, paid back within its time bounds. A refund is never a
// sale; it is counted beside them.
#include "core/api_runtime/api_types.h"
#include <string_view>

#include "core/base/json.h"

namespace pos {

// {cashAmount, nonCashAmount, refundCount, totalAmount} of the refunds of the orders that the
// request's filter parameters select, amounts as paid back (above 0) and rounded to cents; `from`
// and `to` bound the time of the refund itself, not of its sale. All 0 when the store cannot be
// read.
Json refund_totals(const ApiState& state, const ApiRequest& request, std::string_view report);
// The same figures for no refund at all.
Json empty_refund_totals();

}  // namespace pos
