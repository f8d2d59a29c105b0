#include "core/api_runtime/orders/order_returns.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/catalog/stock_at_sale.h"
#include "core/api_runtime/catalog/stock_levels.h"
#include "core/api_runtime/customers/customer_balances.h"
#include "core/api_runtime/orders/order_detail.h"
#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/orders/order_lock.h"
#include "core/api_runtime/orders/order_refunds.h"
#include "core/api_runtime/payments/gift_card_tenders.h"
#include "core/api_runtime/payments/payment_method_labels.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/api_runtime/payments/register_sessions.h"
#include "core/base/till_codes.h"
#include "core/base/time_ids.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

constexpr int64_t kReturnRecorded = 2;
constexpr int64_t kCashRefund = 1;

// Bound as text so the columns' numeric affinity stores numbers; a value that is not finite
// would be stored as the text "inf", so it is stored as NULL, as the document shows it.
WriteParam number_param(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return display_number(value);
}

std::optional<std::string> trimmed_text(const Json& value, std::string_view key) {
  return json_field_string(value, key);
}

// One sold line of the order and the units of it that can still come back.
struct SoldLine {
  const Json* line = nullptr;
  std::string id;
  std::string product_id;
  double left = 0;
};

std::vector<SoldLine> sold_lines(const Json& order) {
  std::vector<SoldLine> sold;
  auto items = order.find("items");
  if (items == order.end() || !items->is_array()) return sold;
  for (const Json& line : *items) {
    if (!line.is_object()) continue;
    const double quantity = json_field_f64(line, "quantity").value_or(0.0);
    sold.push_back({&line, trimmed_text(line, "id").value_or(""),
                    sale_line_product_id(line).value_or(""),
                    std::isfinite(quantity) ? std::max(quantity, 0.0) : 0.0});
  }
  return sold;
}

// Takes `quantity` units of `product_id` off the lines in order; what each line gave.
std::vector<std::pair<SoldLine*, double>> take_in_order(std::vector<SoldLine>& sold,
                                                        const std::string& product_id,
                                                        double quantity) {
  std::vector<std::pair<SoldLine*, double>> taken;
  for (SoldLine& line : sold) {
    if (quantity <= 1e-9) break;
    if (line.product_id != product_id || line.left <= 1e-9) continue;
    const double units = std::min(quantity, line.left);
    line.left -= units;
    quantity -= units;
    taken.emplace_back(&line, units);
  }
  return taken;
}

// Earlier returns' units off the sold lines: by the line each unit was recorded against, and a
// unit recorded before returns named their lines off its product's lines in order.
void take_earlier_returns(std::vector<SoldLine>& sold, const std::vector<Json>& earlier) {
  std::vector<const Json*> unnamed;
  for (const Json& row : earlier) {
    const double quantity = json_field_f64(row, "quantity").value_or(0.0);
    if (!std::isfinite(quantity) || quantity <= 0) continue;
    std::optional<std::string> line_id = trimmed_text(row, "orderItemId");
    auto named = line_id ? std::find_if(sold.begin(), sold.end(),
                                        [&](const SoldLine& line) { return line.id == *line_id; })
                         : sold.end();
    if (named == sold.end()) {
      unnamed.push_back(&row);
      continue;
    }
    named->left = std::max(named->left - quantity, 0.0);
  }
  for (const Json* row : unnamed) {
    take_in_order(sold, sale_line_product_id(*row).value_or(""),
                  json_field_f64(*row, "quantity").value_or(0.0));
  }
}

Error exceeds_sale(double left, const std::string& name) {
  return fail(409, "return_exceeds_sale",
              "Only " + display_number(std::max(left, 0.0)) + " of " + name +
                  " can still be returned from this order.");
}

// The line of the return for `units` of one sold line (or of no sold line, for a return of an
// amount), priced at that line's unit share.
Json build_return_line(const Json& element, const SoldLine* sold, double units, const Json& order,
                       const std::string& return_id, const std::string& tenant_id,
                       const std::string& return_reason, size_t n) {
  const UnitShare share = sold != nullptr ? unit_share(order, *sold->line) : UnitShare{};
  std::optional<std::string> name;
  if (sold != nullptr) name = trimmed_text(*sold->line, "productName");
  if (!name) name = trimmed_text(element, "productName");

  auto restock = element.is_object() ? element.find("restock") : element.end();
  const bool restocked =
      !element.is_object() || restock == element.end() || !restock->is_boolean() ||
      restock->get<bool>();

  Json line = Json::object();
  line["id"] = return_id + ":item:" + std::to_string(n);
  line["orderItemId"] = sold != nullptr ? Json(sold->id) : Json(nullptr);
  line["productId"] = sold != nullptr ? sold->product_id
                                      : trimmed_text(element, "productId").value_or("");
  line["productName"] = name.value_or("Item");
  line["quantity"] = finite_or_null(units);
  line["reason"] = trimmed_text(element, "reason").value_or(return_reason);
  line["restocked"] = restocked;
  line["returnId"] = return_id;
  line["taxAmount"] = finite_or_null(round_to_cents(units * share.tax));
  line["tenantId"] = tenant_id;
  line["totalAmount"] = finite_or_null(round_to_cents(units * share.total));
  // What the unit was sold at once the order's discount is shared out, before tax.
  line["unitPrice"] = finite_or_null(round_to_cents(share.total - share.tax));
  return line;
}

