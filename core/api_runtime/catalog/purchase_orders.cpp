// Purchase orders and their lines: raised against a vendor for one location, listed newest
// first. Raising an order moves no stock.
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/catalog/purchasing.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

constexpr int64_t kDefaultListLimit = 50;
// Passed to store_write_refusal together with the store's error when the order could not be
// written.
constexpr const char* kCreateFailed = "purchase_order_create_failed";

// The first of `keys` that holds a number, as the shared amount reader reads it. Every key is
// read, so a value that is not finite refuses the line even where an earlier key would win.
Result<std::optional<double>> first_amount(const Json& object,
                                           std::initializer_list<std::string_view> keys,
                                           std::string_view of_what) {
  // Stays empty until a key yields a number, and a 0 counts as one: {"quantityOrdered": 0,
  // "quantity": 5} gives 0, not 5.
  std::optional<double> found;
  for (std::string_view key : keys) {
    Result<std::optional<double>> read =
        read_amount(object, key, std::string(key) + " " + std::string(of_what));
    if (!read.ok()) return std::move(read).error();
    if (!found) found = *read;
  }
  return found;
}

// Json() is a null, so an absent text keeps its key in the record; store_purchase_order relies on
// finding every key there.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// A record number as the decimal text it binds as; a null as 0.
std::string bound_number(const Json& number) {
  // Amounts in the record went through finite_or_null, so one that overflowed arrives here as null
  // and is stored as 0, while the answer to the caller still shows null.
  return number.is_number() ? display_number(number.get<double>()) : "0";
}

// Anything but text binds as an SQL NULL, which keeps a missing vendor or note distinct from an
// empty one.
WriteParam bound_text(const Json& text) {
  return text.is_string() ? WriteParam(text.get<std::string>()) : std::nullopt;
}

// The order row and then each line, in one transaction: a refused line leaves no order behind.
Status store_purchase_order(sqlite3* db, const Json& record) {
  // The record must carry every key read below, with text in id and createdAt: a const Json cannot
  // add a missing key on access, and get_ref throws on another type. create_purchase_order builds
  // it that way.
  const std::string& id = record["id"].get_ref<const std::string&>();
  const std::string& created_at = record["createdAt"].get_ref<const std::string&>();
  Result<int64_t> order = execute_on(
      db,
      "INSERT INTO purchase_orders (id, tenant_id, vendor_id, location_id, purchase_order_number, "
      "status, total_amount, notes, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
      {id, bound_text(record["tenantId"]), bound_text(record["vendorId"]),
       bound_text(record["locationId"]), bound_text(record["purchaseOrderNumber"]),
       std::to_string(static_cast<int>(PurchaseOrderStatus::open)),
       bound_number(record["totalAmount"]), bound_text(record["notes"]), created_at});
  if (!order.ok()) return std::move(order).error();
  // Inserted in the order of the array, since list_purchase_orders reads the lines back by rowid.
  // All of them share the order's createdAt.
  for (const Json& line : record["items"]) {
    Result<int64_t> stored = execute_on(
        db,
        "INSERT INTO purchase_order_items (id, tenant_id, purchase_order_id, product_id, "
        "quantity_ordered, quantity_received, unit_cost, line_total, created_at) "
        "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
        {bound_text(line["id"]), bound_text(line["tenantId"]), id, bound_text(line["productId"]),
         bound_number(line["quantityOrdered"]), bound_number(line["quantityReceived"]),
         bound_number(line["unitCost"]), bound_number(line["lineTotal"]), created_at});
    if (!stored.ok()) return std::move(stored).error();
  }
  return {};
}

}  // namespace

int64_t purchase_order_list_limit(std::optional<std::string_view> text) {
  std::optional<uint64_t> value = text ? parse_unsigned_number_text(*text) : std::nullopt;
  // Only a missing or unreadable limit falls back to the default. A parsed 0 is kept, so LIMIT 0
  // lists nothing.
  if (!value) return kDefaultListLimit;
  // SQLite reads a LIMIT past the signed range as a real and refuses it, which would list
  // nothing for a request of everything.
  constexpr auto kSignedMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Clamped before the cast: 9223372036854775808 becomes 9223372036854775807 instead of wrapping
  // to a negative number.
  return static_cast<int64_t>(*value > kSignedMax ? kSignedMax : *value);
}

