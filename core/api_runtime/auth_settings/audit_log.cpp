#include "core/api_runtime/auth_settings/audit_log.h"

#include <limits>
#include <string>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/request_context.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

int64_t audit_limit(std::optional<std::string_view> text) {
  std::optional<uint64_t> value = text ? parse_unsigned_number_text(*text) : std::nullopt;
  if (!value) return kDefaultAuditLimit;
  // SQLite reads a LIMIT beyond the signed range as a real and refuses it, which would turn a
  // request for "everything" into an empty list.
  constexpr auto kSignedMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(*value > kSignedMax ? kSignedMax : *value);
}

ApiResponse list_audit_logs(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  std::optional<std::string> limit_text = query_param(request, "limit");
  // The limit is a number this function wrote, so it can sit in the statement text.
  auto rows = query_rows_json(
      state.data_dir,
      "SELECT * FROM audit_logs ORDER BY rowid DESC LIMIT " + std::to_string(audit_limit(limit_text)),
      {});
  Json list = Json::array();
  if (!rows.ok()) return json_list_response(200, list);
  for (Json& row : *rows) {
    auto id = json_field_str(row, "id");
    if (id) {
      auto fields = query_rows_json(
          state.data_dir, "SELECT * FROM audit_log_fields WHERE audit_log_id = ?1 ORDER BY rowid",
          {std::string(*id)});
      Json field_rows = Json::array();
      if (fields.ok()) {
        for (Json& field : *fields) field_rows.push_back(std::move(field));
      }
      row["fields"] = std::move(field_rows);
    }
    list.push_back(std::move(row));
  }
  return json_list_response(200, list);
}

}  // namespace pos
