/*
 * Turns an order document into the JSON view handed to the front end. Both builders go through
 * completed_view, which settles the fields first, adds the table name, customer name and fiscal
 * invoice from the local store, and builds the print payloads last from the finished view. They
 * differ only in whether the fiscal row is looked up. The GET handler loads the stored order,
 * finds out whether its register hides money, builds the view and then strips the tender amounts
 * where required.
 */
#include "core/api_runtime/orders/order_lists.h"
#include "core/api_runtime/payments/register_blind_count.h"
#include "core/api_runtime/orders/order_view.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/orders/order_detail.h"
#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/orders/print_payloads.h"
#include "core/api_runtime/orders/receipt_document.h"
#include "core/base/text_helpers.h"
#include "core/desktop_fbr/fbr_invoice_documents.h"
#include "core/desktop_fbr/fbr_invoice_records.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// Unsigned values need the range check: 9223372036854775807 passes, 9223372036854775808 does not.
// A float fails even when it is whole, such as 2.0.
bool fits_signed_64(const Json& number) {
  if (number.is_number_unsigned()) {
    return number.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  }
  return number.is_number_integer();
}

// The first row of a lookup by id; none when the query fails or finds nothing (the table may not
// exist in this industry's schema).
std::optional<Json> first_row(const ApiState& state, const char* sql, const std::string& id) {
  auto rows = query_rows_json(state.data_dir, sql, {id});
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

void add_table_name(const ApiState& state, Json& order) {
  // Presence of the key decides, not its value: a null `tableName` also stops the lookup.
  if (order.contains("tableName")) return;
  auto table_id = json_field_str(order, "diningTableId");
  if (!table_id) return;
  auto table = first_row(state, "SELECT name FROM dining_tables WHERE id = ?1", std::string(*table_id));
  if (!table) return;
  std::string name = text_of(*table, "name");
  if (!name.empty()) order["tableName"] = name;
}

void add_customer_name(const ApiState& state, Json& order) {
  if (order.contains("customerName")) return;
  auto customer_id = json_field_str(order, "customerId");
  if (!customer_id) return;
  auto customer = first_row(state, "SELECT * FROM customers WHERE id = ?1", std::string(*customer_id));
  if (!customer) return;
  std::string name = customer_display_name(*customer);
  if (!name.empty()) order["customerName"] = name;
}

// The order's fiscal invoice row, read once for its view and its receipt.
std::optional<Json> fiscal_invoice_row(const ApiState& state, const Json& order) {
  auto order_id = json_field_str(order, "id");
  if (!order_id) order_id = json_field_str(order, "orderId");
  if (!order_id) return std::nullopt;
  return find_fbr_invoice_for_order(state.data_dir, std::string(*order_id));
}

void add_fiscal_invoice(Json& order, const std::optional<Json>& invoice) {
  if (!invoice) return;
  std::optional<std::string> receipt_number;
  // An order without a text `receiptNumber` passes an empty optional on, not an empty string.
  if (auto text = json_field_str(order, "receiptNumber")) receipt_number = std::string(*text);
  order["fbrInvoice"] = fbr_invoice_view(*invoice, receipt_number);
}

}  // namespace

Json normalize_order_fields(Json order) {
  if (!order.is_object()) order = Json::object();
  if (!json_field_str(order, "id")) {
    if (auto order_id = json_field_str(order, "orderId")) order["id"] = std::string(*order_id);
  }
  auto status = order.find("status");
  if (status == order.end() || !fits_signed_64(*status)) {
    // Every status that is not a whole number reads as a code; an unusual text means completed.
    order["status"] = status != order.end() && status->is_string() ? order_status_code(order) : 1;
  }
  if (!order.contains("updatedAt")) {
    if (auto created = json_field_str(order, "createdAt")) order["updatedAt"] = std::string(*created);
  }
  return order;
}

std::string customer_display_name(const Json& customer) {
  std::string name = text_of(customer, "name");
  if (!name.empty()) return name;
  // With only a last name "Khan" the join is " Khan" and trims to "Khan"; with neither name it is
  // a lone space, trims to "" and the phone number is used.
  std::string joined = text_of(customer, "firstName") + " " + text_of(customer, "lastName");
  std::string full(trim_unicode(joined));
  if (!full.empty()) return full;
  return text_of(customer, "phoneNumber");
}

namespace {

// `find_invoice` answers the order's fiscal invoice row once its id is settled.
template <typename FindInvoice>
Json completed_view(const ApiState& state, Json order, FindInvoice&& find_invoice) {
  // Normalising comes first because the invoice lookup needs the `id` that may be copied from
  // `orderId`.
  Json view = normalize_order_fields(std::move(order));
  add_table_name(state, view);
  add_customer_name(state, view);
  std::optional<Json> invoice = find_invoice(view);
  add_fiscal_invoice(view, invoice);
  // The receipt names the order by `orderId` first: the row is shared when both name one order.
  auto view_id = json_field_str(view, "id");
  // With `id` "A" and `orderId` "B" the view shows the invoice of A, while the receipt gets its
  // own lookup through the shorter overload. When the ids agree, an empty `invoice` is passed on
  // as the answer "none" and no second lookup follows.
  if (view_id && *view_id == receipt_order_id(view)) {
    build_order_print_jobs(state, view, invoice);
  } else {
    build_order_print_jobs(state, view);
  }
  return view;
}

}  // namespace

Json build_order_view(const ApiState& state, Json order) {
  return completed_view(state, std::move(order),
                        [&](const Json& view) { return fiscal_invoice_row(state, view); });
}

Json build_new_sale_view(const ApiState& state, Json order, bool wrote_fiscal_row) {
  // The return type is written out because the two returns, nullopt and an optional, would
  // otherwise deduce different types.
  return completed_view(state, std::move(order), [&](const Json& view) -> std::optional<Json> {
    if (!wrote_fiscal_row) return std::nullopt;
    return fiscal_invoice_row(state, view);
  });
}

ApiResponse get_order(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  std::optional<Json> order = load_order_detail(state, args.param("id"));
  if (!order) return empty_response(404);
  // This must run before the order is moved into the view below. If the check fails, the request
  // ends in an error, so amounts are not shown on an undecided answer.
  Result<bool> hidden =
      hides_register_money(state, json_field_string(*order, "registerId").value_or(std::string()));
  if (!hidden.ok()) return error_response(hidden.error());
  Json view = build_order_view(state, std::move(*order));
  // The amounts are taken out of the finished view, after the print payloads were built into it
  // from the full order.
  if (*hidden) leave_out_tender_amounts(view);
  return json_response(200, view);
}

}  // namespace pos