// The lines of the return: each element's units off the sold line it names (`lineId`, or
// `orderItemId`), else off its product's lines in order, after earlier returns took theirs; one
// return line for each sold line a unit comes back from, priced at that line's share. 409
// "return_exceeds_sale" for more than a line or a product has left, or a line the order does not
// hold. `last_unit` tells whether the return brings back the order's last unit.
Result<Json> price_return_lines(const Json& body, const Json& order, std::vector<SoldLine>& sold,
                                const std::string& return_id, const std::string& tenant_id,
                                const std::string& reason, bool& last_unit) {
  Json lines = Json::array();
  last_unit = false;
  auto items = body.find("items");
  if (items == body.end() || !items->is_array() || items->empty()) return lines;
  for (const Json& element : *items) {
    const double quantity = json_field_f64(element, "quantity").value_or(0.0);
    std::optional<std::string> line_id = trimmed_text(element, "lineId");
    if (!line_id) line_id = trimmed_text(element, "orderItemId");
    const std::string product_id = trimmed_text(element, "productId").value_or("");
    // A refusal names the product as it was sold, else as the return names it.
    std::string name = trimmed_text(element, "productName").value_or(product_id);
    for (const SoldLine& line : sold) {
      if (line.product_id != product_id) continue;
      if (auto sold_name = trimmed_text(*line.line, "productName")) name = *sold_name;
      break;
    }
    std::vector<std::pair<SoldLine*, double>> taken;
    if (line_id) {
      auto named = std::find_if(sold.begin(), sold.end(), [&](const SoldLine& line) {
        return line.id == *line_id && (product_id.empty() || line.product_id == product_id);
      });
      if (named == sold.end()) return exceeds_sale(0, name.empty() ? "that line" : name);
      if (quantity > named->left + 1e-9) {
        return exceeds_sale(named->left, trimmed_text(*named->line, "productName").value_or(name));
      }
      named->left -= quantity;
      taken.emplace_back(&*named, quantity);
    } else {
      double left = 0;
      for (const SoldLine& line : sold) {
        if (line.product_id == product_id) left += line.left;
      }
      if (product_id.empty() || quantity > left + 1e-9) return exceeds_sale(left, name);
      taken = take_in_order(sold, product_id, quantity);
    }
    for (const auto& [line, units] : taken) {
      lines.push_back(build_return_line(element, line, units, order, return_id, tenant_id, reason,
                                        lines.size()));
    }
  }
  last_unit = std::all_of(sold.begin(), sold.end(),
                          [](const SoldLine& line) { return line.left <= 1e-9; });
  return lines;
}

// The document's totals from its lines, to the cent.
void total_return_lines(Json& document) {
  double total = 0;
  double tax = 0;
  for (const Json& line : document["items"]) {
    total += json_field_f64(line, "totalAmount").value_or(0.0);
    tax += json_field_f64(line, "taxAmount").value_or(0.0);
  }
  document["subtotalAmount"] = finite_or_null(round_to_cents(total - tax));
  document["taxAmount"] = finite_or_null(round_to_cents(tax));
  document["totalAmount"] = finite_or_null(round_to_cents(total));
}

