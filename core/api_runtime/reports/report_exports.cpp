/*
 * Answers a request for a CSV export. The route checks the permission and finds the type key, and
 * export_report_csv looks the type up in a table and picks one of three row sources: the filtered
 * orders, the report generator, or the type's own SQL. Whatever the source, the rows are JSON
 * objects that go to the CSV writer together with the type's column list. A row's members
 * therefore have to bear exactly the names in that list.
 */
#include "core/api_runtime/reports/report_exports.h"

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/access_guards.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/reports/report_generator.h"
#include "core/api_runtime/reports/report_money.h"
#include "core/api_runtime/reports/report_names.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/reports/sales_summary.h"
#include "core/base/csv_text.h"
#include "core/desktop_fbr/fbr_invoice_records.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// One export type: its key, its columns in document order (comma-separated), the table whose
// absence from the industry's layout keeps a failed read quiet, and its statement. The columns of
// a table export are exactly the statement's result columns; the two sales exports have no SQL.
struct ExportType {
  // Matched against the requested type, and also used to name the read passed to report_rows.
  std::string_view key;
  // Split at bare commas, so a space after a comma would become part of the next column's name.
  std::string_view columns;
  std::string_view table;
  // Runs with no bound parameters, so the text has to be complete as it stands.
  std::string_view sql;
};

// A column added to a table export belongs both in its list and in its SELECT, because a listed
// column that the statement does not return comes out as null. Each statement stops at 5000 rows
// after sorting, so its ORDER BY decides which rows a larger table loses. The purchasing join
// keeps orders without items, with item_count 0, since COUNT(poi.id) skips NULL. Money is cast to
// REAL before the arithmetic: a total of 100.00 with 33.30 paid gives a balance_due of 66.7.
constexpr ExportType kExportTypes[] = {
    {"sales-summary",
     "receipt_number,created_at,register_id,register_name,cashier_id,cashier_name,customer_name,"
     "source_channel,subtotal_amount,discount_amount,tax_amount,total_amount,fbr_invoice_number,"
     "fbr_status",
     "", ""},
    {"tax-fbr-summary",
     "receipt,date,invoiceNumber,fiscalStatus,attempts,submittedAt,responseCode,responseMessage,"
     "subtotalAmount,taxAmount,totalAmount",
     "", ""},
    {"purchasing",
     "purchase_order_number,location_id,vendor_id,status,total_amount,item_count,quantity_ordered,"
     "quantity_received,created_at,updated_at",
     "purchase_orders",
     "SELECT po.purchase_order_number, po.location_id, po.vendor_id, po.status, po.total_amount, "
     "COUNT(poi.id) AS item_count, COALESCE(SUM(poi.quantity_ordered), 0) AS quantity_ordered, "
     "COALESCE(SUM(poi.quantity_received), 0) AS quantity_received, po.created_at, po.updated_at "
     "FROM purchase_orders po LEFT JOIN purchase_order_items poi ON poi.purchase_order_id = po.id "
     "GROUP BY po.id ORDER BY po.created_at, po.purchase_order_number LIMIT 5000"},
    {"accounts-receivable",
     "invoice_number,customer_id,issue_date,due_date,status,total_amount,amount_paid,balance_due,"
     "currency",
     "invoices",
     "SELECT invoice_number, customer_id, issue_date, due_date, status, total_amount, amount_paid, "
     "ROUND(CAST(total_amount AS REAL) - CAST(amount_paid AS REAL), 2) AS balance_due, currency FROM "
     "invoices ORDER BY due_date, invoice_number LIMIT 5000"},
    {"settlements",
     "business_date,provider_key,status,location_id,register_id,expected_amount,settled_amount,"
     "variance_amount,reference_number,opened_at,closed_at",
     "payment_settlement_batches",
     "SELECT business_date, provider_key, status, location_id, register_id, expected_amount, "
     "settled_amount, variance_amount, reference_number, opened_at, closed_at FROM "
     "payment_settlement_batches ORDER BY business_date, provider_key LIMIT 5000"},
    {"inventory-valuation",
     "location_id,product_id,sku,product_name,quantity,unit_cost,inventory_value,reorder_point,"
     "last_count_at",
     "inventory_levels",
     "SELECT il.location_id, p.id AS product_id, p.sku, p.name AS product_name, il.quantity, "
     "p.cost_price AS unit_cost, ROUND(CAST(il.quantity AS REAL) * CAST(p.cost_price AS REAL), 2) "
     "AS inventory_value, il.reorder_point, il.last_count_at FROM inventory_levels il JOIN products p "
     "ON p.id = il.product_id AND p.tenant_id = il.tenant_id ORDER BY il.location_id, p.name "
     "LIMIT 5000"},
    {"inventory-stocktakes",
     "stocktake_number,location_id,status,notes,started_at,submitted_at,approved_at,posted_at,"
     "created_at",
     "stocktake_sessions",
     "SELECT stocktake_number, location_id, status, notes, started_at, submitted_at, approved_at, "
     "posted_at, created_at FROM stocktake_sessions ORDER BY created_at DESC LIMIT 5000"},
    {"inventory-reorder-suggestions",
     "location_id,product_id,vendor_id,current_quantity,reorder_point,suggested_quantity,status,"
     "reason,generated_at,converted_purchase_order_id",
     "reorder_suggestions",
     "SELECT location_id, product_id, vendor_id, current_quantity, reorder_point, "
     "suggested_quantity, status, reason, generated_at, converted_purchase_order_id FROM "
     "reorder_suggestions ORDER BY generated_at DESC LIMIT 5000"},
    {"inventory-wastage",
     "location_id,product_id,quantity,unit_cost,reason,reference_type,reference_id,status,"
     "occurred_at,created_at",
     "wastage_logs",
     "SELECT location_id, product_id, quantity, unit_cost, reason, reference_type, reference_id, "
     "status, occurred_at, created_at FROM wastage_logs ORDER BY occurred_at DESC LIMIT 5000"},
    {"inventory-recalls",
     "recall_number,title,reason,status,supplier_reference,effective_at,closed_at,created_at",
     "recall_records",
     "SELECT recall_number, title, reason, status, supplier_reference, effective_at, closed_at, "
     "created_at FROM recall_records ORDER BY effective_at DESC LIMIT 5000"},
};

