/*
 * Builds the executive dashboard as one JSON reply. get_executive_dashboard checks the permission,
 * then build_executive_dashboard reads the sales summary, the profit and loss, four blocks of
 * health counters, the staff and channel breakdowns and the exception list. Money members are
 * rounded in place first, and the headline figures are then picked out of those same blocks, so a
 * scorecard agrees with the block it comes from. The statement builders only compose SQL and its
 * parameters; report_rows runs them. The blocks are moved into the reply at the very end, after
 * the last figure has been read.
 */
#include "core/api_runtime/reports/executive_dashboard.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/access_guards.h"
#include "core/api_runtime/catalog/low_stock.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/reports/profit_loss.h"
#include "core/api_runtime/reports/report_document.h"
#include "core/api_runtime/reports/report_filter.h"
#include "core/api_runtime/reports/report_money.h"
#include "core/api_runtime/reports/report_names.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/reports/sales_summary.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

constexpr const char* kReport = "executive-dashboard";

constexpr const char* kSalesLink = "/api/reports/generate?reportType=sales-summary";
constexpr const char* kSettlementLink = "/api/reports/export/settlements.csv";
constexpr const char* kFiscalLink = "/api/reports/export/tax-fbr-summary.csv";
constexpr const char* kInventoryLink = "/api/reports/export/inventory-valuation.csv";
constexpr const char* kCustomersLink = "/api/customers/export/crm.csv";

// The query parameters sent back under filters. Being listed here only echoes a name; whether it
// narrows anything is up to each statement.
constexpr const char* kEchoedFilters[] = {"cashierId", "channel",    "exceptionType", "from",
                                          "locationId", "registerId", "to"};

struct SourceLink {
  const char* key;
  const char* label;
  const char* api;
};

// The keys payment-reconciliation, tax-fbr-health and loyalty-liability are also exception types
// in dashboard_exceptions.cpp; sales-summary and inventory-valuation are not.
constexpr SourceLink kSourceLinks[] = {
    {"sales-summary", "Sales rows", kSalesLink},
    {"payment-reconciliation", "Settlement rows", kSettlementLink},
    {"tax-fbr-health", "Fiscal rows", kFiscalLink},
    {"inventory-valuation", "Inventory rows", kInventoryLink},
    {"loyalty-liability", "Customer loyalty rows", kCustomersLink},
};

// Without a GROUP BY the aggregate gives one row even for a tenant with no invoices, and coalesce
// turns the null sum of no rows into 0. An invoice whose status is outside 1 to 4 is in
// invoiceCount only, so the four counters need not add up to it.
constexpr const char* kFiscalCountersSelect =
    "SELECT count(*) AS invoiceCount, coalesce(sum(CASE WHEN status = 1 THEN 1 ELSE 0 END), 0) "
    "AS pendingCount, coalesce(sum(CASE WHEN status = 2 THEN 1 ELSE 0 END), 0) AS "
    "submittedCount, coalesce(sum(CASE WHEN status = 3 THEN 1 ELSE 0 END), 0) AS failedCount, "
    "coalesce(sum(CASE WHEN status = 4 THEN 1 ELSE 0 END), 0) AS skippedCount FROM fbr_invoices "
    "WHERE tenant_id = ?1";

// Store credit is summed in cents and leaves in cents under health; only the scorecard divides it
// by 100.
constexpr const char* kCustomerCountersSelect =
    "SELECT count(*) AS customerCount, coalesce(sum(cast(loyalty_points AS REAL)), 0) AS "
    "loyaltyPoints, coalesce(sum(store_credit_cents), 0) AS storeCreditCents FROM customers "
    "WHERE tenant_id = ?1";

// The statement's first row, or an empty object when it failed or found nothing.
Json counter_row(const ApiState& state, std::string_view table, const ReportStatement& statement) {
  std::vector<Json> rows = report_rows(state, kReport, table, statement.sql, statement.params);
  return rows.empty() ? Json::object() : std::move(rows.front());
}

// A figure of the screen: a number, a decimal text, else 0.
double figure(const Json& source, std::string_view key) {
  return json_field_f64(source, key).value_or(0.0);
}

