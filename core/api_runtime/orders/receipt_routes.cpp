/*
 * Answers for a stored order's receipt: one handler returns the document, the other acknowledges a
 * print request without printing. Both load through load_receipt_order and answer 404 when it
 * yields none. Only the GET handler goes on to ask receipt_hides_tenders, and then blanks the
 * payment amounts in its own copy before replying.
 */
#include "core/api_runtime/orders/receipt_routes.h"

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/orders/order_detail.h"
#include "core/api_runtime/orders/receipt_document.h"
#include "core/api_runtime/payments/register_blind_count.h"
#include "core/base/text_helpers.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

std::optional<Json> load_receipt_order(const ApiState& state, const std::string& order_id) {
  std::optional<Json> detail = load_order_detail(state, order_id);
  if (!detail) return std::nullopt;
  return build_receipt_document(state, *detail);
}

Result<bool> receipt_hides_tenders(const ApiState& state, const std::string& order_id) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir, "SELECT register_id FROM orders WHERE id = ?1", {order_id});
  if (!rows.ok()) return std::move(rows).error();
  // An order without a row hides nothing, whereas a failed read is passed on as an error, so the
  // GET handler sends no amounts it could not check.
  if (rows->empty()) return false;
  // The column register_id comes back under the key registerId; an order without one is asked
  // about with an empty id.
  return hides_register_money(state,
                              json_field_string(rows->front(), "registerId").value_or(std::string()));
}

ApiResponse get_order_receipt(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  std::optional<Json> receipt = load_receipt_order(state, args.param("id"));
  if (!receipt) return empty_response(404);
  Result<bool> hidden = receipt_hides_tenders(state, args.param("id"));
  if (!hidden.ok()) return error_response(hidden.error());
  // A blind counter's receipt names the tenders, not what they paid or the change they left.
  if (*hidden) {
    if (auto payments = receipt->find("payments"); payments != receipt->end() && payments->is_array()) {
      for (Json& tender : *payments) {
        if (!tender.is_object()) continue;
        // Assigning null keeps the key, and adds it where it was absent, so each tender object
        // comes out with the same three keys.
        for (const char* key : {"amount", "amountPaid", "changeAmount"}) tender[key] = nullptr;
      }
    }
    for (const char* key : {"amountTendered", "change"}) (*receipt)[key] = nullptr;
  }
  return json_response(200, *receipt);
}

ApiResponse request_receipt_print(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  const std::string& order_id = args.param("id");
  // The document is built only to prove the order exists; the front end prints from GET receipt.
  if (!load_receipt_order(state, order_id)) return empty_response(404);
  return json_response(200, Json{{"accepted", true},
                                 {"message", "Receipt print request accepted by desktop API."},
                                 {"orderId", order_id}});
}

std::optional<std::string> read_line_item_code(const Json& line) {
  for (const char* key : {"itemCode", "sku", "code", "item_code"}) {
    std::optional<std::string_view> text = json_field_str(line, key);
    if (!text) continue;
    std::string_view trimmed = trim_unicode(*text);
    // A blank text ends the search: with itemCode " " and sku "A1" the line has no code.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace pos