// Units priced each to the cent can add up to a few cents more or less than the sale took, and
// returns of an amount may have paid part of it back already: the return of the order's last
// unit takes exactly what is left, its tax what is left of the sale's tax. The difference goes on
// the return's last line. Any other return keeps its shares and is measured against what is left
// (check_refund_within_sale), as is a last unit when nothing is left.
void settle_return_lines(Json& document, bool last_unit, const SaleRefunds& sale) {
  Json& lines = document["items"];
  const double left = round_to_cents(sale.left());
  if (lines.empty() || !last_unit || !(left > 0)) return;
  const double total = json_field_f64(document, "totalAmount").value_or(0.0);
  const double tax = json_field_f64(document, "taxAmount").value_or(0.0);
  const double tax_left = std::max(round_to_cents(sale.tax - sale.tax_refunded), 0.0);
  const double settled = left;
  const double settled_tax = std::min(tax_left, settled);
  if (settled == total && settled_tax == tax) return;
  Json& closing = lines.back();
  const double line_total = json_field_f64(closing, "totalAmount").value_or(0.0) + settled - total;
  const double line_tax = json_field_f64(closing, "taxAmount").value_or(0.0) + settled_tax - tax;
  const double closing_total = round_to_cents(std::max(line_total, 0.0));
  closing["totalAmount"] = finite_or_null(closing_total);
  closing["taxAmount"] = finite_or_null(round_to_cents(std::clamp(line_tax, 0.0, closing_total)));
  document["subtotalAmount"] = finite_or_null(round_to_cents(settled - settled_tax));
  document["taxAmount"] = finite_or_null(round_to_cents(settled_tax));
  document["totalAmount"] = finite_or_null(round_to_cents(settled));
}

std::string return_number(const std::string& return_id) {
  std::string number = "RET-" + return_id.substr(0, 8);
  for (char& c : number) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return number;
}

double json_number(const Json& value, const char* key) {
  return json_field_f64(value, key).value_or(std::numeric_limits<double>::quiet_NaN());
}

std::vector<StatementEntry> return_rows(const Json& document, const std::string& now) {
  std::vector<StatementEntry> rows;
  rows.push_back(StatementEntry{
      "INSERT INTO returns (id, tenant_id, original_order_id, return_number, status, "
      "subtotal_amount, tax_amount, total_amount, refund_method, reason, created_at) VALUES "
      "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
      {document["id"].get<std::string>(), document["tenantId"].get<std::string>(),
       document["originalOrderId"].get<std::string>(),
       document["returnNumber"].get<std::string>(), std::to_string(kReturnRecorded),
       number_param(json_number(document, "subtotalAmount")),
       number_param(json_number(document, "taxAmount")),
       number_param(json_number(document, "totalAmount")),
       std::to_string(document["refundMethod"].get<int64_t>()),
       document["reason"].get<std::string>(), now}});
  for (const Json& line : document["items"]) {
    rows.push_back(StatementEntry{
        "INSERT INTO return_items (id, tenant_id, return_id, product_id, product_name, quantity, "
        "unit_price, tax_amount, total_amount, restocked, created_at, order_item_id) VALUES "
        "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
        {line["id"].get<std::string>(), line["tenantId"].get<std::string>(),
         line["returnId"].get<std::string>(), line["productId"].get<std::string>(),
         line["productName"].get<std::string>(), number_param(json_number(line, "quantity")),
         number_param(json_number(line, "unitPrice")),
         number_param(json_number(line, "taxAmount")),
         number_param(json_number(line, "totalAmount")),
         line["restocked"].get<bool>() ? "1" : "0", now, json_field_string(line, "orderItemId")}});
  }
  return rows;
}

// Whether this till's layout records returns at all (retail, pharmacy and invoicing do).
Result<bool> store_keeps_returns(const ApiState& state) {
  Result<std::vector<Json>> tables = query_rows_json(
      state.data_dir,
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('returns', "
      "'return_items')",
      {});
  if (!tables.ok()) return std::move(tables).error();
  return tables->size() == 2;
}

// The return's amounts and each line's quantity through the shared reader, each above 0: a
// negative quantity would take stock away, and a refund of nothing or less than nothing would
// put money into the drawer that no sale brought.
Status check_return_amounts(const Json& body) {
  bool any_amount = false;
  for (const auto& [key, field] : {std::pair{"amount", "amount of the return"},
                                   std::pair{"refundAmount", "refund amount of the return"}}) {
    Result<std::optional<double>> amount = read_amount(body, key, field);
    if (!amount.ok()) return std::move(amount).error();
    if (*amount && !(**amount > 0)) return invalid_amount(field, "must be above 0");
    any_amount = any_amount || amount->has_value();
  }
  auto items = body.find("items");
  const bool has_lines = items != body.end() && items->is_array() && !items->empty();
  if (!has_lines) {
    if (!any_amount) return invalid_amount("amount of the return", "must be above 0");
    return {};
  }
  for (size_t i = 0; i < items->size(); ++i) {
    const std::string field = "quantity of return line " + std::to_string(i + 1);
    Result<std::optional<double>> quantity = read_amount((*items)[i], "quantity", field);
    if (!quantity.ok()) return std::move(quantity).error();
    if (*quantity && **quantity < 0) return invalid_amount(field, "must not be negative");
    if (!*quantity || !(**quantity > 0)) return invalid_amount(field, "must be above 0");
  }
  return {};
}


}  // namespace

