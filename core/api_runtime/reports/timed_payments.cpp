/*
 * Reports money by the time it moved instead of the time of the sale it belongs to. The same
 * request filter is applied with its time bounds on a payment's or a return's created_at, while
 * its other conditions still test the original order. From that come the refund totals, the
 * restocked quantities, the returns written as negative orders, and the payments grouped by order.
 * A tenant that cannot be read gives zeros or an empty list throughout.
 */
#include "core/api_runtime/reports/timed_payments.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/payments/drawer_takings.h"
#include "core/api_runtime/reports/report_filter.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/request_context.h"

namespace pos {
namespace {

// The filter over the orders aliased o, its time bounds on `time_column`; nothing when the
// tenant cannot be read.
std::optional<ReportFilter> filter_at(const ApiState& state, const ApiRequest& request,
                                      std::string_view time_column) {
  // Statements here append conditions starting with AND to this filter's SQL, and the refund
  // condition names the tenant as ?1. Both rely on the filter opening a WHERE clause and binding
  // the tenant first.
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::nullopt;
  return report_filter_for(request, *tenant, "o.", time_column);
}

// A refund row: what a return paid back. A void's reversals are 'reversed' and belong to voided
// orders, which no sales figure counts.
constexpr const char* kRefundRow =
    " AND p.tenant_id = ?1 AND p.status = 'refunded' AND CAST(p.amount AS REAL) < 0";

// The tax a payment carries in the breakdown: a sale's whole tax with its first tender, so it
// counts once, in the window and method that took the sale; a void takes back what it reverses.
double payment_tax(const DrawerMovement& movement) {
  // A sale with 15 tax paid by cash and then card gives 15 to the cash tender and 0 to the card. A
  // refund movement carries no tax here and ends at the zero below.
  switch (movement.kind) {
    case DrawerMovement::Kind::tender:
      return movement.first_tender ? movement.order_tax : 0.0;
    case DrawerMovement::Kind::void_reversal:
      return movement.tax;
    case DrawerMovement::Kind::refund:
      break;
  }
  return 0.0;
}

}  // namespace

// Counts refund payments, not returns: one return paid back as 30 and 20 adds 2 to the count and
// 50 to the amount, the stored negatives being flipped by the query. The tax needs a second read,
// from the returns table.
RefundTotals compute_refund_totals(const ApiState& state, const ApiRequest& request,
                                   std::string_view report) {
  RefundTotals totals;
  std::optional<ReportFilter> paid_back = filter_at(state, request, "p.created_at");
  if (!paid_back) return totals;
  std::vector<Json> rows = report_rows(
      state, report, "payments",
      "SELECT COUNT(*) AS n, COALESCE(SUM(-CAST(p.amount AS REAL)), 0) AS amount FROM payments p "
      "JOIN orders o ON o.id = p.order_id AND o.tenant_id = p.tenant_id" +
          paid_back->sql + kRefundRow,
      paid_back->params);
  if (rows.empty()) return totals;
  totals.count = json_field_i64(rows.front(), "n").value_or(0);
  totals.amount = json_field_f64(rows.front(), "amount").value_or(0);
  // Also the way out when the count could not be read, so tax is not reported without a refund
  // beside it.
  if (totals.count == 0) return totals;

  // The tax sits on the return document written with the refund, at the same time.
  std::optional<ReportFilter> returned = filter_at(state, request, "r.created_at");
  if (!returned) return totals;
  // A return's own tax is taken when it is nonzero or the return has lines, since a zero is then a
  // real figure. Otherwise it gets a share of the sale's tax: 230 returned from a sale of 1150
  // with 150 tax gives 230 * 150 / 1150 = 30. The test on the order total avoids dividing by zero.
  rows = report_rows(
      state, report, "returns",
      "SELECT COALESCE(SUM(CASE WHEN CAST(r.tax_amount AS REAL) <> 0 OR EXISTS (SELECT 1 FROM "
      "return_items ri WHERE ri.return_id = r.id) THEN CAST(r.tax_amount AS REAL) WHEN "
      "CAST(o.total_amount AS REAL) > 0 THEN CAST(r.total_amount AS REAL) * "
      "CAST(o.tax_amount AS REAL) / CAST(o.total_amount AS REAL) ELSE 0 END), 0) AS tax FROM "
      "returns r JOIN orders o ON o.id = r.original_order_id AND o.tenant_id = r.tenant_id" +
          returned->sql,
      returned->params);
  if (!rows.empty()) totals.tax = json_field_f64(rows.front(), "tax").value_or(0);
  return totals;
}

// Sums quantities per product as positive numbers, counting only lines marked restocked; goods
// returned but not put back on the shelf are left out.
std::vector<Json> returned_stock(const ApiState& state, const ApiRequest& request,
                                 std::string_view report) {
  std::optional<ReportFilter> returned = filter_at(state, request, "r.created_at");
  if (!returned) return {};
  return report_rows(
      state, report, "return_items",
      "SELECT ri.product_id AS productId, COALESCE(SUM(CAST(ri.quantity AS REAL)), 0) AS "
      "quantity FROM return_items ri JOIN returns r ON r.id = ri.return_id AND r.tenant_id = "
      "ri.tenant_id JOIN orders o ON o.id = r.original_order_id AND o.tenant_id = r.tenant_id" +
          returned->sql + " AND ri.restocked = 1 GROUP BY ri.product_id ORDER BY ri.product_id",
      returned->params);
}

// Shapes each return as an order with negated amounts, so adding it to the sales subtracts it. The
// headers are read first, then all their lines in one query, matched up by return id.
std::vector<Json> load_refunds_in_window(const ApiState& state, const ApiRequest& request,
                                         std::string_view report) {
  std::optional<ReportFilter> returned = filter_at(state, request, "r.created_at");
  if (!returned) return {};
  // The returns that paid money back, with the tax in them as the refund totals read it.
  std::vector<Json> refunds = report_rows(
      state, report, "returns",
      "SELECT r.id AS returnId, r.return_number AS returnNumber, r.created_at AS createdAt, "
      "o.id AS orderId, o.receipt_number AS receiptNumber, o.customer_id AS customerId, "
      "CAST(r.total_amount AS REAL) AS total, CASE WHEN CAST(r.tax_amount AS REAL) <> 0 OR "
      "EXISTS (SELECT 1 FROM return_items ri WHERE ri.return_id = r.id) THEN CAST(r.tax_amount AS "
      "REAL) WHEN CAST(o.total_amount AS REAL) > 0 THEN CAST(r.total_amount AS REAL) * "
      "CAST(o.tax_amount AS REAL) / CAST(o.total_amount AS REAL) ELSE 0 END AS tax FROM returns r "
      "JOIN orders o ON o.id = r.original_order_id AND o.tenant_id = r.tenant_id" +
          returned->sql + " AND CAST(r.total_amount AS REAL) > 0 ORDER BY r.created_at, r.rowid",
      returned->params);
  if (refunds.empty()) return refunds;
  std::vector<std::string> ids;
  for (const Json& refund : refunds)
    ids.push_back(json_field_string(refund, "returnId").value_or(""));
  std::string marks;
  // Builds numbered placeholders to match the ids in order: three returns give "?1,?2,?3".
  for (size_t i = 1; i <= ids.size(); ++i) marks += (i > 1 ? ",?" : "?") + std::to_string(i);
  std::unordered_map<std::string, Json> lines;
  for (Json& line : report_rows(
           state, report, "return_items",
           "SELECT return_id AS returnId, product_id AS productId, product_name AS productName, "
           "CAST(quantity AS REAL) AS quantity, CAST(unit_price AS REAL) AS unitPrice, "
           "CAST(tax_amount AS REAL) AS tax FROM return_items WHERE return_id IN (" +
               marks + ") ORDER BY rowid",
           ids)) {
    const double quantity = json_field_f64(line, "quantity").value_or(0);
    const double unit = json_field_f64(line, "unitPrice").value_or(0);
    const double amount = quantity * unit;
    Json& of_return = lines[json_field_string(line, "returnId").value_or("")];
    if (of_return.is_null()) of_return = Json::array();
    // Quantity and line total are negated while the unit price stays positive. Two units at 50
    // with 15 tax give quantity -2, lineTotal -100 and taxRate 0.15; a line worth nothing gets
    // rate 0 instead of a division by zero.
    of_return.push_back(
        Json{{"lineTotal", -amount},
             {"productId", line["productId"]},
             {"productName", line["productName"]},
             {"quantity", -quantity},
             {"taxRate", amount != 0 ? json_field_f64(line, "tax").value_or(0) / amount : 0.0},
             {"unitPrice", unit}});
  }
  std::vector<Json> credits;
  // The lookups on a const Json need their key to exist, so the names read here must match the
  // aliases in the returns query.
  for (const Json& refund : refunds) {
    const double total = json_field_f64(refund, "total").value_or(0);
    const double tax = json_field_f64(refund, "tax").value_or(0);
    auto found = lines.find(json_field_string(refund, "returnId").value_or(""));
    // `id` is the original order's, so two returns of one sale share it and differ by
    // returnNumber. A return of 115 with 15 tax becomes subtotal -100, tax -15 and total -115.
    credits.push_back(Json{{"createdAt", refund["createdAt"]},
                           {"customerId", refund["customerId"]},
                           {"discountAmount", 0.0},
                           {"id", refund["orderId"]},
                           {"isRefund", true},
                           {"items", found != lines.end() ? found->second : Json::array()},
                           {"receiptNumber", refund["receiptNumber"]},
                           {"returnNumber", refund["returnNumber"]},
                           {"subtotalAmount", -(total - tax)},
                           {"taxAmount", -tax},
                           {"totalAmount", -total}});
  }
  return credits;
}

std::vector<Json> load_payments_in_window(const ApiState& state, const ApiRequest& request,
                                          std::string_view) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return {};
  // Every order the filter names, paid, open or voided since: a deposit is money taken, and a
  // voided sale counted when it was taken is taken back when it was voided.
  DrawerRows rows{"{t}.tenant_id = ?1 AND {o}.tenant_id = ?1", {*tenant}};
  // Appends to the test and parameters that already hold the tenant as ?1, so the tenant has to
  // stay first.
  append_report_filter_predicates(request, "{o}.", rows.test, rows.params, "{t}.created_at");
  std::unordered_map<std::string, size_t> index;
  std::vector<Json> orders;
  for (const DrawerMovement& movement : read_drawer_movements(state, rows)) {
    // The map keeps positions in `orders`, which stay valid as the vector grows, where pointers
    // would not. Orders therefore come out in the sequence of their first movement.
    auto [slot, added] = index.try_emplace(movement.order_id, orders.size());
    if (added) {
      // The order's own taxAmount stays zero because the tax travels on its payments, each in the
      // window where it moved.
      orders.push_back(
          Json{{"id", movement.order_id}, {"payments", Json::array()}, {"taxAmount", 0.0}});
    }
    orders[slot->second]["payments"].push_back(
        Json{{"amount", movement.amount},
             {"isVoid", movement.kind == DrawerMovement::Kind::void_reversal},
             {"method", movement.method},
             {"taxAmount", payment_tax(movement)}});
  }
  return orders;
}

}  // namespace pos
