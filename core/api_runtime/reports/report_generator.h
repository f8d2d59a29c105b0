#pragma once
// The report generator: the six printable reports of the reports screen over the report orders,
// each answered as one report document. The sales and fiscal summaries list the orders, the product
// report rolls their lines up, and the customer and payment method reports group them
// (grouped_reports.h).
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/api_runtime/reports/report_document.h"
#include "core/api_runtime/reports/report_names.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"

namespace pos {

inline constexpr ReportColumn kSalesSummaryColumns[] = {
    {"receipt", "Receipt", "", "", false},
    {"date", "Date", "date", "", false},
    {"register", "Register", "", "", false},
    {"cashier", "Cashier", "", "", false},
    {"customer", "Customer / party", "", "", false},
    {"subtotalAmount", "Subtotal", "money", "right", true},
    {"discountAmount", "Discount", "money", "right", true},
    {"taxAmount", "Tax", "money", "right", true},
    {"totalAmount", "Total", "money", "right", true},
    {"fiscalInvoice", "Fiscal invoice", "", "", false},
    {"fiscalStatus", "Fiscal status", "status", "", false},
};
inline constexpr std::string_view kSalesSummaryTotals[] = {"subtotalAmount", "discountAmount",
                                                           "taxAmount", "totalAmount"};

inline constexpr ReportColumn kFiscalSummaryColumns[] = {
    {"receipt", "Receipt", "", "", false},
    {"date", "Date", "date", "", false},
    {"invoiceNumber", "FBR invoice", "", "", false},
    {"fiscalStatus", "Status", "status", "", false},
    {"attempts", "Attempts", "number", "right", false},
    {"submittedAt", "Submitted", "date", "", false},
    {"responseCode", "Response code", "", "", false},
    {"responseMessage", "Response message", "", "", false},
    {"subtotalAmount", "Subtotal", "money", "right", true},
    {"taxAmount", "Tax", "money", "right", true},
    {"totalAmount", "Total", "money", "right", true},
};
inline constexpr std::string_view kFiscalSummaryTotals[] = {"subtotalAmount", "taxAmount",
                                                            "totalAmount"};

inline constexpr ReportColumn kProductSalesColumns[] = {
    {"productName", "Item", "", "", false},
    {"quantity", "Qty", "number", "right", true},
    {"subtotalAmount", "Subtotal", "money", "right", true},
    {"taxAmount", "Tax", "money", "right", true},
    {"totalAmount", "Total", "money", "right", true},
};
inline constexpr std::string_view kProductSalesTotals[] = {"quantity", "subtotalAmount",
                                                           "taxAmount", "totalAmount"};

// The fiscal invoice row of each order id, for one request.
using FiscalInvoiceIndex = std::unordered_map<std::string, Json>;

// For each key, the sum over the rows of that member: a number by its value, a text when its whole
// text is a decimal literal (anything else adds 0), from negative zero and unrounded; null when
// the sum is not finite. Non-object rows add nothing.
Json sum_report_totals(const std::vector<Json>& rows, std::span<const std::string_view> keys);

// Each row with a text `orderId` under that id, untrimmed; a later row of one id replaces an
// earlier one, rows without one are dropped.
FiscalInvoiceIndex index_fiscal_invoices(const std::vector<Json>& rows);

// One row per order, in the orders' order, with the fiscal state the index holds for the order;
// the register, cashier and customer by name where `names` knows them, else by id.
std::vector<Json> build_sales_report_rows(const std::vector<Json>& orders,
                                          const FiscalInvoiceIndex& index,
                                          const ReportNames& names = {});
std::vector<Json> build_fiscal_report_rows(const std::vector<Json>& orders,
                                           const FiscalInvoiceIndex& index);

// The report document `reportType` asks for ("sales-summary" for any type it does not name) over
// the report filter's orders; also called in process by the exports, which take its `rows`.
Json generate_report_document(const ApiState& state, const ApiRequest& request);

// GET /api/reports/generate: always 200 with the document.
ApiResponse generate_report(const ApiState& state, const ApiRequest& request,
                            const RouteArgs& args);

}  // namespace pos