// An ISO bound as the batch's stored milliseconds; other text goes as sent.
std::string batch_time_bound(const std::string& bound) {
  // Settlement batches keep opened_at in milliseconds, unlike the orders with their ISO text, so
  // the bound has to be converted: midnight UTC on 2 January 1970 becomes 86400000.
  std::optional<int64_t> unix_ms = unix_ms_from_iso8601(bound);
  return unix_ms ? std::to_string(*unix_ms) : bound;
}

// The format does two jobs: it is sent along with the card, and "money" selects rounding to the
// cent. Any other format passes the value on unrounded, as null when it is not finite.
Json scorecard(const char* key, const char* label, double value, const char* format,
               const char* link) {
  const bool money = std::string_view(format) == "money";
  return Json{{"format", format}, {"key", key}, {"label", label},
              {"sourceLink", link}, {"value", money ? money_json(value) : finite_or_null(value)}};
}

// The money members of each row to the cent, as every report shows them.
void round_members(Json& rows, std::initializer_list<const char*> keys) {
  // An object is rounded here, while an array calls back in for each of its rows, so one helper
  // serves both the health blocks and the breakdowns. Missing members are not added and text is
  // left alone, so the empty object of a failed read stays empty.
  if (rows.is_object()) {
    for (const char* key : keys) {
      auto member = rows.find(key);
      if (member != rows.end() && member->is_number()) *member = money_json(member->get<double>());
    }
    return;
  }
  if (!rows.is_array()) return;
  for (Json& row : rows) round_members(row, keys);
}

// Unlike scorecard this does no rounding: the caller passes a finished value, which lets the
// exception count stay an integer.
Json metric(const char* key, const char* label, Json value, const char* format) {
  return Json{{"format", format}, {"key", key}, {"label", label}, {"value", std::move(value)}};
}

Json echoed_filters(const ApiRequest& request) {
  Json filters = Json::object();
  for (const char* name : kEchoedFilters) {
    std::optional<std::string> value = query_param(request, name);
    // A parameter that was not sent is listed as null, so the reply has the same seven members
    // whatever the request holds.
    filters[name] = value ? Json(std::move(*value)) : Json();
  }
  return filters;
}

Json source_links() {
  Json links = Json::array();
  for (const SourceLink& link : kSourceLinks) {
    links.push_back(Json{{"api", link.api}, {"key", link.key}, {"label", link.label}});
  }
  return links;
}

// The terminal context is built as a complete reply, so its body has to be parsed again. With
// exceptions turned off, a body that is not JSON gives a discarded value instead of throwing.
Json business_block(const ApiState& state) {
  const ApiResponse context = build_terminal_context(state);
  return report_business_block(Json::parse(context.body, nullptr, false));
}

// The users table holds only the users the cloud knows; a cashier who is one of the till's own
// users is named from those.
void name_staff(const ApiState& state, Json& staff_rows) {
  // load_report_names looks for the ids under cashierId, so each staffId is wrapped in a small row
  // of that shape.
  std::vector<Json> cashiers;
  for (const Json& row : staff_rows) {
    if (auto id = json_field_string(row, "staffId")) cashiers.push_back(Json{{"cashierId", *id}});
  }
  // Without a single id there is nothing to look up, and the names are not loaded.
  if (cashiers.empty()) return;
  const ReportNames names = load_report_names(state, cashiers);
  for (Json& row : staff_rows) {
    // "Unassigned" is the fallback text that staff_rows_statement writes when the users table has
    // no name; the two spellings must stay the same or the till's own users go unnamed. A row that
    // already has a name keeps it.
    if (json_field_string(row, "staffName").value_or("Unassigned") != "Unassigned") continue;
    if (auto name = ReportNames::of(names.cashiers, json_field_string(row, "staffId"))) {
      row["staffName"] = std::move(*name);
    }
  }
}

