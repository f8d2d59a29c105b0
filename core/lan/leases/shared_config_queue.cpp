#include "core/lan/leases/shared_config_queue.h"

#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

Status queue_shared_config_change(const ApiState& state, const std::string& entity_type,
                                  const std::string& entity_id, const Json& value) {
  // One row per entity: the newest value is the one the leader must apply, so a second change
  // replaces the payload instead of being dropped while the caller reports it saved.
  Result<int64_t> queued = execute_sql(
      state.data_dir,
      "INSERT INTO lan_shared_config_queue (change_id, entity_type, entity_id, payload, queued_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(change_id) DO UPDATE SET "
      "payload = excluded.payload, queued_at = excluded.queued_at, applied_at = NULL, "
      "last_error = NULL",
      {entity_type + ":" + entity_id, entity_type, entity_id,
       value.dump(-1, ' ', false, Json::error_handler_t::replace), std::to_string(now_unix_ms())});
  // The queued row is the till's own, so a refusal is the till's failure, never the caller's.
  if (!queued.ok()) return fail(500, {}, "failed to queue shared config: " + queued.error().message);
  return {};
}

int64_t count_pending_shared_config(const ApiState& state) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT COUNT(*) AS pending FROM lan_shared_config_queue WHERE applied_at IS NULL", {});
  if (!rows.ok() || rows->empty()) return 0;
  return json_field_i64(rows->front(), "pending").value_or(0);
}

}  // namespace pos
