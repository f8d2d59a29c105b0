/*
 * Collects the records a manager should look into and gives each the same JSON shape.
 * dashboard_exceptions walks the kKinds table in order, takes a kind's fixed SQL or has it built
 * from the request, runs it through report_rows and turns the rows into entries with
 * exception_from_row. Statements and entry builder are tied together by column aliases: id,
 * sourceId, label, sourceName, amount and occurredAt. The exceptionType filter comes last, on the
 * finished list, so it changes neither which statements run nor their row limits.
 */
#include "core/api_runtime/reports/dashboard_exceptions.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "core/api_runtime/catalog/low_stock.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"

namespace pos {
namespace {

// The same five link texts stand in executive_dashboard.cpp for its scorecards and source links,
// so a route that moves has to change in both places.
constexpr const char* kSettlementLink = "/api/reports/export/settlements.csv";
constexpr const char* kFiscalLink = "/api/reports/export/tax-fbr-summary.csv";
constexpr const char* kInventoryLink = "/api/reports/export/inventory-valuation.csv";
constexpr const char* kSalesLink = "/api/reports/generate?reportType=sales-summary";
constexpr const char* kCustomersLink = "/api/customers/export/crm.csv";

// A null sql marks a kind whose statement depends on the request. Amounts are cast to REAL before
// comparing, since as text '9' ranks above '10'. An invoice with status 3 is listed by both
// tax-fbr-health and sync-fiscal-failures; the type at the front of the entry's id keeps the two
// apart. The discount test is a share of the subtotal: on 100.00 a discount of 20.00 is listed and
// 19.99 is not.
constexpr std::array<DashboardExceptionKind, 9> kKinds{{
    {"payment-reconciliation", "Payment settlement exception", "payment_settlement_batch",
     kSettlementLink, "payment_settlement_batches",
     "SELECT id, provider_key AS label, provider_key AS sourceName, status, variance_amount AS "
     "amount, opened_at AS "
     "occurredAt FROM payment_settlement_batches WHERE tenant_id = ?1 AND "
     "(cast(variance_amount AS REAL) != 0 OR status != 'closed') ORDER BY opened_at DESC LIMIT "
     "100"},
    {"tax-fbr-health", "Tax/FBR submission exception", "fbr_invoice", kFiscalLink, "fbr_invoices",
     "SELECT id, order_id AS sourceId, error_message AS label, (SELECT o.receipt_number FROM "
     "orders o WHERE o.id = fbr_invoices.order_id) AS sourceName, status, attempts AS amount, "
     "created_at AS occurredAt FROM fbr_invoices WHERE tenant_id = ?1 AND status IN (1, 3) "
     "ORDER BY created_at DESC LIMIT 100"},
    {"low-stock", "Low stock exception", "inventory_level", kInventoryLink, "inventory_levels",
     nullptr},
    {"dead-stock", "Dead stock exception", "inventory_level", kInventoryLink, "inventory_levels",
     nullptr},
    {"discount-exceptions", "High discount exception", "order", kSalesLink, "orders",
     "SELECT id, receipt_number AS label, receipt_number AS sourceName, discount_amount AS "
     "amount, created_at AS occurredAt "
     "FROM orders WHERE tenant_id = ?1 AND status = 1 AND cast(discount_amount AS REAL) > 0 AND "
     "cast(discount_amount AS REAL) >= cast(subtotal_amount AS REAL) * 0.2 ORDER BY created_at "
     "DESC LIMIT 100"},
    {"refund-exceptions", "Refund exception", "return", kSalesLink, "returns",
     "SELECT id, return_number AS label, (SELECT o.receipt_number FROM orders o WHERE o.id = "
     "returns.original_order_id) AS sourceName, total_amount AS amount, created_at AS occurredAt "
     "FROM returns WHERE tenant_id = ?1 ORDER BY created_at DESC LIMIT 100"},
    {"sync-fiscal-failures", "Fiscal sync needs attention", "fbr_invoice", kFiscalLink,
     "fbr_invoices",
     "SELECT id, order_id AS sourceId, coalesce(error_message, 'Fiscal retry overdue') AS label, "
     "(SELECT o.receipt_number FROM orders o WHERE o.id = fbr_invoices.order_id) AS sourceName, "
     "attempts AS amount, coalesce(updated_at, created_at) AS occurredAt FROM fbr_invoices WHERE "
     "tenant_id = ?1 AND (status = 3 OR (next_retry_at IS NOT NULL AND next_retry_at <= "
     "strftime('%s','now') * 1000)) ORDER BY coalesce(updated_at, created_at) DESC LIMIT 100"},
    {"loyalty-liability", "Loyalty liability exception", "customer", kCustomersLink, "customers",
     "SELECT id, trim(coalesce(first_name, '') || ' ' || coalesce(last_name, '')) AS label, "
     "trim(coalesce(first_name, '') || ' ' || coalesce(last_name, '')) AS sourceName, "
     "(cast(store_credit_cents AS REAL) / 100.0) AS amount, coalesce(updated_at, created_at) AS "
     "occurredAt FROM customers WHERE tenant_id = ?1 AND (store_credit_cents > 0 OR "
     "cast(loyalty_points AS REAL) > 0) ORDER BY store_credit_cents DESC, coalesce(updated_at, "
     "created_at) DESC LIMIT 100"},
    {"void-exceptions", "Void exception", "order", kSalesLink, "orders",
     "SELECT id, receipt_number AS label, receipt_number AS sourceName, total_amount AS amount, "
     "created_at AS occurredAt FROM orders WHERE tenant_id = ?1 AND void_reason IS NOT NULL AND void_reason != '' ORDER BY "
     "created_at DESC LIMIT 100"},
}};

// Needs 64 bits: the value is more than three times what a signed 32-bit integer holds.
constexpr int64_t kDeadStockWindowMs = 7'776'000'000;  // 90 days

// The result is compared with orders.created_at inside the SQL, so both branches have to give text
// in the stored form. With a clock at 1,000,000 ms the subtraction goes below zero and the max
// turns it into 0, the start of 1970.
std::string dead_stock_cutoff(const ApiRequest& request) {
  if (std::optional<std::string> from = query_param(request, "from")) {
    return stored_time_bound(*from);
  }
  return iso8601_from_unix_ms(std::max<int64_t>(now_unix_ms() - kDeadStockWindowMs, 0));
}

}  // namespace

std::span<const DashboardExceptionKind> dashboard_exception_kinds() { return kKinds; }

// The shared low-stock condition is pasted in as text, so it can only name columns of il and p;
// renaming either alias here would break it. The request's value is bound as a parameter and never
// joined into the SQL.
ReportStatement low_stock_statement(const ApiRequest& request, const std::string& tenant) {
  ReportStatement statement{
      "SELECT il.product_id AS id, p.name AS label, p.name AS sourceName, il.quantity AS amount, "
      "il.updated_at AS occurredAt FROM inventory_levels il LEFT JOIN products p ON p.id = "
      "il.product_id WHERE il.tenant_id = ?1 AND " +
          std::string(kLowStockCondition),
      {tenant}};
  if (std::optional<std::string> location = query_param(request, "locationId")) {
    statement.params.push_back(std::move(*location));
    statement.sql += " AND il.location_id = ?2";
  }
  // The cast makes the order numeric, so that the row limit keeps the lowest levels: as text '10'
  // would come before '9'.
  statement.sql += " ORDER BY cast(il.quantity AS REAL) ASC LIMIT 100";
  return statement;
}

// The parameters are numbered in the order they are pushed: tenant, then the optional location,
// then the cutoff.
ReportStatement dead_stock_statement(const ApiRequest& request, const std::string& tenant) {
  ReportStatement statement{
      "SELECT il.product_id AS id, p.name AS label, p.name AS sourceName, il.quantity AS amount, "
      "il.updated_at AS occurredAt FROM inventory_levels il LEFT JOIN products p ON p.id = il.product_id WHERE "
      "il.tenant_id = ?1 AND cast(il.quantity AS REAL) > 0",
      {tenant}};
  if (std::optional<std::string> location = query_param(request, "locationId")) {
    statement.params.push_back(std::move(*location));
    statement.sql += " AND il.location_id = ?2";
  }
  // Pushed before the clause is written, because the placeholder takes its number from the list's
  // new size: ?2 without a location, ?3 with one.
  statement.params.push_back(dead_stock_cutoff(request));
  statement.sql +=
      " AND NOT EXISTS (SELECT 1 FROM order_items oi INNER JOIN orders o ON o.id = oi.order_id "
      "WHERE o.tenant_id = il.tenant_id AND oi.product_id = il.product_id AND o.created_at >= ?" +
      std::to_string(statement.params.size()) + ")";
  // Ranks by the money tied up, so the limit drops the least costly stock: 10 units at 5.00 (50)
  // come before 100 units at 0.20 (20). A product without a cost counts as 0.
  statement.sql +=
      " ORDER BY cast(il.quantity AS REAL) * coalesce((SELECT cast(p2.cost_price AS REAL) FROM "
      "products p2 WHERE p2.id = il.product_id), 0) DESC LIMIT 100";
  return statement;
}

// Works on the aliases alone and knows nothing of the kind, so a new statement fits in as long as
// it uses the same column names.
Json exception_from_row(const Json& row, std::string_view type, std::string_view title,
                        std::string_view source_type, std::string_view source_link) {
  // The fiscal statements select the order as sourceId beside the invoice's own id, and the order
  // wins. The other kinds select no sourceId and fall back to id.
  std::string source_id = json_field_string(row, "sourceId")
                              .value_or(json_field_string(row, "id").value_or(std::string()));
  const double amount = json_field_f64(row, "amount").value_or(0.0);
  // Copied as it stands, number or text, and null when absent. The contains test has to come
  // first, since operator[] on a const object must not be given a missing key.
  const Json* occurred = row.is_object() && row.contains("occurredAt") ? &row["occurredAt"]
                                                                        : nullptr;
  // Severity depends only on the amount being other than 0, so a variance of -3 is a warning,
  // while a customer with points but no store credit is info.
  Json entry{{"amount", finite_or_null(amount)},
             {"description", json_field_string(row, "label").value_or(std::string(title))},
             {"id", std::string(type) + "-" + source_id},
             {"occurredAt", occurred ? *occurred : Json()},
             {"severity", amount != 0 ? "warning" : "info"},
             {"sourceId", source_id},
             {"sourceLink", source_link},
             // What a person reads for the record: a sale's receipt number, a product's or a
             // customer's name; empty where the record has none.
             {"sourceName", json_field_string(row, "sourceName").value_or(std::string())},
             {"sourceType", source_type},
             {"title", title},
             {"type", type}};
  return entry;
}

// An entry that is no object, or whose type is missing or not a string, goes too. Those tests run
// before get_ref, which throws on a value of another type. An unknown type therefore empties the
// list.
void keep_exceptions_of_type(std::vector<Json>& list, std::string_view type) {
  std::erase_if(list, [type](const Json& entry) {
    const Json* member = entry.is_object() && entry.contains("type") ? &entry["type"] : nullptr;
    return member == nullptr || !member->is_string() ||
           member->get_ref<const std::string&>() != type;
  });
}

std::vector<Json> dashboard_exceptions(const ApiState& state, const ApiRequest& request,
                                       const std::string& tenant) {
  std::vector<Json> list;
  for (const DashboardExceptionKind& kind : kKinds) {
    // The kinds with fixed SQL are narrowed by the tenant alone; only the two built statements
    // look at the request's filters. Any null sql other than low-stock ends in the dead-stock
    // statement, so a further built kind needs its own branch here.
    ReportStatement statement = kind.sql                  ? ReportStatement{kind.sql, {tenant}}
                                : kind.type == "low-stock" ? low_stock_statement(request, tenant)
                                                           : dead_stock_statement(request, tenant);
    for (const Json& row : report_rows(state, "executive-dashboard", kind.table, statement.sql,
                                       statement.params)) {
      list.push_back(
          exception_from_row(row, kind.type, kind.title, kind.source_type, kind.source_link));
    }
  }
  if (std::optional<std::string> type = query_param(request, "exceptionType")) {
    keep_exceptions_of_type(list, *type);
  }
  return list;
}

}  // namespace pos