// Appends to a breakdown's inner statement the refund rows of the filter's orders, paid back in
// the window, as one more branch of its UNION: `columns` are the branch's select list over the
// payment p and its order o.
void append_refund_branch(const ApiRequest& request, std::string_view columns, std::string& sql,
                          std::vector<std::string>& params) {
  // Has to be called after the sales branch has its filters and before the caller closes the
  // subquery. The columns must match the sales branch in number and order, since UNION ALL pairs
  // them by position.
  sql += " UNION ALL SELECT ";
  sql += columns;
  sql += " FROM payments p JOIN orders o ON o.id = p.order_id AND o.tenant_id = p.tenant_id "
         "WHERE o.tenant_id = ?1 AND o.status = 1 AND p.tenant_id = ?1 AND p.status = 'refunded' "
         "AND cast(p.amount AS REAL) < 0";
  // The last argument moves the window from the sale's time to the payment's, so a refund paid
  // today for a sale of last month falls into today's figures.
  append_report_filter_predicates(request, "o.", sql, params, "p.created_at");
}

}  // namespace

// Expects sql to stand inside the WHERE clause of a select that names the orders table o.
void build_dashboard_filter_sql(const ApiRequest& request, std::string& sql,
                                std::vector<std::string>& params) {
  append_report_filter_predicates(request, "o.", sql, params);
}

ReportStatement settlement_counters_statement(const ApiRequest& request,
                                              const std::string& tenant) {
  // varianceCount and totalVariance answer different questions: batches off by +5 and -5 give a
  // count of 2 and a total of 0.
  ReportStatement statement{
      "SELECT count(*) AS batchCount, coalesce(sum(CASE WHEN status = 'open' THEN 1 ELSE 0 END), "
      "0) AS openCount, coalesce(sum(CASE WHEN cast(variance_amount AS REAL) != 0 THEN 1 ELSE 0 "
      "END), 0) AS varianceCount, coalesce(sum(cast(expected_amount AS REAL)), 0) AS "
      "totalExpected, coalesce(sum(cast(settled_amount AS REAL)), 0) AS totalSettled, "
      "coalesce(sum(cast(variance_amount AS REAL)), 0) AS totalVariance FROM "
      "payment_settlement_batches WHERE tenant_id = ?1",
      {tenant}};
  // Each test ends in a bare question mark, and the loop adds the parameter's number. The time
  // flag marks the bounds that need converting to milliseconds.
  struct Bound {
    const char* name;
    const char* test;
    bool time;
  };
  constexpr Bound kBounds[] = {{"locationId", " AND location_id = ?", false},
                               {"registerId", " AND register_id = ?", false},
                               {"from", " AND opened_at >= ?", true},
                               {"to", " AND opened_at <= ?", true}};
  for (const Bound& bound : kBounds) {
    std::optional<std::string> value = query_param(request, bound.name);
    if (!value) continue;
    // The push comes before the SQL, because the list's new size is the placeholder's number. With
    // only a from bound it is ?2; with a location before it, ?3.
    statement.params.push_back(bound.time ? batch_time_bound(*value) : std::move(*value));
    statement.sql += bound.test + std::to_string(statement.params.size());
  }
  return statement;
}

// Counts stock levels, not products: a product held at two locations is two rows in skuCount. A
// level without a product or a cost adds nothing to inventoryValue, since sum skips nulls. The
// low-stock test is the one the exception list uses.
ReportStatement stock_counters_statement(const ApiRequest& request, const std::string& tenant) {
  ReportStatement statement{
      "SELECT count(*) AS skuCount, coalesce(sum(CASE WHEN " + std::string(kLowStockCondition) +
          " THEN 1 ELSE 0 END), 0) AS lowStockCount, "
      "coalesce(sum(CASE WHEN " + std::string(kKeepsStockCondition) +
          " AND cast(il.quantity AS REAL) <= 0 THEN 1 ELSE 0 END), 0) AS "
      "outOfStockCount, coalesce(sum(cast(il.quantity AS REAL) * cast(p.cost_price AS REAL)), 0) "
      "AS inventoryValue FROM inventory_levels il LEFT JOIN products p ON p.id = il.product_id "
      "WHERE il.tenant_id = ?1",
      {tenant}};
  if (std::optional<std::string> location = query_param(request, "locationId")) {
    statement.params.push_back(std::move(*location));
    statement.sql += " AND il.location_id = ?2";
  }
  return statement;
}

