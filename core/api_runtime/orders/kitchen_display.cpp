#include "core/api_runtime/orders/kitchen_display.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/line_modifiers.h"
#include "core/api_runtime/orders/receipt_routes.h"
#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"

namespace pos {
namespace {

// Every line the kitchen still has to finish, of every open order. The store compares the orders'
// `created_at` as stored, so an integer time sorts before any text; a null seat comes first.
constexpr const char* kSelectTicketLines =
    "SELECT o.id AS order_id, o.receipt_number, o.dining_table_id, dt.name AS table_name, "
    "o.seat_label, o.created_at, oi.id AS order_item_id, p.sku AS item_code, oi.product_name, "
    "oi.quantity, oi.course, oi.seat, oi.kitchen_station, oi.kitchen_status, "
    "oi.kitchen_status AS status, oi.notes FROM orders o JOIN order_items oi ON oi.order_id = o.id "
    "LEFT JOIN products p ON p.id = oi.product_id AND p.tenant_id = oi.tenant_id "
    "LEFT JOIN dining_tables dt ON dt.id = o.dining_table_id "
    "WHERE o.status = 0 AND oi.kitchen_status IN (1,2,3) "
    "ORDER BY o.created_at ASC, oi.course ASC, oi.seat ASC, oi.rowid ASC";

constexpr double kCookingStatus = 2;

struct StatusWord {
  std::string_view word;
  double status;
};
constexpr StatusWord kStatusWords[] = {
    {"new", 1},   {"pending", 1},
    {"fired", 2}, {"cooking", 2}, {"preparing", 2},
    {"ready", 3},
    {"served", 4},
};

// A whole numeric text as a number, only when finite: "inf" and "nan" read as no number, so no
// text ever reaches the integer status column.
std::optional<double> finite_number_text(std::string_view text) {
  std::optional<double> number = parse_decimal_number_text(text);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

Json text_or_null(const Json& row, std::string_view key) {
  std::optional<std::string_view> text = json_field_str(row, key);
  return text ? Json(std::string(*text)) : Json(nullptr);
}

Json stored_or_null(const Json& row, const char* key) {
  auto found = row.find(key);
  return found == row.end() ? Json(nullptr) : *found;
}

// A numeric column as a floating-point number: `fallback` when it holds no number, null when it
// holds one that is not finite.
Json number_or(const Json& row, std::string_view key, double fallback) {
  return finite_or_null(json_field_f64(row, key).value_or(fallback));
}

Json ticket_item(const Json& row) {
  Json item = Json::object();
  item["course"] = number_or(row, "course", 1);
  std::optional<std::string> code = read_line_item_code(row);
  item["itemCode"] = code ? Json(*code) : Json(nullptr);
  item["kitchenStatus"] = number_or(row, "kitchenStatus", 1);
  item["modifiers"] = Json::array();
  item["notes"] = stored_or_null(row, "notes");
  item["orderItemId"] = std::string(json_field_str(row, "orderItemId").value_or(""));
  item["productName"] = std::string(json_field_str(row, "productName").value_or("Item"));
  item["quantity"] = number_or(row, "quantity", 1);
  item["seat"] = stored_or_null(row, "seat");
  item["station"] = stored_or_null(row, "kitchenStation");
  item["status"] = number_or(row, "status", 1);
  return item;
}

Json ticket_of(const Json& row, std::string order_id) {
  Json ticket = Json::object();
  ticket["createdAt"] = std::string(json_field_str(row, "createdAt").value_or(""));
  ticket["diningTableId"] = text_or_null(row, "diningTableId");
  ticket["items"] = Json::array();
  ticket["orderId"] = std::move(order_id);
  ticket["receiptNumber"] = text_or_null(row, "receiptNumber");
  ticket["seatLabel"] = text_or_null(row, "seatLabel");
  ticket["tableName"] = text_or_null(row, "tableName");
  return ticket;
}

// The cook reads each line's add-ons by name under it, in the order they were sold.
void name_ticket_add_ons(const ApiState& state, std::vector<Json>& tickets) {
  std::vector<std::string> line_ids;
  for (const Json& ticket : tickets) {
    for (const Json& item : ticket["items"]) line_ids.push_back(item["orderItemId"].get<std::string>());
  }
  const std::map<std::string, Json> kept = kept_line_modifiers(state, line_ids);
  if (kept.empty()) return;
  for (Json& ticket : tickets) {
    for (Json& item : ticket["items"]) {
      auto found = kept.find(item["orderItemId"].get<std::string>());
      if (found == kept.end()) continue;
      for (const Json& modifier : found->second) item["modifiers"].push_back(modifier["name"]);
    }
  }
}

// The new status of the body, or of {} when the body is not JSON: the display's taps never fail
// on what they send.
double requested_status(const ApiRequest& request) {
  Result<Json> body = parse_json_body(request);
  return kitchen_status_from_body(body.ok() ? *body : Json::object(), kCookingStatus);
}

// Sets the kitchen status of every line `where` matches and gives the number of lines matched
// (SQLite counts a matched line whether or not its value changed), so the answer tells what the
// store did, never what it was asked to do.
Result<int64_t> write_kitchen_status(const ApiState& state, const ApiRequest& request,
                                     const char* where, const std::string& id) {
  const double status = requested_status(request);
  const std::string sql =
      std::string("UPDATE order_items SET kitchen_status = ?1, updated_at = ?2 WHERE ") + where;
  Result<int64_t> changed =
      execute_sql(state.data_dir, sql, {display_number(status), now_iso8601(), id});
  if (!changed.ok()) return store_write_refusal(changed.error(), "kitchen_status_update_failed");
  return changed;
}

}  // namespace

double kitchen_status_from_body(const Json& body, double fallback) {
  if (!body.is_object()) return fallback;
  auto found = body.find("status");
  if (found == body.end()) return fallback;
  const Json& status = *found;
  if (status.is_number()) {
    const double number = status.get<double>();
    return std::isfinite(number) ? number : fallback;
  }
  if (!status.is_string()) return fallback;
  const std::string& text = status.get_ref<const std::string&>();
  if (std::optional<double> number = finite_number_text(text)) return *number;
  const std::string word = trim_lowercase(text);
  if (word.empty()) return fallback;
  for (const StatusWord& known : kStatusWords) {
    if (word == known.word) return known.status;
  }
  return finite_number_text(word).value_or(fallback);
}

ApiResponse list_kitchen_tickets(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs&) {
  std::optional<double> station;
  if (std::optional<std::string> text = query_param(request, "station")) {
    station = finite_number_text(*text);
  }
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, kSelectTicketLines, {});