Result<Json> collect_purchase_order_items(const Json& body, const std::string& order_id,
                                          const std::string& tenant_id) {
  Json lines = Json::array();
  auto items = body.is_object() ? body.find("items") : body.end();
  if (!body.is_object() || items == body.end() || !items->is_array()) return lines;
  size_t position = 0;
  for (const Json& element : *items) {
    std::string of_line = "of purchase-order line " + std::to_string(position + 1);
    // The first name in each list wins; the second is an accepted alternative. One refused amount
    // ends the whole collection, so no partial set of lines is returned.
    Result<std::optional<double>> ordered =
        first_amount(element, {"quantityOrdered", "quantity"}, of_line);
    if (!ordered.ok()) return std::move(ordered).error();
    Result<std::optional<double>> received = first_amount(element, {"quantityReceived"}, of_line);
    if (!received.ok()) return std::move(received).error();
    Result<std::optional<double>> cost = first_amount(element, {"unitCost", "unitPrice"}, of_line);
    if (!cost.ok()) return std::move(cost).error();
    Result<std::optional<double>> total = first_amount(element, {"lineTotal"}, of_line);
    if (!total.ok()) return std::move(total).error();

    double quantity_ordered = ordered->value_or(0);
    double unit_cost = cost->value_or(0);
    // Any text counts as the line's own id, an empty one too.
    std::optional<std::string_view> own_id = json_field_str(element, "id");
    Json line = Json::object();
    // The order id makes a generated line id differ between orders, and the position makes it
    // differ within one.
    line["id"] = own_id ? std::string(*own_id)
                        : order_id + ":item:" + std::to_string(position);
    line["tenantId"] = tenant_id;
    line["purchaseOrderId"] = order_id;
    line["productId"] = text_or_null(json_field_string(element, "productId"));
    line["quantityOrdered"] = finite_or_null(quantity_ordered);
    line["quantityReceived"] = finite_or_null(received->value_or(0));
    line["unitCost"] = finite_or_null(unit_cost);
    // A given lineTotal stands even when it disagrees with the product, and 0 counts as given.
    // Without one, 3 ordered at 2.5 gives 7.5. Two finite factors can still overflow when
    // multiplied, hence the check on the result.
    line["lineTotal"] = finite_or_null(total->value_or(quantity_ordered * unit_cost));
    lines.push_back(std::move(line));
    ++position;
  }
  return lines;
}

ApiResponse list_purchase_orders(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs&) {
  std::optional<std::string> location = query_param(request, "locationId");
  std::optional<std::string> limit = query_param(request, "limit");
  // The left join keeps orders whose vendor is null or has no row; their vendor_name is then null.
  std::string sql =
      "SELECT po.*, v.name AS vendor_name FROM purchase_orders po "
      "LEFT JOIN vendors v ON po.vendor_id = v.id";
  std::vector<std::string> params;
  // Without a locationId the statement has no WHERE and lists the orders of every location.
  if (location) {
    sql += " WHERE po.location_id = ?1";
    params.push_back(*location);
  }
  // The limit is a number this function wrote, so it can sit in the statement text.
  sql += " ORDER BY po.rowid DESC LIMIT " + std::to_string(purchase_order_list_limit(limit));
  Result<std::vector<Json>> orders = query_rows_json(state.data_dir, sql, params);
  // A failed read is answered like an empty table: 200 with no orders.
  if (!orders.ok()) return json_list_response(200, Json::array());

  Json answer = Json::array();
  for (Json& order : *orders) {
    std::optional<std::string_view> id = json_field_str(order, "id");
    if (id && !id->empty()) {
      // One query per listed order, so the limit also bounds the number of reads: at most 51 with
      // the default of 50. If the lines cannot be read, the order is still listed, with empty
      // items.
      Result<std::vector<Json>> lines = query_rows_json(
          state.data_dir,
          "SELECT * FROM purchase_order_items WHERE purchase_order_id = ?1 ORDER BY rowid",
          {std::string(*id)});
      order["items"] = lines.ok() ? Json(std::move(*lines)) : Json::array();
    }
    answer.push_back(std::move(order));
  }
  return json_list_response(200, answer);
}

ApiResponse create_purchase_order(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs&) {
  // Unlike receiving, which treats an unreadable body as empty, raising an order refuses it before
  // anything is written.
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());

  // Made before the lines are collected, because generated line ids and the order number are both
  // derived from it.
  std::string id = new_clock_uuid_text();
  Result<Json> items = collect_purchase_order_items(body, id, *tenant);
  if (!items.ok()) return error_response(items.error());
  Result<std::optional<double>> given_total =
      read_amount(body, "totalAmount", "totalAmount of the purchase order");
  if (!given_total.ok()) return error_response(given_total.error());
  double lines_total = 0;
  for (const Json& line : *items) {
    // A null lineTotal is left out of the sum, as get<double> would throw on it. Lines of 7.5 and
    // 4 give 11.5, used only when the body has no totalAmount of its own.
    if (line["lineTotal"].is_number()) lines_total += line["lineTotal"].get<double>();
  }

  Json record = Json::object();
  record["id"] = id;
  record["tenantId"] = *tenant;
  record["vendorId"] = text_or_null(json_field_string(body, "vendorId"));
  record["locationId"] = text_or_null(json_field_string(body, "locationId"));
  record["purchaseOrderNumber"] = "PO-" + upper_first_chars(id, 8);
  // An order starts open even if its lines already carry a quantityReceived; the receiving route
  // works the status out from the stored quantities later.
  record["status"] = static_cast<int>(PurchaseOrderStatus::open);
  record["totalAmount"] = finite_or_null(given_total->value_or(lines_total));
  record["notes"] = text_or_null(json_field_string(body, "notes"));
  // Moves the lines away, so the sum above has to be finished by now.
  record["items"] = std::move(*items);
  record["createdAt"] = now_iso8601();

  // The record that is stored is also the answer, so the caller sees the generated ids and totals
  // without a second read.
  Status stored = in_store_transaction(
      state.data_dir, [&](sqlite3* db) { return store_purchase_order(db, record); });
  if (!stored.ok()) return error_response(store_write_refusal(stored.error(), kCreateFailed));
  return json_response(200, record);
}

}  // namespace pos
