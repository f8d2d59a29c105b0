/*
 * Wraps a finished report in the JSON document that is sent out. The caller supplies columns, rows
 * and totals, which build_report_document moves in unchanged. It adds the business heading taken
 * from the terminal context, an echo of the request's filters and the time of creation.
 */
#include "core/api_runtime/reports/report_document.h"

#include <optional>
#include <string>
#include <utility>

#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

constexpr const char* kFallbackBusinessName = "POS Business";
constexpr const char* kFilterEcho[] = {"cashierId",     "from",       "locationId",
                                       "paymentMethod", "registerId", "to"};

// A missing member becomes null, and a present one is copied whatever its type.
Json context_member(const Json& context, const char* key) {
  auto member = context.find(key);
  return member == context.end() ? Json(nullptr) : *member;
}

}  // namespace

// Copies the text out of the column's views, so the result does not depend on the array the span
// points at.
Json report_columns_json(std::span<const ReportColumn> columns) {
  Json list = Json::array();
  for (const ReportColumn& column : columns) {
    Json entry{{"key", column.key}, {"label", column.label}};
    if (!column.type.empty()) entry["type"] = column.type;
    if (!column.align.empty()) entry["align"] = column.align;
    if (column.total) entry["total"] = true;
    list.push_back(std::move(entry));
  }
  return list;
}

Json report_business_block(const Json& context) {
  Json block{{"address", nullptr},
             {"industry", nullptr},
             {"name", kFallbackBusinessName},
             {"revenueAuthority", nullptr}};
  // A context body that failed to parse arrives here as null and leaves with the fallbacks.
  if (!context.is_object()) return block;
  block["address"] = context_member(context, "storeAddress");
  block["industry"] = context_member(context, "industry");
  block["revenueAuthority"] = context_member(context, "revenueAuthority");
  auto name = context.find("tenantName");
  // A name of another type is passed over, so the heading's name is a string in every case.
  if (name != context.end() && name->is_string()) block["name"] = *name;
  return block;
}

Json build_report_document(const ApiState& state, const ApiRequest& request,
                           const std::string& report_type, const std::string& title, Json columns,
                           Json rows, Json totals) {
  // The reply's status is not looked at: an error body parses to an object without the four
  // members and leaves the fallbacks.
  const ApiResponse context_reply = build_terminal_context(state);
  // With exceptions switched off, a malformed body gives a discarded value instead of throwing.
  // The business block below tests for it.
  const Json context = Json::parse(context_reply.body, nullptr, false);
  Json filters = Json::object();
  for (const char* name : kFilterEcho) {
    std::optional<std::string> value = query_param(request, name);
    // An absent filter is written as an explicit null, so the six keys are present in each
    // document.
    filters[name] = value ? Json(std::move(*value)) : Json(nullptr);
  }
  return Json{{"business", report_business_block(context.is_discarded() ? Json() : context)},
              {"columns", std::move(columns)},
              {"filters", std::move(filters)},
              {"generatedAt", std::to_string(now_unix_ms())},
              {"reportType", report_type},
              {"rows", std::move(rows)},
              {"title", title},
              {"totals", std::move(totals)}};
}

}  // namespace pos
