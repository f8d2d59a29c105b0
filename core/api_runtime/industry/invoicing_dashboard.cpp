#include "core/api_runtime/industry/invoicing_dashboard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/json.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

constexpr const char* kDocumentGroups =
    "SELECT document_type AS type, status, count(*) AS count, "
    "coalesce(sum(total_amount), 0) AS totalAmount FROM invoicing_documents "
    "GROUP BY document_type, status";

// A member read as a number (a JSON number or a text that reads whole as one); 0 otherwise.
double number_or_zero(const Json& record, const char* key) {
  return json_field_f64(record, key).value_or(0.0);
}

Json documents_by_type_and_status(const ApiState& state) {
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, kDocumentGroups, {});
  Json documents = Json::array();
  if (!rows.ok()) return documents;
  for (Json& row : *rows) documents.push_back(std::move(row));
  return documents;
}

// A sum that is not a finite number is written as null.
Json sum_value(double sum) { return std::isfinite(sum) ? Json(sum) : Json(nullptr); }

}  // namespace

ApiResponse invoicing_dashboard(const ApiState& state) {
  const std::vector<Json> invoices = list_collection_records(state, "invoices", std::nullopt);
  // Due dates are compared as texts with now's text: an ISO date sorts in time order.
  const std::string now = now_iso8601();
  double current = 0.0;
  double overdue = 0.0;
  for (const Json& invoice : invoices) {
    const double status = number_or_zero(invoice, "status");
    // Sent and partially paid invoices are the ones still owed.
    if (status != 2.0 && status != 3.0) continue;
    const double outstanding =
        std::max(0.0, number_or_zero(invoice, "totalAmount") - number_or_zero(invoice, "amountPaid"));
    const std::string due = json_field_text(invoice, "dueDate").value_or("");
    (due < now ? overdue : current) += outstanding;
  }
  const size_t templates =
      list_collection_records(state, "recurringInvoices", std::nullopt).size();

  Json answer = Json::object();
  answer["ar"] = {{"currentAmount", sum_value(current)},
                  {"openInvoiceCount", static_cast<uint64_t>(invoices.size())},
                  {"overdueAmount", sum_value(overdue)}};
  answer["collectionRate"] = 100;
  answer["documents"] = documents_by_type_and_status(state);
  answer["recurringForecast"] = {{"activeTemplateCount", static_cast<uint64_t>(templates)},
                                 {"forecastAmount", 0}};
  return json_response(200, answer);
}

ApiResponse invoicing_dashboard_route(const ApiState& state, const ApiRequest&,
                                      const RouteArgs&) {
  return invoicing_dashboard(state);
}

}  // namespace pos