  std::vector<Json> tickets;
  if (!rows.ok()) return json_list_response(200, Json::array());
  for (const Json& row : *rows) {
    if (station && json_field_f64(row, "kitchenStation").value_or(0.0) != *station) continue;
    std::optional<std::string_view> order_id = json_field_str(row, "orderId");
    if (!order_id || order_id->empty()) continue;
    // The display polls every few seconds and holds a handful of open orders: a linear search
    // keeps the tickets in the order of their first line.
    Json* ticket = nullptr;
    for (Json& built : tickets) {
      if (built["orderId"].get_ref<const std::string&>() == *order_id) {
        ticket = &built;
        break;
      }
    }
    if (!ticket) ticket = &tickets.emplace_back(ticket_of(row, std::string(*order_id)));
    (*ticket)["items"].push_back(ticket_item(row));
  }
  name_ticket_add_ons(state, tickets);
  return json_list_response(200, Json(std::move(tickets)));
}

ApiResponse bump_kitchen_order(const ApiState& state, const ApiRequest& request,
                               const RouteArgs& args) {
  Result<int64_t> changed = write_kitchen_status(state, request, "order_id = ?3", args.param("id"));
  if (!changed.ok()) return error_response(changed.error());
  return json_response(200, Json{{"affected", *changed}});
}

ApiResponse set_kitchen_item_status(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args) {
  Result<int64_t> changed = write_kitchen_status(state, request, "id = ?3", args.param("id"));
  if (!changed.ok()) return error_response(changed.error());
  if (*changed == 0) return empty_response(404);
  return json_response(200, Json{{"affected", *changed}});
}

}  // namespace pos
