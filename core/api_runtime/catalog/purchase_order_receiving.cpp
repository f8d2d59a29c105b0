// Receiving goods against a purchase order: the quantities that arrived are added to the lines
// and the order's status follows (open, partly received, fully received). Stock levels and the
// stock ledger are left alone; receiving records quantities on the order only.
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/catalog/purchasing.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

constexpr const char* kReceiveFailed = "purchase_order_receive_failed";

// The status an order keeps when no line decides a new one: the stored one when it is a whole
// number, else open.
int64_t kept_status(const Json& order) {
  auto status = order.find("status");
  if (status != order.end() && status->is_number_integer()) return status->get<int64_t>();
  if (status != order.end() && status->is_number_float()) {
    double value = status->get<double>();
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e18) {
      return static_cast<int64_t>(value);
    }
  }
  return static_cast<int64_t>(PurchaseOrderStatus::open);
}

// Adds the receipts to the order's lines and writes the new quantities and the order's status,
// on the held connection. The order row as read, with its new status; 404 for no such order.
Result<Json> apply_receipts(sqlite3* db, const std::string& order_id,
                            const std::map<std::string, double>& receipts,
                            const std::optional<std::string>& note, const std::string& now) {
  Result<std::vector<Json>> orders =
      query_rows_on(db, "SELECT * FROM purchase_orders WHERE id = ?1", {order_id});
  if (!orders.ok() || orders->empty()) return fail(404, {}, "Purchase order not found.");
  Json order = std::move(orders->back());
  Result<std::vector<Json>> lines = query_rows_on(
      db, "SELECT * FROM purchase_order_items WHERE purchase_order_id = ?1 ORDER BY rowid",
      {order_id});
  if (!lines.ok()) return std::move(lines).error();

  int64_t status = static_cast<int64_t>(PurchaseOrderStatus::fully_received);
  if (!lines->empty()) {
    bool some_received = false;
    bool all_complete = true;
    for (const Json& line : *lines) {
      std::string line_id(json_field_str(line, "id").value_or(""));
      double ordered = json_field_f64(line, "quantityOrdered").value_or(0);
      double received = json_field_f64(line, "quantityReceived").value_or(0);
      // Only goods that arrived count: a zero or negative receipt leaves the line as stored, for
      // the status too.
      auto receipt = receipts.find(line_id);
      if (receipt != receipts.end() && receipt->second > 0) {
        received += receipt->second;
        Result<int64_t> written =
            execute_on(db, "UPDATE purchase_order_items SET quantity_received = ?1 WHERE id = ?2",
                       {display_number(received), line_id});
        if (!written.ok()) return std::move(written).error();
      }
      if (received > 0) some_received = true;
      if (!(ordered <= received)) all_complete = false;
    }
    if (!all_complete) {
      status = some_received ? static_cast<int64_t>(PurchaseOrderStatus::partly_received)
                             : kept_status(order);
    }
  }
  Result<int64_t> updated = execute_on(
      db, "UPDATE purchase_orders SET status=?1, notes=COALESCE(?2, notes), updated_at=?3 WHERE id=?4",
      {std::to_string(status), note, now, order_id});
  if (!updated.ok()) return std::move(updated).error();
  // The answer shows the order as it was read, notes and update time included, with its new status.
  order["status"] = status;
  return order;
}

}  // namespace

Result<std::map<std::string, double>> collect_received_quantities(const Json& body) {
  std::map<std::string, double> received;
  auto items = body.is_object() ? body.find("items") : body.end();
  if (!body.is_object() || items == body.end() || !items->is_array()) return received;
  size_t position = 0;
  for (const Json& receipt : *items) {
    ++position;
    Result<std::optional<double>> quantity = read_amount(
        receipt, "quantityReceived", "quantityReceived of receipt " + std::to_string(position));
    if (!quantity.ok()) return std::move(quantity).error();
    std::optional<std::string> line_id = json_field_integer_text(receipt, "purchaseOrderItemId");
    if (!line_id) line_id = json_field_integer_text(receipt, "id");
    if (!line_id) continue;
    received[*line_id] = quantity->value_or(0);
  }
  return received;
}

ApiResponse receive_purchase_order(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args) {
  const std::string& order_id = args.param("id");
  // A body that is not JSON receives nothing; the status is still worked out from the stored
  // quantities and written.
  Result<Json> parsed = parse_json_body(request);
  Json body = parsed.ok() ? std::move(*parsed) : Json::object();
  Result<std::map<std::string, double>> receipts = collect_received_quantities(body);
  if (!receipts.ok()) return error_response(receipts.error());
  std::optional<std::string> note = json_field_string(body, "notes");
  std::string now = now_iso8601();

  // Read and written in one transaction, so two receipts at once each start from the quantities
  // the other left.
  Result<Json> received = in_store_transaction(state.data_dir, [&](sqlite3* db) {
    return apply_receipts(db, order_id, *receipts, note, now);
  });
  if (!received.ok()) {
    if (received.error().http_status == 404) return empty_response(404);
    return error_response(store_write_refusal(received.error(), kReceiveFailed));
  }
  return json_response(200, *received);
}

}  // namespace pos
