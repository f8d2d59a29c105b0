#pragma once
// Purchasing: the vendors (suppliers), the purchase orders raised against a vendor for one
// location with their lines, and receiving goods against those lines. Receiving records the
// quantities on the order only; it moves no stock and writes no ledger row.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// Purchase-order statuses; the local routes set no other value.
enum class PurchaseOrderStatus : int { open = 1, partly_received = 3, fully_received = 4 };

ApiResponse list_vendors(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
ApiResponse create_vendor(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

ApiResponse list_purchase_orders(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);
ApiResponse create_purchase_order(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);
ApiResponse receive_purchase_order(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);

// The order list's `limit`: digits with an optional "+", else 50; no upper bound, but a value
// past the signed 64-bit range is read as its largest value.
int64_t purchase_order_list_limit(std::optional<std::string_view> text);

// The lines of a new order from the body's `items` (an empty array when it has none), in body
// order, each line's numbers read through the shared amount reader: 400 "invalid_amount" for one
// that is not finite.
Result<Json> collect_purchase_order_items(const Json& body, const std::string& order_id,
                                          const std::string& tenant_id);

// The receipts of a receiving body: line id to the quantity that arrived now, the later receipt
// of one line winning; a receipt without a usable line id is dropped. 400 "invalid_amount" for a
// quantity that is not finite.
Result<std::map<std::string, double>> collect_received_quantities(const Json& body);

}  // namespace pos
