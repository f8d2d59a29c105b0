/*
 * Moves queued configuration changes from the local table into the branch log, one row at a time.
 * Each row is planned under the node lock, its messages are queued and its commit awaited with the
 * lock released, and then a tax value is written locally before the row is marked applied. An
 * error at one of these steps is stored on that row and the pass goes on with the next row.
 */
#include "core/lan/consensus/shared_config_publisher.h"

#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/lan/consensus/consensus_runtime.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// The one change id whose value is also written on this till; rows with another id are only
// proposed, so a follower cannot finish them.
constexpr const char* kTaxChangeId = "tenantSettings:tax";

struct QueuedChange {
  std::string change_id;
  std::string entity_type;
  std::string entity_id;
  std::string payload;
  int64_t queued_at = 0;
};

std::vector<QueuedChange> pending_changes(const ApiState& state) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT change_id AS changeId, entity_type AS entityType, entity_id AS entityId, payload, "
      "queued_at AS queuedAt\n"
      "FROM lan_shared_config_queue WHERE applied_at IS NULL ORDER BY queued_at LIMIT 50",
      {});
  std::vector<QueuedChange> changes;
  // A failed read looks like an empty queue: the pass does nothing and the rows stay pending.
  if (!rows.ok()) return changes;
  for (const Json& row : *rows) {
    std::optional<std::string> change_id = json_field_string(row, "changeId");
    std::optional<std::string> entity_type = json_field_string(row, "entityType");
    std::optional<std::string> entity_id = json_field_string(row, "entityId");
    if (!change_id || !entity_type || !entity_id) continue;
    changes.push_back({*change_id, *entity_type, *entity_id, json_field_string(row, "payload").value_or(""),
                       json_field_i64(row, "queuedAt").value_or(0)});
  }
  return changes;
}

// How a row goes: proposed by this leader, or written here without an entry by a follower.
struct RowPlan {
  // Without an error and with `proposed` false, the row needs no log entry and is written here
  // directly. `seq` and `term` count only when `proposed` is true.
  std::optional<std::string> error;
  bool proposed = false;
  int64_t seq = 0;
  int64_t term = 0;
  LanOutbox messages;
};

RowPlan failed(std::string error) {
  RowPlan plan;
  plan.error = std::move(error);
  return plan;
}

RowPlan plan_row(ConsensusRuntime& runtime, const QueuedChange& change, bool applies_here) {
  RowPlan plan;
  auto guard = runtime.node_lock.lock();
  if (guard.poisoned()) return failed("consensus node unavailable");
  if (!runtime.node || !runtime.store) return failed("consensus node not started");
  ConsensusNode& node = *runtime.node;
  // This test must come before the leader test, which would turn a follower's tax row into
  // ERR_NOT_LEADER.
  if (node.role() == NodeRole::follower && applies_here) return plan;
  if (node.role() != NodeRole::leader) return failed("ERR_NOT_LEADER");
  // The log entry carries the three ids and not the queued value, which stays in this till's
  // table.
  Json payload{{"changeId", change.change_id}, {"entityId", change.entity_id}, {"entityType", change.entity_type}};
  Result<int64_t> seq = node.propose("shared_config", payload, node_now_ms(), plan.messages);
  if (!seq.ok()) return failed(seq.error().message);
  // The commit wait needs the term as well as the position, because after a leader change another
  // entry may stand at the same position.
  Result<std::optional<int64_t>> term = runtime.store->log_term_at(*seq);
  if (!term.ok() || !*term) return failed(term.ok() ? "ERR_NOT_COMMITTED" : term.error().message);
  plan.proposed = true;
  plan.seq = *seq;
  plan.term = **term;
  return plan;
}

// The queued value of a tax row, written the way a save now would write it.
std::optional<std::string> apply_change(const ApiState& state, const SharedConfigPublishing& publishing,
                                        const QueuedChange& change) {
  // The last argument turns parse exceptions off, so bad text gives a discarded value that becomes
  // the row's error.
  Json value = Json::parse(change.payload, nullptr, false);
  if (value.is_discarded()) return "the queued value is not JSON";
  Status applied = publishing.apply_tax(state, value, change.queued_at);
  if (!applied.ok()) return applied.error().message;
  return std::nullopt;
}

void publish_change(const ApiState& state, const SharedConfigPublishing& publishing, const QueuedChange& change) {
  ConsensusRuntime& runtime = consensus_runtime(state);
  const bool applies_here = change.change_id == kTaxChangeId && publishing.apply_tax;
  RowPlan plan = plan_row(runtime, change, applies_here);
  std::optional<std::string> error = std::move(plan.error);
  if (!error && plan.proposed) {
    // Queued after the node lock is released: the outbox's lock is never taken under it here.
    queue_lan_messages(runtime, std::move(plan.messages));
    if (!wait_for_commit(state, plan.seq, plan.term, publishing.commit_window)) error = "ERR_NOT_COMMITTED";
  }
  // The write comes after the commit, so an entry that did not commit in time leaves the settings
  // alone. It comes before the row is marked applied, so a stop between the two repeats the row in
  // a later pass instead of losing it.
  if (!error && applies_here) error = apply_change(state, publishing, change);
  if (error) {
    (void)execute_sql(state.data_dir, "UPDATE lan_shared_config_queue SET last_error = ?1 WHERE change_id = ?2",
                      {*error, change.change_id});
    return;
  }
  // A change queued again meanwhile holds a newer value: it stays pending for the next pass.
  (void)execute_sql(state.data_dir,
                    "UPDATE lan_shared_config_queue SET applied_at = ?1, last_error = NULL WHERE change_id = ?2 "
                    "AND queued_at = ?3",
                    {std::to_string(now_unix_ms()), change.change_id, std::to_string(change.queued_at)});
}

}  // namespace

void publish_shared_config_queue(const ApiState& state, const SharedConfigPublishing& publishing) {
  if (read_tenant_setting(state, "lan.enabled") != std::optional<std::string>("true")) return;
  if (!lan_has_live_quorum(state)) return;
  // Rows go one after another in queue order, and each proposed row waits for its own commit
  // before the next is planned.
  for (const QueuedChange& change : pending_changes(state)) publish_change(state, publishing, change);
}

}  // namespace pos
