/*
 * Writes one tenant setting so that the later change wins, and reduces setting rows to key and
 * value pairs. A write resolves the tenant first, looks up the stored row, then inserts, skips or
 * updates. A skipped write returns success like a stored one, so the status does not tell them
 * apart.
 */
#include "core/api_runtime/tenant_settings.h"

#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

// The read and the write are separate statements: the time rule is judged on the row as read, and
// of two first writers of a key the unique index lets only one insert.
Status upsert_tenant_setting(const ApiState& state, const std::string& key, const std::string& value,
                             int64_t changed_at_ms, const std::string& source) {
  Result<std::string> current_tenant = current_tenant_id(state);
  if (!current_tenant.ok()) return std::move(current_tenant).error();
  const std::string& tenant_id = current_tenant.value();
  std::string time_text = std::to_string(changed_at_ms);
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT value, updated_at FROM tenant_settings WHERE tenant_id = ?1 AND key = ?2 LIMIT 1",
      {tenant_id, key});
  if (!rows.ok() || rows->empty()) {
    Result<int64_t> inserted = execute_sql(
        state.data_dir,
        "INSERT INTO tenant_settings (id, tenant_id, key, value, updated_at, updated_source) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        {new_clock_uuid_text(), tenant_id, key, value, time_text, source});
    if (!inserted.ok()) return std::move(inserted).error();
    return {};
  }
  const Json& row = rows->front();
  int64_t stored_at = 0;
  // A missing or non-integer time stays 0, and so does an unsigned one beyond INT64_MAX, so such a
  // row gives way to a change stamped 0 or later.
  if (auto at = row.find("updatedAt"); at != row.end() && at->is_number_integer()) {
    stored_at = at->is_number_unsigned() && at->get<uint64_t>() > INT64_MAX ? 0 : at->get<int64_t>();
  }
  // An equal time does not stop the write: a stored 2000 beats 1999, while 2000 or 2001 goes on to
  // the value check.
  if (stored_at > changed_at_ms) return {};
  // An unchanged value keeps its stored time and source, even when the new change is later.
  if (auto stored = row.find("value");
      stored != row.end() && stored->is_string() && stored->get<std::string>() == value) {
    return {};
  }
  Result<int64_t> updated = execute_sql(
      state.data_dir,
      "UPDATE tenant_settings SET value = ?1, updated_at = ?2, updated_source = ?3 WHERE "
      "tenant_id = ?4 AND key = ?5",
      {value, time_text, source, tenant_id, key});
  if (!updated.ok()) return std::move(updated).error();
  return {};
}

// Other columns are dropped, and a number or null as the value yields nothing instead of being
// converted.
std::optional<Json> tenant_setting_pair(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  auto key = row.find("key");
  auto value = row.find("value");
  if (key == row.end() || value == row.end() || !key->is_string() || !value->is_string()) {
    return std::nullopt;
  }
  return Json{{"key", *key}, {"value", *value}};
}

}  // namespace pos