Result<int64_t> read_refund_method(const Json& body) {
  auto credit = body.find("issueStoreCredit");
  if (credit != body.end() && credit->is_boolean() && credit->get<bool>()) {
    return kStoreCreditMethod;
  }
  auto method = body.find("refundMethod");
  if (method == body.end()) return kCashRefund;
  // Any other number or type is refused rather than read as cash: a refund must leave the drawer
  // or the customer's balance the way the cashier chose, or not at all.
  std::optional<int64_t> code;
  if (method->is_number_unsigned()) {
    const uint64_t value = method->get<uint64_t>();
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      code = static_cast<int64_t>(value);
    }
  } else if (method->is_number_integer()) {
    code = method->get<int64_t>();
  } else if (method->is_number_float()) {
    const double value = method->get<double>();
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e15) {
      code = static_cast<int64_t>(value);
    }
  }
  if (!code || !is_known_payment_method(*code)) {
    return fail(400, "invalid_refund_method",
                "The refund method must be one of the till's payment methods: " +
                    known_payment_methods_text() + ".");
  }
  return *code;
}

namespace {

std::string return_reason(const Json& body) {
  return trimmed_text(body, "reason").value_or("Return");
}

}  // namespace

Result<ReturnDocument> build_return_document(const Json& body, int64_t refund_method,
                                             const Json& order, const std::string& order_id,
                                             const std::string& return_id,
                                             const std::string& tenant_id, const std::string& now,
                                             const std::vector<Json>& earlier) {
  const std::string reason = return_reason(body);
  std::vector<SoldLine> sold = sold_lines(order);
  take_earlier_returns(sold, earlier);
  ReturnDocument built;
  Result<Json> lines =
      price_return_lines(body, order, sold, return_id, tenant_id, reason, built.last_unit);
  if (!lines.ok()) return std::move(lines).error();

  Json& document = built.document;
  document = Json::object();
  document["createdAt"] = now;
  document["id"] = return_id;
  document["items"] = std::move(*lines);
  document["originalOrderId"] = order_id;
  document["reason"] = reason;
  document["refundMethod"] = refund_method;
  document["returnNumber"] = return_number(return_id);
  document["status"] = kReturnRecorded;
  document["tenantId"] = tenant_id;
  if (document["items"].empty()) {
    std::optional<double> amount = json_field_f64(body, "amount");
    if (!amount) amount = json_field_f64(body, "refundAmount");
    const double total = round_to_cents(amount.value_or(0.0));
    document["subtotalAmount"] = finite_or_null(total);
    document["taxAmount"] = 0.0;
    document["totalAmount"] = finite_or_null(total);
  } else {
    total_return_lines(document);
  }
  return built;
}