// Each breakdown counts its sales at the sales' time and the refunds of its sales at the refunds'
// time, so `totalSales` is net of what was paid back in the window; the average ticket is of the
// sales alone.
ReportStatement staff_rows_statement(const ApiRequest& request, const std::string& tenant) {
  // A sale enters the inner select with n = 1 and a refund with n = 0, so refunds lower the total
  // without touching the order count. Sales of 100 and 50 with a refund of 30 give totalSales 120,
  // refundAmount 30 and averageTicket 75. A cashier with refunds only has no orders to divide by;
  // nullif makes that null and coalesce makes it 0.
  ReportStatement statement{
      "SELECT s.staffId AS staffId, coalesce(u.display_name, 'Unassigned') AS staffName, "
      "coalesce(sum(s.n), 0) AS orderCount, coalesce(sum(s.sales), 0) - coalesce(sum(s.refunds), "
      "0) AS totalSales, coalesce(sum(s.refunds), 0) AS refundAmount, coalesce(sum(s.sales) / "
      "nullif(sum(s.n), 0), 0) AS averageTicket, coalesce(sum(s.discount), 0) AS discountAmount "
      "FROM (SELECT o.cashier_id AS staffId, 1 AS n, cast(o.total_amount AS REAL) AS sales, 0 AS "
      "refunds, cast(o.discount_amount AS REAL) AS discount FROM orders o WHERE o.tenant_id = ?1 "
      "AND o.status = 1",
      {tenant}};
  // The filters must go in now, while the sales branch is still the end of the text; after the
  // next call they would land in the refund branch.
  build_dashboard_filter_sql(request, statement.sql, statement.params);
  // The refund is booked to the cashier of the original sale. Its payment is negative, so the
  // minus sign makes refunds a positive figure that the outer select subtracts.
  append_refund_branch(request, "o.cashier_id, 0, 0, -cast(p.amount AS REAL), 0", statement.sql,
                       statement.params);
  // The left join keeps sales whose cashier is not in the users table. The limit applies after
  // sorting by net sales, so it drops the lowest sellers.
  statement.sql += ") s LEFT JOIN users u ON u.id = s.staffId GROUP BY s.staffId, u.display_name "
                   "ORDER BY totalSales DESC LIMIT 25";
  return statement;
}

// The same scheme as the staff rows, grouped by the sale's channel, but with no discount column,
// no join and no row limit. A refund counts against the channel that made the sale.
ReportStatement channel_rows_statement(const ApiRequest& request, const std::string& tenant) {
  ReportStatement statement{
      "SELECT s.channel AS channel, coalesce(sum(s.n), 0) AS orderCount, coalesce(sum(s.sales), "
      "0) - coalesce(sum(s.refunds), 0) AS totalSales, coalesce(sum(s.refunds), 0) AS "
      "refundAmount, coalesce(sum(s.sales) / nullif(sum(s.n), 0), 0) AS averageTicket FROM "
      "(SELECT o.source_channel AS channel, 1 AS n, cast(o.total_amount AS REAL) AS sales, 0 AS "
      "refunds FROM orders o WHERE o.tenant_id = ?1 AND o.status = 1",
      {tenant}};
  build_dashboard_filter_sql(request, statement.sql, statement.params);
  append_refund_branch(request, "o.source_channel, 0, 0, -cast(p.amount AS REAL)", statement.sql,
                       statement.params);
  statement.sql += ") s GROUP BY s.channel ORDER BY totalSales DESC";
  return statement;
}

