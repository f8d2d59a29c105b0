#include "core/api_runtime/reports/accounting_exports.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/reports/report_exports.h"
#include "core/api_runtime/reports/sales_summary.h"
#include "core/base/amounts.h"
#include "core/base/csv_text.h"
#include "core/base/text_helpers.h"

namespace pos {
namespace {

constexpr const char* kIifContentType = "text/plain; charset=utf-8";

std::string first_string(const Json& order, std::string_view key, std::string_view alias) {
  if (auto text = json_field_str(order, key)) return std::string(*text);
  if (auto text = json_field_str(order, alias)) return std::string(*text);
  return {};
}

// The first of the two members that reads as a number, else 0.
double first_number(const Json& order, std::string_view key, std::string_view alias) {
  if (auto number = json_field_f64(order, key)) return *number;
  return json_field_f64(order, alias).value_or(0.0);
}

// An amount to the cent as the IIF file writes it (the tie to the even digit), so the two files of
// one sale agree; null when it is not finite.
Json ledger_amount(double amount) {
  if (!std::isfinite(amount)) return nullptr;
  return finite_or_null(parse_decimal_number_text(two_decimals(amount)).value_or(amount));
}

// The transaction amount: a value that is not finite ("inf" and "NaN" read as numbers) counts as
// absent, so the file an accounting package imports always holds a two-decimal amount.
double iif_amount(const Json& order) {
  for (std::string_view key : {"totalAmount", "total"}) {
    std::optional<double> number = json_field_f64(order, key);
    if (number && std::isfinite(*number)) return *number;
  }
  return 0.0;
}

std::string join_tabs(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += '\t';
    line += fields[i];
  }
  return line;
}

}  // namespace

Json build_ledger_export_row(const Json& order) {
  Json row = Json::object();
  row["OrderId"] = first_string(order, "orderId", "id");
  row["Date"] = first_string(order, "date", "createdAt");
  row["ReceiptNumber"] = json_field_str(order, "receiptNumber").value_or("");
  row["Total"] = ledger_amount(first_number(order, "totalAmount", "total"));
  row["Tax"] = ledger_amount(first_number(order, "taxAmount", "tax"));
  row["Discount"] = ledger_amount(first_number(order, "discountAmount", "discount"));
  return row;
}

std::string build_iif_transaction(const Json& order) {
  std::string receipt = first_string(order, "receiptNumber", "orderId");
  // A refund is a credit memo of the sale it returns, at its own time and below 0.
  const bool refund = order.is_object() && order.value("isRefund", false);
  // Every field is flattened, the date too: other writers fill it, and a tab or line feed there
  // would add fields or whole lines to the imported file.
  return join_tabs({"TRNS", refund ? "CREDIT MEMO" : "SALES",
                    flatten_line_breaks(first_string(order, "date", "createdAt")),
                    flatten_line_breaks(refund ? first_string(order, "returnNumber", "receiptNumber")
                                               : receipt),
                    refund ? "POS Refund" : "POS Sale", two_decimals(iif_amount(order)),
                    flatten_line_breaks((refund ? "Refund of receipt " : "Receipt ") + receipt)}) +
         "\nENDTRNS\n";
}

ApiResponse export_general_ledger_csv(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs&) {
  if (Status allowed = require_export_permission(state); !allowed.ok()) {
    return error_response(allowed.error());
  }
  std::vector<Json> rows;
  for (const Json& order : load_report_orders(state, request)) {
    rows.push_back(build_ledger_export_row(order));
  }
  // Refunds as credit rows at their own time, so the ledger nets to the sales summary.
  for (const Json& credit : load_refunds_in_window(state, request, "general-ledger")) {
    rows.push_back(build_ledger_export_row(credit));
  }
  ApiResponse response;
  response.body = write_csv_row({"OrderId", "Date", "ReceiptNumber", "Total", "Tax", "Discount"}, rows);
  response.content_type = kCsvContentType;
  return response;
}

ApiResponse export_quickbooks_iif(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs&) {
  if (Status allowed = require_export_permission(state); !allowed.ok()) {
    return error_response(allowed.error());
  }
  std::string body = "!TRNS\tTRNSTYPE\tDATE\tDOCNUM\tNAME\tAMOUNT\tMEMO\n!ENDTRNS\n";
  for (const Json& order : load_report_orders(state, request)) body += build_iif_transaction(order);
  for (const Json& credit : load_refunds_in_window(state, request, "quickbooks")) {
    body += build_iif_transaction(credit);
  }
  ApiResponse response;
  response.body = std::move(body);
  response.content_type = kIifContentType;
  return response;
}

}  // namespace pos