// The pointer leads into the constant table, so it stays valid for the life of the program. An
// unknown key gives null, which the caller must test.
const ExportType* find_export_type(std::string_view key) {
  for (const ExportType& type : kExportTypes) {
    if (type.key == key) return &type;
  }
  return nullptr;
}

std::vector<std::string> column_list(std::string_view columns) {
  std::vector<std::string> list;
  while (!columns.empty()) {
    size_t comma = columns.find(',');
    // Without a further comma the length is npos and substr takes the rest. From "a,b" the loop
    // takes a, then b, and then ends on the empty view.
    list.emplace_back(columns.substr(0, comma));
    columns = comma == std::string_view::npos ? std::string_view() : columns.substr(comma + 1);
  }
  return list;
}

// The store keys its result rows in camelCase; the document names its columns as the SQL does.
std::vector<Json> table_export_rows(const ApiState& state, const ExportType& type,
                                    const std::vector<std::string>& columns) {
  std::vector<Json> rows;
  for (const Json& stored : report_rows(state, std::string(type.key) + " export", type.table,
                                        std::string(type.sql), {})) {
    Json row = Json::object();
    for (const std::string& column : columns) {
      // The column purchase_order_number is looked up as purchaseOrderNumber. A member the stored
      // row lacks becomes null, so each row still carries the full set of columns.
      auto member = stored.find(snake_to_camel(column));
      row[column] = member != stored.end() ? *member : Json();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The generator's rows for the request's filters, "tax-fbr-summary" unless the caller named
// another report; whatever it answers without a `rows` array gives no rows.
std::vector<Json> tax_export_rows(const ApiState& state, const ApiRequest& request) {
  // A fresh request takes over just the path and the query, so the generator sees a GET whatever
  // the outer request was.
  ApiRequest inner;
  inner.method = "GET";
  inner.path = request.path;
  inner.query = request.query;
  // try_emplace leaves a reportType that the caller already gave.
  inner.query.try_emplace("reportType", "tax-fbr-summary");
  ApiResponse reply = generate_report(state, inner, RouteArgs{});
  Json body = Json::parse(reply.body, nullptr, false);
  // The reply's status is not examined. A body that is not JSON parses to a discarded value, which
  // is no object, and so ends here with an empty list.
  if (!body.is_object()) return {};
  auto rows = body.find("rows");
  if (rows == body.end() || !rows->is_array()) return {};
  return std::vector<Json>(rows->begin(), rows->end());
}

// The text is copied out of the order, so the result does not depend on the order staying alive.
// The fallback stands in when no string can be read.
std::string string_member_or(const Json& order, std::string_view key, std::string fallback) {
  std::optional<std::string_view> text = json_field_str(order, key);
  return text ? std::string(*text) : std::move(fallback);
}

// A missing number reads as 0, so null is left for a value that is not finite.
Json number_cell(const Json& object, std::string_view key) {
  return finite_or_null(json_field_f64(object, key).value_or(0.0));
}

// An amount to the cent, as the reports show it; a whole amount keeps its ".0".
Json money_cell(const Json& object, std::string_view key) {
  return money_json(json_field_f64(object, key).value_or(0.0));
}

}  // namespace

Status require_export_permission(const ApiState& state) {
  return require_permission(state, "data.export");
}

Json build_sales_export_row(const ApiState& state, const Json& order, const ReportNames& names) {
  // The fiscal record is found by the order's id, with one lookup per exported order.
  std::optional<Json> fiscal =
      get_fbr_invoice_row(state.data_dir, string_member_or(order, "id", ""));
  // An order without a fiscal record gets an empty object, so the two fiscal cells below fall back
  // to empty text and 0 without a separate branch.
  Json record = fiscal ? std::move(*fiscal) : Json::object();
  Json row = Json::object();
  row["receipt_number"] = string_member_or(order, "receiptNumber", "");
  row["created_at"] = string_member_or(order, "createdAt", "");
  row["register_id"] = string_member_or(order, "registerId", "");
  // An id without a known name leaves this cell blank. The id itself still shows in the column
  // before it.
  row["register_name"] =
      ReportNames::of(names.registers, json_field_string(order, "registerId")).value_or("");
  row["cashier_id"] = string_member_or(order, "cashierId", "");
  row["cashier_name"] =
      ReportNames::of(names.cashiers, json_field_string(order, "cashierId")).value_or("");
  // Kept as an optional because a missing customer and a customer without a name differ. No id
  // gives "Walk-in", an id c9 with a known name gives that name, and c9 without one gives "c9",
  // since the row has no separate customer id column.
  std::optional<std::string> customer = json_field_string(order, "customerId");
  row["customer_name"] = customer ? ReportNames::of(names.customers, customer).value_or(*customer)
                                  : std::string("Walk-in");
  // An order that names no channel is exported as a sale from the till.
  row["source_channel"] = string_member_or(order, "sourceChannel", "pos");
  row["subtotal_amount"] = money_cell(order, "subtotalAmount");
  row["discount_amount"] = money_cell(order, "discountAmount");
  row["tax_amount"] = money_cell(order, "taxAmount");
  row["total_amount"] = money_cell(order, "totalAmount");
  row["fbr_invoice_number"] = string_member_or(record, "fbrInvoiceNumber", "");
  // The status is a code rather than an amount, so it does not go through the money formatting.
  row["fbr_status"] = number_cell(record, "status");
  return row;
}

ApiResponse export_report_csv(const ApiState& state, const ApiRequest& request,
                              std::string_view type_key) {
  // The type is settled before any read, so an unknown one costs no store access.
  const ExportType* type = find_export_type(type_key);
  if (type == nullptr) {
    return error_response(400, "unsupported_report_export", "Unsupported report export type.");
  }
  // The same list names the CSV columns and, for table exports, selects the members of each row,
  // which keeps the two in step.
  std::vector<std::string> columns = column_list(type->columns);
  std::vector<Json> rows;
  if (type->key == "sales-summary") {
    const std::vector<Json> orders = load_report_orders(state, request);
    // Names are loaded once for the whole set of orders and shared by the rows, so the orders must
    // be read first.
    const ReportNames names = load_report_names(state, orders);
    for (const Json& order : orders) rows.push_back(build_sales_export_row(state, order, names));
  } else if (type->key == "tax-fbr-summary") {
    rows = tax_export_rows(state, request);
  } else {
    rows = table_export_rows(state, *type, columns);
  }
  ApiResponse response;
  // The writer gets the column list even when there are no rows.
  response.body = write_csv_row(columns, rows);
  response.content_type = kCsvContentType;
  return response;
}

ApiResponse export_report_csv_route(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args) {
  // Checked before export_report_csv is called, so a refused user causes no report read. That
  // function makes no permission check of its own, and a new caller has to make one first.
  if (Status allowed = require_export_permission(state); !allowed.ok()) {
    return error_response(allowed.error());
  }
  // The route's literal argument wins, and the type segment of the path is read when there is
  // none.
  return export_report_csv(state, request, args.arg != nullptr ? args.arg : args.param("type"));
}

}  // namespace pos