ApiResponse create_return(const ApiState& state, const ApiRequest& request,
                          const RouteArgs& args) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json body = parsed->is_object() ? std::move(*parsed) : Json::object();

  Result<bool> keeps_returns = store_keeps_returns(state);
  if (!keeps_returns.ok()) {
    return error_response(store_write_refusal(keeps_returns.error(), "return_create_failed"));
  }
  if (!*keeps_returns) {
    return error_response(409, "returns_not_supported",
                          "This till's industry does not record returns.");
  }

  const std::string& order_id = args.param("orderId");
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  Result<std::string> location = default_location_id(state);
  if (!location.ok()) return error_response(location.error());
  const std::string& location_id = *location;

  if (Status amounts = check_return_amounts(body); !amounts.ok()) return error_response(amounts.error());
  Result<int64_t> refund_method = read_refund_method(body);
  if (!refund_method.ok()) return error_response(refund_method.error());
  Result<std::string> author = current_actor_id(state);
  if (!author.ok()) return error_response(author.error());

  OrderLock held = lock_order(state, order_id);
  std::optional<Json> order = load_order_detail(state, order_id);
  if (!order) return empty_response(404);
  if (order_status_code(*order) != kOrderPaid) {
    return error_response(409, "order_not_returnable", "Only a paid sale can be returned.");
  }
  // The refund leaves the drawer of the register that pays it out, which must be open.
  const std::string paid_out_at = movement_register_id(
      state, request, json_field_string(*order, "registerId").value_or(std::string()));
  if (Status session = require_movement_session(state, paid_out_at); !session.ok()) {
    return error_response(session.error());
  }

  const std::string now = now_iso8601();
  const std::string return_id = new_clock_uuid_text();
  const int64_t method = *refund_method;

  // A refund in method 7 goes back first onto the gift cards that paid the sale; the rest is store
  // credit for the sale's customer, whose ledger record is prepared before the store is held.
  const bool to_stored_value = method == kStoreCreditMethod;
  std::optional<StoreCreditChange> credit;
  std::optional<std::string> customer_id = json_field_string(*order, "customerId");
  if (to_stored_value && customer_id) {
    Result<StoreCreditChange> prepared = prepare_store_credit_change(
        state, Json{{"reason", return_reason(body)},
                    {"referenceType", "return"},
                    {"referenceId", return_id},
                    {"createdBy", *author}});
    if (!prepared.ok()) return error_response(prepared.error());
    credit = std::move(*prepared);
  }

  // The ceiling, the rows, the refund, the store credit and the restock commit together under
  // the order's lock, so returns sent at once are each measured against the ones before.
  Json document;
  Result<size_t> restocked = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Result<size_t> {
    // Earlier returns are read here, under the write lock, so each unit comes back once.
    Result<std::vector<Json>> earlier = query_rows_on(
        db,
        "SELECT ri.product_id AS product_id, ri.quantity AS quantity, ri.order_item_id AS "
        "order_item_id FROM return_items ri JOIN returns r ON r.id = ri.return_id WHERE "
        "r.original_order_id = ?1 ORDER BY ri.rowid",
        {order_id});
    if (!earlier.ok()) return std::move(earlier).error();
    Result<ReturnDocument> built = build_return_document(body, method, *order, order_id, return_id,
                                                         *tenant, now, *earlier);
    if (!built.ok()) return std::move(built).error();
    document = std::move(built->document);
    Result<SaleRefunds> sale = read_sale_refunds(db, order_id);
    if (!sale.ok()) return std::move(sale).error();
    settle_return_lines(document, built->last_unit, *sale);
    const Refund refund{order_id, json_field_f64(document, "totalAmount").value_or(0.0), method,
                        *author, now, paid_out_at};
    if (Status within = check_refund_within_sale(db, order_id, refund.amount); !within.ok()) {
      return std::move(within).error();
    }
    if (refund.amount > 0) {
      if (Status back = check_refund_method(db, order_id, method); !back.ok()) return back.error();
    }
    for (const StatementEntry& row : return_rows(document, now)) {
      if (Result<int64_t> ran = execute_on(db, row.sql, row.params); !ran.ok()) {
        return std::move(ran).error();
      }
    }
    if (refund.amount > 0) {
      if (Status paid = write_refund_payment(db, *tenant, refund); !paid.ok()) return paid.error();
    }
    double to_credit = to_stored_value ? refund.amount : 0.0;
    if (to_stored_value && refund.amount > 0) {
      Result<double> on_cards = restore_gift_cards(db, *tenant, order_id, refund.amount, now);
      if (!on_cards.ok()) return std::move(on_cards).error();
      to_credit -= *on_cards;
    }
    // Less than a cent is what rounding left over once the cards took theirs.
    if (to_credit >= kHalfCent && !credit) {
      return fail(400, "customer_required",
                  "A refund as store credit needs the sale's customer; choose another refund "
                  "method.");
    }
    if (credit && to_credit >= kHalfCent) {
      Result<std::optional<double>> credited = apply_store_credit_change_on(
          db, *credit, *customer_id, std::round(to_credit * 100.0), "credit", now);
      if (!credited.ok()) return std::move(credited).error();
      if (!*credited) {
        return fail(400, "customer_required",
                    "The sale's customer is no longer on this till; choose another refund method.");
      }
    }
    const std::vector<Json> lines(document["items"].begin(), document["items"].end());
    std::vector<StatementEntry> statements = build_restock_statements(
        location_id, state.industry_code, restockable_return_lines(lines));
    for (const StatementEntry& statement : statements) {
      if (Result<int64_t> ran = execute_on(db, statement.sql, statement.params); !ran.ok()) {
        return std::move(ran).error();
      }
    }
    return statements.size();
  });
  if (!restocked.ok()) {
    const Error& error = restocked.error();
    if (error.http_status == 404) return empty_response(404);
    if (error.http_status == 400 || error.http_status == 409) return error_response(error);
    return error_response(store_write_refusal(error, "return_create_failed"));
  }
  if (*restocked > 0) invalidate_document_scope(state.data_dir, "catalog");
  return json_response(201, document);
}

}  // namespace pos
