/*
 * Gathers an order from separate queries into one JSON object that its caller owns, and reads such
 * an object's status as a number. Only a missing order row ends the load early; the lines are
 * completed with their modifiers before the tenders are read.
 */
#include "core/api_runtime/orders/order_detail.h"

#include <limits>

#include "core/api_runtime/orders/line_modifiers.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// Takes SQL with the order id as its single parameter ?1; the result is an array even on failure,
// so later steps need no type check.
Json rows_or_empty(const ApiState& state, const char* sql, const std::string& order_id) {
  auto rows = query_rows_json(state.data_dir, sql, {order_id});
  return rows.ok() ? Json(std::move(*rows)) : Json::array();
}

}  // namespace

std::optional<Json> load_order_detail(const ApiState& state, const std::string& order_id) {
  auto orders = query_rows_json(state.data_dir, "SELECT * FROM orders WHERE id = ?1", {order_id});
  if (!orders.ok() || orders->empty()) return std::nullopt;
  Json order = std::move(orders->back());
  // A LEFT JOIN so that a line whose product was deleted (or lives in another tenant) stays listed.
  order["items"] =
      rows_or_empty(state,
                    "SELECT oi.*, p.sku AS item_code FROM order_items oi LEFT JOIN products p "
                    "ON p.id = oi.product_id AND p.tenant_id = oi.tenant_id WHERE oi.order_id = ?1 "
                    "ORDER BY oi.rowid",
                    order_id);
  // Works on the array already placed in the order, so it has to follow the line query.
  attach_line_modifiers(state, order["items"]);
  order["payments"] =
      rows_or_empty(state, "SELECT * FROM payments WHERE order_id = ?1 ORDER BY rowid", order_id);
  return order;
}

int64_t order_status_code(const Json& order) {
  if (!order.is_object()) return 1;
  auto status = order.find("status");
  if (status == order.end()) return 1;
  // Tested before the general integer check, which also accepts unsigned numbers:
  // 18446744073709551615 would otherwise turn into -1, and here it is capped at
  // 9223372036854775807.
  if (status->is_number_unsigned()) {
    uint64_t value = status->get<uint64_t>();
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return value > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(value);
  }
  if (status->is_number_integer()) return status->get<int64_t>();
  if (status->is_string()) {
    const std::string& text = status->get_ref<const std::string&>();
    if (text == "Open" || text == "Pending") return 0;
    if (text == "Void" || text == "Voided" || text == "Cancelled") return 2;
  }
  return 1;
}

}  // namespace pos
