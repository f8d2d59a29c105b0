/*
 * Answers two read-only invoice queries: totals over the whole invoices table, and one customer's
 * invoices with their child rows attached. The route functions at the end only adapt the request
 * to these builders, which read through state.data_dir and share nothing else. Both answer 200
 * even when the query fails, with zero totals or an empty list.
 */
#include "core/api_runtime/industry/invoice_reports.h"

#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/local_db/collection_registry.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

ApiResponse list_invoices_summary(const ApiState& state) {
  // The two amounts are all the summary keeps of an invoice, so its items and payments are not
  // read.
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir, "SELECT total_amount, amount_paid FROM invoices", {});
  const std::vector<Json> invoices = rows.ok() ? std::move(*rows) : std::vector<Json>();
  double total = 0;
  double paid = 0;
  for (const Json& invoice : invoices) {
    // A missing or unreadable amount adds 0, and the invoice still counts in invoiceCount.
    total += json_field_f64(invoice, "totalAmount").value_or(0);
    paid += json_field_f64(invoice, "amountPaid").value_or(0);
  }
  // Taken over the sums, not per invoice, so an overpayment offsets another debt: totals 100 and
  // 50 with 0 and 80 paid leave 70 outstanding. A negative difference is shown as 0.
  const double open = total - paid;
  Json summary = {{"invoiceCount", invoices.size()},
                  {"outstanding", finite_or_null(open > 0 ? open : 0)},
                  {"paid", finite_or_null(paid)},
                  {"total", finite_or_null(total)}};
  return json_response(200, summary);
}

ApiResponse customer_invoice_statement(const ApiState& state, const std::string& customer_id) {
  // Descending rowid puts the highest rowid first, and the loop below keeps that order.
  Result<std::vector<Json>> rows =
      query_rows_json(state.data_dir,
                      "SELECT * FROM invoices WHERE customer_id = ?1 ORDER BY rowid DESC",
                      {customer_id});
  Json invoices = Json::array();
  if (rows.ok()) {
    for (Json& row : *rows) {
      invoices.push_back(attach_child_rows(state.data_dir, "invoices", std::move(row)));
    }
  }
  Json statement = {
      {"customerId", customer_id}, {"invoices", std::move(invoices)}, {"payments", Json::array()}};
  return json_response(200, statement);
}

ApiResponse invoices_summary_route(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  return list_invoices_summary(state);
}

ApiResponse customer_statement_route(const ApiState& state, const ApiRequest&,
                                     const RouteArgs& args) {
  return customer_invoice_statement(state, args.param("customerId"));
}

}  // namespace pos
