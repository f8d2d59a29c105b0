/*
 * Builds the two print payloads of an order, the receipt and the kitchen ticket, and stores them
 * in the order itself. Lines are mapped one by one into a fixed set of keys, and receipt and
 * kitchen each have their own rules for names, add-ons and quantities. The receipt document comes
 * from build_receipt_document, which is given the order and its fiscal record; the overload
 * without a record looks that up first and then calls the other.
 */
#include "core/api_runtime/orders/print_payloads.h"

#include <cmath>
#include <optional>

#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/orders/receipt_document.h"
#include "core/api_runtime/orders/receipt_routes.h"
#include "core/base/json_text.h"
#include "core/base/text_helpers.h"

namespace pos {
namespace {

// The second spelling is read only when the first gives no number; a 0 under the first name counts
// as found.
std::optional<double> first_number(const Json& line, const char* first, const char* second) {
  if (auto value = json_field_f64(line, first)) return value;
  return json_field_f64(line, second);
}

Json item_code_json(const Json& line) {
  std::optional<std::string> code = read_line_item_code(line);
  return code ? Json(std::move(*code)) : Json(nullptr);
}

// The kitchen prints the product name as written; the receipt treats the placeholder "item" as
// no name, so a line sold under it shows the name the cashier typed.
std::string line_name(const Json& line, bool placeholder_counts_as_missing) {
  auto product_name = json_field_str(line, "productName");
  if (product_name &&
      !(placeholder_counts_as_missing && equal_ignoring_ascii_case(*product_name, "item"))) {
    return std::string(*product_name);
  }
  if (auto name = json_field_str(line, "name")) return std::string(*name);
  return "Item";
}

// Each add-on of the line by name, with the price it adds (0 when it adds none).
Json receipt_modifiers(const Json& line) {
  Json out = Json::array();
  for (const Json& modifier : array_of(line, "modifiers")) {
    auto name = json_field_str(modifier, "name");
    // Add-ons without a name, or with a blank one, are dropped from the receipt together with
    // their price.
    if (!name || trim_unicode(*name).empty()) continue;
    std::optional<double> price = json_field_f64(modifier, "priceDelta");
    out.push_back(Json{{"name", std::string(trim_unicode(*name))},
                       {"priceDelta", price && std::isfinite(*price) ? *price : 0.0}});
  }
  return out;
}

Json receipt_line(const Json& line) {
  double quantity = first_number(line, "quantity", "qty").value_or(1.0);
  double unit_price = first_number(line, "unitPrice", "price").value_or(0.0);
  // A stored total wins, even one of 0. Only without one is it worked out: quantity 3 at 2.5 gives
  // 7.5.
  double line_total = first_number(line, "lineTotal", "total").value_or(quantity * unit_price);
  // Both spellings of each amount, for the printer templates that read either.
  return Json{{"itemCode", item_code_json(line)},
              {"lineTotal", finite_or_null(line_total)},
              {"modifiers", receipt_modifiers(line)},
              {"name", line_name(line, true)},
              {"price", finite_or_null(unit_price)},
              {"productId", text_or_null(json_field_str(line, "productId"))},
              {"productName", text_or_null(json_field_str(line, "productName"))},
              {"qty", finite_or_null(quantity)},
              {"quantity", finite_or_null(quantity)},
              {"taxRate", finite_or_null(json_field_f64(line, "taxRate").value_or(0.0))},
              {"total", finite_or_null(line_total)},
              {"unitPrice", finite_or_null(unit_price)}};
}

Json modifier_names(const Json& line) {
  Json names = Json::array();
  for (const Json& modifier : array_of(line, "modifiers")) {
    // Unlike the receipt, the kitchen gets bare names, neither trimmed nor priced.
    if (auto name = json_field_str(modifier, "name")) names.push_back(std::string(*name));
  }
  return names;
}

Json kitchen_item(const Json& line) {
  Json item = Json::object();
  item["itemCode"] = item_code_json(line);
  item["modifiers"] = modifier_names(line);
  item["productName"] = line_name(line, false);
  // A line without a quantity shows 0 here, whereas receipt_line counts it as 1.
  item["quantity"] = finite_or_null(first_number(line, "quantity", "qty").value_or(0.0));
  return item;
}

template <typename Map>
Json map_lines(const Json& lines, Map map) {
  Json out = Json::array();
  // A missing or malformed list gives an empty array, so the payload keeps its key.
  if (!lines.is_array()) return out;
  for (const Json& line : lines) out.push_back(map(line));
  return out;
}

std::string first_text(const Json& order, const char* first, const char* second) {
  if (auto text = json_field_str(order, first)) return std::string(*text);
  if (auto text = json_field_str(order, second)) return std::string(*text);
  return "";
}

}  // namespace

Json collect_receipt_lines(const Json& lines) { return map_lines(lines, receipt_line); }

Json collect_kitchen_ticket_items(const Json& lines) { return map_lines(lines, kitchen_item); }

std::string order_type_label(const Json& order) {
  // Rounding goes to the nearest whole number, halves away from zero: 2.4 is "Dine-in", 2.5 is
  // "Delivery". A missing type counts as 1 and, like any other number, reads "Takeaway".
  double rounded = std::round(json_field_f64(order, "orderType").value_or(1.0));
  if (rounded == 2) return "Dine-in";
  if (rounded == 3) return "Delivery";
  return "Takeaway";
}

void build_order_print_jobs(const ApiState& state, Json& order, const std::optional<Json>& fiscal_record) {
  if (!order.is_object()) return;
  Json ticket = Json::object();
  // The ticket prefers `id`: with `id` "A" and `orderId` "B" it names A.
  ticket["orderId"] = first_text(order, "id", "orderId");
  auto receipt_number = json_field_str(order, "receiptNumber");
  ticket["receiptNumber"] = receipt_number ? std::string(*receipt_number) : "Receipt";
  // A stored order's integer `createdAt` is not a date the ticket can print.
  ticket["date"] = first_text(order, "createdAt", "date");
  ticket["orderTypeLabel"] = order_type_label(order);
  // The receipt is built while the order does not yet carry the new payloads. Both are stored only
  // at the end, since inserting a key could invalidate the `items` iterator used below.
  Json printed = build_receipt_document(state, order, fiscal_record);
  auto items = order.find("items");
  ticket["items"] = collect_kitchen_ticket_items(items == order.end() ? Json() : *items);
  ticket["seatLabel"] = text_or_null(json_field_str(order, "seatLabel"));
  order["printReceipt"] = std::move(printed);
  order["kitchenTicket"] = std::move(ticket);
}

void build_order_print_jobs(const ApiState& state, Json& order) {
  // The check is repeated here so that no fiscal lookup runs for a value that is not an object.
  if (!order.is_object()) return;
  build_order_print_jobs(state, order, receipt_fiscal_record(state, order));
}

}  // namespace pos