// A block that cannot be read does not stop the rest: counter_row gives an empty object, whose
// figures then read as 0.
Json build_executive_dashboard(const ApiState& state, const ApiRequest& request) {
  Json business = business_block(state);
  // A tenant that cannot be read matches no row, as every report filter does.
  const std::string tenant = current_tenant_id(state).value_or(std::string());

  const Json sales = build_sales_summary(state, request, kReport);
  // A null summary is fine here, as figure falls back to 0 for members it cannot read.
  const Json summary = sales.is_object() && sales.contains("summary") ? sales["summary"] : Json();
  const Json profit_loss = compute_profit_loss(state, request);

  // The fiscal and loyalty counters take the tenant alone, so they cover all its records whatever
  // window or location was asked for. The settlement and stock counters follow the request's
  // filters.
  Json health{
      {"paymentReconciliation", counter_row(state, "payment_settlement_batches",
                                            settlement_counters_statement(request, tenant))},
      {"taxFbr", counter_row(state, "fbr_invoices", {kFiscalCountersSelect, {tenant}})},
      {"inventory",
       counter_row(state, "inventory_levels", stock_counters_statement(request, tenant))},
      {"loyaltyLiability", counter_row(state, "customers", {kCustomerCountersSelect, {tenant}})}};
  const ReportStatement staff = staff_rows_statement(request, tenant);
  const ReportStatement channels = channel_rows_statement(request, tenant);
  Json staff_rows(report_rows(state, kReport, "orders", staff.sql, staff.params));
  Json channel_rows(report_rows(state, kReport, "orders", channels.sql, channels.params));
  round_members(staff_rows, {"totalSales", "refundAmount", "averageTicket", "discountAmount"});
  name_staff(state, staff_rows);
  round_members(channel_rows, {"totalSales", "refundAmount", "averageTicket"});
  // Rounded before the scorecard figures are read below, so the card and the health block start
  // from the same value.
  round_members(health["paymentReconciliation"], {"totalExpected", "totalSettled", "totalVariance"});
  round_members(health["inventory"], {"inventoryValue"});
  std::vector<Json> exceptions = dashboard_exceptions(state, request, tenant);

  // The channel and staff rows sum the orders' totals, tax included, less the refunds paid back in
  // the window; the sales figure beside them is on the same basis and says so, the refunds beside
  // it.
  const double sales_value = figure(summary, "netRevenue");
  const double refunds = figure(summary, "refundAmount");
  const double margin = figure(profit_loss, "grossProfit");
  const double variance = figure(health["paymentReconciliation"], "totalVariance");
  const double fbr_failures = figure(health["taxFbr"], "failedCount");
  const double inventory_value = figure(health["inventory"], "inventoryValue");
  // The store credit sum is in cents: 12345 becomes 123.45.
  const double liability = figure(health["loyaltyLiability"], "storeCreditCents") / 100.0;

  // The gross margin card holds the gross profit as an amount of money, not a percentage.
  Json scorecards = Json::array(
      {scorecard("daily-sales", "Daily sales (with tax, less refunds)", sales_value, "money",
                 kSalesLink),
       scorecard("refunds", "Refunds (with tax)", refunds, "money", kSalesLink),
       scorecard("gross-margin", "Gross margin", margin, "money", "/api/reports/profit-loss"),
       scorecard("payment-variance", "Payment variance", variance, "money", kSettlementLink),
       scorecard("fbr-failures", "Tax/FBR failures", fbr_failures, "number", kFiscalLink),
       scorecard("inventory-value", "Inventory value", inventory_value, "money", kInventoryLink),
       scorecard("loyalty-liability", "Loyalty liability", liability, "money", kCustomersLink)});
  // The exception count is taken from the list as returned, so it follows exceptionType and the
  // limit of 100 rows per kind, and a failed invoice listed under two kinds counts twice.
  Json metrics = Json::array(
      {metric("sales", "Sales (with tax, less refunds)", money_json(sales_value), "money"),
       metric("refunds", "Refunds (with tax)", money_json(refunds), "money"),
       metric("margin", "Margin", money_json(margin), "money"),
       metric("inventory", "Inventory value", money_json(inventory_value), "money"),
       metric("exceptions", "Open exceptions", Json(static_cast<int64_t>(exceptions.size())),
              "number")});

  // The moves leave the local blocks empty, so any new figure has to be read above this statement.
  return Json{{"business", std::move(business)},
              {"channelPerformance", std::move(channel_rows)},
              {"exceptions", Json(std::move(exceptions))},
              {"filters", echoed_filters(request)},
              {"generatedAt", now_iso8601()},
              {"health", std::move(health)},
              {"scorecards", std::move(scorecards)},
              {"sourceLinks", source_links()},
              {"staffProductivity", std::move(staff_rows)},
              {"verticalMetrics", std::move(metrics)}};
}

ApiResponse get_executive_dashboard(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs&) {
  // The route's guard has let a manager through; the figures are sensitive reports as well.
  if (Status allowed = require_permission(state, "reports.sensitive.view"); !allowed.ok()) {
    return error_response(allowed.error());
  }
  // Reached only after the permission check, so a refused request reads none of the figures.
  return json_response(200, build_executive_dashboard(state, request));
}

}  // namespace pos
