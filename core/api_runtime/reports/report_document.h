#pragma once
// The document every generated report answers: its type and title, when it was made, the business
// heading, the filters the request carried, and the report's columns, rows and totals.
#include <span>
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"

namespace pos {

// One column of a report. An empty `type` or `align` and a false `total` are left out of the
// column's JSON, so a column never says "text", a left alignment or `total: false`.
struct ReportColumn {
  std::string_view key;    // the row member shown
  std::string_view label;  // the heading
  std::string_view type;   // "date", "status", "number", "money" or empty
  std::string_view align;  // "right" or empty
  bool total = false;      // the footer shows the total under the same key
};

// The columns as the document's JSON array, in their order.
Json report_columns_json(std::span<const ReportColumn> columns);

// {address, industry, name, revenueAuthority} from the terminal context's top-level
// `storeAddress`, `industry`, `tenantName` (only when a string) and `revenueAuthority`; "POS
// Business" and nulls for what is missing, and for a context that is not an object.
Json report_business_block(const Json& context);

// {business, columns, filters, generatedAt, reportType, rows, title, totals}. `generatedAt` is the
// clock's Unix milliseconds as a text ("0" before 1970); `filters` echoes from, to, locationId,
// registerId, cashierId and paymentMethod trimmed, null when absent or blank. Never fails: a
// terminal context that cannot be read leaves the business block at its fallbacks.
Json build_report_document(const ApiState& state, const ApiRequest& request,
                           const std::string& report_type, const std::string& title, Json columns,
                           Json rows, Json totals);

}  // namespace pos
