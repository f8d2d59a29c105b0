#pragma once
// The one description of a sale's receipt (`ReceiptDocument`): a flat JSON object of 39 members
// naming the business, store and register, the lines, the money block, cash tendered and change,
// the payment method and status, the fiscal invoice and the paper width. Computed on every
// request, never stored; the JSON answer, the text, HTML and PDF renderings and the print payload
// all come from it.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"

#include <optional>
#include <string>

namespace pos {

// The receipt of `order`: an `OrderDetail` or an order view (which adds `tableName`). Reads only
// the members it names and tolerates any of them absent or of another type; an input that is not
// an object reads as empty. Money members are the stored values as read; only `amountTendered`,
// `change` and `revenueAuthorityFee` are computed, rounded to cents half away from zero. A
// numbered fiscal invoice whose total is larger than the order's raises `total` to it. Reads the
// business context, the tenant's revenue authority, the order register's settings (their
// `fbr.enabled`) and the order's fiscal invoice row; every failed read falls back to its default,
// so it never fails.
Json build_receipt_document(const ApiState& state, const Json& order);
// The same, with the fiscal invoice row the caller has read for the order's id (none: it has none).
Json build_receipt_document(const ApiState& state, const Json& order, const std::optional<Json>& fiscal_record);
// The order's id as its receipt names it: `orderId`, else `id`, else empty.
std::string receipt_order_id(const Json& order);
// The fiscal invoice row of the order its receipt names; none without an id or a row.
std::optional<Json> receipt_fiscal_record(const ApiState& state, const Json& order);

}  // namespace pos
