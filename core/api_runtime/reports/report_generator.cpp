/*
 * Builds one printable report per request: the requested name is resolved to a kind, the kind
 * decides which rows are loaded and which builder, columns and totals keys apply, and one shared
 * tail sums, rounds and wraps the result. The builders copy values out of the orders, so the
 * fiscal index and the names they read need not outlive the call. Totals are summed from the
 * finished rows, not from the orders, so they add up what the report prints. Rounding comes after
 * summing and before the net figure, which reads the rounded total.
 */
#include "core/api_runtime/reports/report_generator.h"

#include <optional>
#include <string>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/reports/grouped_reports.h"
#include "core/api_runtime/reports/product_rollup.h"
#include "core/api_runtime/reports/report_money.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/reports/sales_summary.h"
#include "core/api_runtime/reports/timed_payments.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"

namespace pos {
namespace {

// Serves twice: as the type when `reportType` is absent and as the name of the fallback entry, so
// a request for an unknown type is also answered under this name.
constexpr const char* kSalesSummary = "sales-summary";

// The report each requested type builds. A type outside the list is the sales summary.
enum class ReportKind {
  sales_summary,
  fiscal_summary,
  product_sales,
  customer_party,
  payment_methods
};

// Two names may share a kind: "daily-closing" and "payment-method-breakdown" run through the same
// branch and the same columns, and each still carries its own name and title into the document.
struct ReportType {
  std::string_view name;
  ReportKind kind;
  const char* title;
};

// "sales-summary" needs no entry here: the lookup falls through to `kSalesSummaryType`, which
// carries that name.
constexpr ReportType kReportTypes[] = {
    {"daily-closing", ReportKind::payment_methods, "Daily Closing / Z Report"},
    {"payment-method-breakdown", ReportKind::payment_methods, "Payment Method Breakdown"},
    {"product-sales", ReportKind::product_sales, "Product / Item Sales"},
    {"customer-party", ReportKind::customer_party, "Customer / Party-wise Report"},
    {"tax-fbr-summary", ReportKind::fiscal_summary, "Tax / FBR Invoice Summary"},
};
constexpr ReportType kSalesSummaryType{kSalesSummary, ReportKind::sales_summary, "Sales Summary"};

// The comparison is exact, case included, so "Product-Sales" ends up as the sales summary. The
// reference returned points at constants of static storage and stays valid after `requested` is
// gone.
const ReportType& report_type_of(const std::string& requested) {
  for (const ReportType& type : kReportTypes) {
    if (type.name == requested) return type;
  }
  return kSalesSummaryType;
}

std::string text_or(const Json& object, std::string_view key, std::string fallback = {}) {
  return json_field_string(object, key).value_or(std::move(fallback));
}

// A missing amount counts as 0, so the result is null only for a value that is not finite.
Json amount_of(const Json& object, std::string_view key) {
  return money_json(json_field_f64(object, key).value_or(0));
}

// The totals of the money columns to the cent; counts and quantities stay as summed.
void round_money_totals(Json& totals, std::span<const ReportColumn> columns) {
  for (const ReportColumn& column : columns) {
    // The product report's `quantity` is totalled but has type "number", so it is passed over here
    // and keeps its fraction.
    if (column.type != "money" || !column.total) continue;
    auto total = totals.find(column.key);
    // A total that was not finite is already null in the object and stays null. As an example,
    // 361.28999999999996 becomes 36129 cents and is stored as 361.29.
    if (total != totals.end() && total->is_number()) *total = money_json(total->get<double>());
  }
}

// The order's fiscal row, null when the index holds none.
const Json& fiscal_row_of(const Json& order, const FiscalInvoiceIndex& index) {
  // Static because a reference is returned: a local null would be gone before the caller read it.
  // The other result refers into `index`, so the index must outlive its use.
  static const Json kNone;
  auto found = index.find(text_or(order, "id"));
  return found == index.end() ? kNone : found->second;
}

std::string fiscal_status_of(const Json& fiscal) {
  return fiscal_status_label(json_field_f64(fiscal, "status"));
}

// The fiscal rows of the orders, read in one statement. The statement has no tenant condition:
// the ids are the tenant's own orders.
FiscalInvoiceIndex load_fiscal_index(const ApiState& state, std::string_view report,
                                     const std::vector<Json>& orders) {
  std::vector<std::string> ids;
  std::string placeholders;
  for (const Json& order : orders) {
    std::optional<std::string_view> id = json_field_str(order, "id");
    if (!id) continue;
    // The id is added before its placeholder is written, so the list's size is the placeholder's
    // number: two ids give "?1,?2". Orders without an id are skipped before that and leave no gap
    // in the numbering.
    ids.emplace_back(*id);
    if (!placeholders.empty()) placeholders += ',';
    placeholders += '?' + std::to_string(ids.size());
  }
  // With no ids there is nothing to match, so the store is not read at all.
  if (ids.empty()) return {};
  return index_fiscal_invoices(
      report_rows(state, report, "fbr_invoices",
                  "SELECT * FROM fbr_invoices WHERE order_id IN (" + placeholders + ")", ids));
}

// The customer / party rows group by customer id; a reader looks for the customer's name.
void name_customers(std::vector<Json>& rows, const ReportNames& names) {
  // Runs on the grouped rows, never before the grouping: two customers with the same name must
  // stay two rows. A row whose customer has no known name keeps what the grouping put there.
  for (Json& row : rows) {
    std::optional<std::string> name =
        ReportNames::of(names.customers, json_field_string(row, "customer"));
    if (name) row["customer"] = std::move(*name);
  }
}

}  // namespace

Json sum_report_totals(const std::vector<Json>& rows, std::span<const std::string_view> keys) {
  Json totals = Json::object();
  for (std::string_view key : keys) {
    // Negative zero is the one start value that leaves every first addend as it is, since 0.0 +
    // -0.0 would give 0.0. With no rows the sum stays -0.0, which is finite and so is not turned
    // into null.
    double sum = -0.0;
    for (const Json& row : rows) {
      if (!row.is_object()) continue;
      auto member = row.find(key);
      if (member == row.end()) continue;
      // A member that is neither number nor text adds nothing, so a cell that `money_json` made
      // null does not spoil the rest of its column.
      if (member->is_number()) {
        sum += member->get<double>();
      } else if (member->is_string()) {
        sum += parse_decimal_number_text(member->get_ref<const std::string&>()).value_or(0);
      }
    }
    // The key is written even when no row had the member, so each requested total is present in
    // the result.
    totals[std::string(key)] = finite_or_null(sum);
  }
  return totals;
}

FiscalInvoiceIndex index_fiscal_invoices(const std::vector<Json>& rows) {
  FiscalInvoiceIndex index;
  for (const Json& row : rows) {
    std::optional<std::string_view> order_id = json_field_str(row, "orderId");
    if (order_id) index.insert_or_assign(std::string(*order_id), row);
  }
  return index;
}

std::vector<Json> build_sales_report_rows(const std::vector<Json>& orders,
                                          const FiscalInvoiceIndex& index,
                                          const ReportNames& names) {
  std::vector<Json> rows;
  rows.reserve(orders.size());
  for (const Json& order : orders) {
    const Json& fiscal = fiscal_row_of(order, index);
    std::optional<std::string> receipt = json_field_string(order, "receiptNumber");
    // An order without a receipt number is listed under its own id, so the row can still be
    // traced.
    if (!receipt) receipt = json_field_string(order, "id");
    const std::optional<std::string> register_id = json_field_string(order, "registerId");
    const std::optional<std::string> cashier = json_field_string(order, "cashierId");
    const std::optional<std::string> customer = json_field_string(order, "customerId");
    // Register, cashier and customer fall back in the same steps: the known name, then the raw id,
    // then a fixed text. "Walk-in" therefore means that the order has no customer id; a customer
    // whose name could not be found shows as the id.
    rows.push_back(Json{{"cashier", ReportNames::of(names.cashiers, cashier)
                                        .value_or(cashier.value_or(""))},
                        {"customer", ReportNames::of(names.customers, customer)
                                         .value_or(customer.value_or("Walk-in"))},
                        {"date", text_or(order, "createdAt")},
                        {"discountAmount", amount_of(order, "discountAmount")},
                        {"fiscalInvoice", text_or(fiscal, "fbrInvoiceNumber")},
                        {"fiscalStatus", fiscal_status_of(fiscal)},
                        {"receipt", receipt.value_or("")},
                        {"register", ReportNames::of(names.registers, register_id)
                                         .value_or(register_id.value_or(""))},
                        {"subtotalAmount", amount_of(order, "subtotalAmount")},
                        {"taxAmount", amount_of(order, "taxAmount")},
                        {"totalAmount", amount_of(order, "totalAmount")}});
  }
  return rows;
}

std::vector<Json> build_fiscal_report_rows(const std::vector<Json>& orders,
                                           const FiscalInvoiceIndex& index) {
  std::vector<Json> rows;
  rows.reserve(orders.size());
  for (const Json& order : orders) {
    const Json& fiscal = fiscal_row_of(order, index);
    std::optional<std::string> invoice = json_field_string(fiscal, "fbrInvoiceNumber");
    // The number taken from the response stands in only when the row has no `fbrInvoiceNumber` of
    // its own.
    if (!invoice) invoice = json_field_string(fiscal, "responseInvoiceNumber");
    // `attempts` is a count, but going through the money rounding does not change a whole number:
    // 3 becomes 300 and then 3 again.
    rows.push_back(Json{{"attempts", amount_of(fiscal, "attempts")},
                        {"date", text_or(order, "createdAt")},
                        {"fiscalStatus", fiscal_status_of(fiscal)},
                        {"invoiceNumber", invoice.value_or("")},
                        {"receipt", text_or(order, "receiptNumber")},
                        {"responseCode", text_or(fiscal, "responseCode")},
                        {"responseMessage", text_or(fiscal, "responseMessage")},
                        {"submittedAt", text_or(fiscal, "submittedAt")},
                        {"subtotalAmount", amount_of(order, "subtotalAmount")},
                        {"taxAmount", amount_of(order, "taxAmount")},
                        {"totalAmount", amount_of(order, "totalAmount")}});
  }
  return rows;
}

Json generate_report_document(const ApiState& state, const ApiRequest& request) {
  // The requested text is a temporary here, which is fine because `type` refers to the static
  // table entry and not to that text.
  const ReportType& type =
      report_type_of(query_param(request, "reportType").value_or(kSalesSummary));
  // Taken from the table entry rather than from the request, so the loaders, the log and the
  // document get a known name even when the request asked for something else.
  const std::string report(type.name);
  // The payment method report takes payment rows at their own time, as the drawer and the
  // z-report do: a refund counts in the window it was paid back in.
  std::vector<Json> orders = type.kind == ReportKind::payment_methods
                                 ? load_payments_in_window(state, request, report)
                                 : load_report_orders(state, request, report);

  std::vector<Json> rows;
  // Both spans look at constant arrays of static storage, so they remain valid after the switch.
  // Each case must set them together with `rows`: left empty, they would give a document without
  // columns or totals.
  std::span<const ReportColumn> columns;
  std::span<const std::string_view> totals_keys;
  switch (type.kind) {
    case ReportKind::sales_summary:
      // The index and the names are temporaries that live until the builder returns, which is long
      // enough because the rows hold copies.
      rows = build_sales_report_rows(orders, load_fiscal_index(state, report, orders),
                                     load_report_names(state, orders));
      columns = kSalesSummaryColumns;
      totals_keys = kSalesSummaryTotals;
      break;
    case ReportKind::fiscal_summary:
      rows = build_fiscal_report_rows(orders, load_fiscal_index(state, report, orders));
      columns = kFiscalSummaryColumns;
      totals_keys = kFiscalSummaryTotals;
      break;
    case ReportKind::product_sales:
      // What returns brought back in the window comes off the products sold.
      for (Json& credit : load_refunds_in_window(state, request, report)) {
        // The credits join the orders as further entries, so they must be in the list before the
        // rollup reads it.
        orders.push_back(std::move(credit));
      }
      rows = rollup_product_sales(orders);
      columns = kProductSalesColumns;
      totals_keys = kProductSalesTotals;
      break;
    case ReportKind::customer_party:
      // A customer's refunds in the window come off what they bought.
      for (Json& credit : load_refunds_in_window(state, request, report)) {
        orders.push_back(std::move(credit));
      }
      rows = build_customer_party_rows(orders);
      // The names are loaded from the list that now includes the credits, so a customer who
      // appears in the window only through a refund is looked up too.
      name_customers(rows, load_report_names(state, orders));
      columns = kCustomerPartyColumns;
      totals_keys = kCustomerPartyTotals;
      break;
    case ReportKind::payment_methods:
      rows = build_payment_method_rows(orders, request);
      columns = kPaymentMethodColumns;
      totals_keys = kPaymentMethodTotals;
      break;
  }

  Json totals = sum_report_totals(rows, totals_keys);
  round_money_totals(totals, columns);
  if (type.kind == ReportKind::sales_summary) {
    // There is one row per order, so the row count is the order count; the refunds read below are
    // not in it.
    totals["orderCount"] = rows.size();
    // Refunds beside the sales, at their own time, and the sales net of them.
    const RefundTotals refunds = compute_refund_totals(state, request, report);
    totals["refundAmount"] = money_json(refunds.amount);
    // Starts from the total already rounded above, so the printed figures agree: 100.10 less 20.05
    // is 80.05. Refunds count at their own time and may belong to earlier sales, so the net can be
    // negative: 50 sold and 80 refunded gives -30.
    totals["netAmount"] =
        money_json(json_field_f64(totals, "totalAmount").value_or(0) - refunds.amount);
  }
  if (type.kind == ReportKind::fiscal_summary) {
    uint64_t invoices = 0;
    for (const Json& row : rows) invoices += json_field_string(row, "invoiceNumber") ? 1 : 0;
    totals["invoiceCount"] = invoices;
  }
  // The rows and totals are moved into the document, so any figure taken from them has to be
  // computed above this point.
  return build_report_document(state, request, report, type.title, report_columns_json(columns),
                               Json(std::move(rows)), std::move(totals));
}

ApiResponse generate_report(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  return json_response(200, generate_report_document(state, request));
}

}  // namespace pos
