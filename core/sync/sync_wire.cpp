/*
 * Turns parsed JSON from the sync service into typed records. Each reader opens a StrictRecord
 * under the record's name, reads its fields into a local struct and lets finish() give the record
 * or the error, so no field is checked on its own. The two response readers pass the item readers
 * along for their lists.
 */
#include "core/sync/sync_wire.h"

#include "core/sync/strict_record.h"

namespace pos {

Result<SyncPushAccepted> read_sync_push_accepted(const Json& value) {
  StrictRecord in(value, "SyncPushAccepted");
  SyncPushAccepted out;
  in.text("entityType", out.entity_type);
  in.text("entityId", out.entity_id);
  in.optional_integer("branchSequence", out.branch_sequence);
  return in.finish(std::move(out));
}

Result<SyncPushResult> read_sync_push_result(const Json& value) {
  StrictRecord in(value, "SyncPushResult");
  SyncPushResult out;
  in.text("changeId", out.change_id);
  in.boolean("accepted", out.accepted);
  in.optional_integer("branchSequence", out.branch_sequence);
  in.optional_text("reason", out.reason);
  in.optional_text("detail", out.detail);
  return in.finish(std::move(out));
}

Result<SyncPushResponse> read_sync_push_response(const Json& value) {
  StrictRecord in(value, "SyncPushResponse");
  SyncPushResponse out;
  in.records("accepted", out.accepted, false, read_sync_push_accepted);
  in.records("results", out.results, false, read_sync_push_result);
  in.optional_text("branchId", out.branch_id);
  in.optional_text("branchRedirectedFrom", out.branch_redirected_from);
  return in.finish(std::move(out));
}

Result<SyncPulledChange> read_sync_pulled_change(const Json& value) {
  StrictRecord in(value, "SyncPulledChange");
  SyncPulledChange out;
  in.optional_text("changeId", out.change_id);
  in.optional_text("terminalId", out.terminal_id);
  in.text("entityType", out.entity_type);
  in.text("entityId", out.entity_id);
  in.text("operation", out.operation);
  // Kept as raw JSON: its shape is not checked here, so code that uses a change must check it for
  // the entity type at hand.
  in.any("payload", out.payload);
  in.optional_integer("branchSequence", out.branch_sequence);
  in.optional_text("createdAt", out.created_at);
  return in.finish(std::move(out));
}

Result<SyncPullResponse> read_sync_pull_response(const Json& value) {
  StrictRecord in(value, "SyncPullResponse");
  SyncPullResponse out;
  in.records("changes", out.changes, true, read_sync_pulled_change);
  in.optional_text("serverTime", out.server_time);
  // Not read as optional, unlike the sequence of a single change: the struct has no empty state
  // for it, and a missing value would look like 0.
  in.integer("lastBranchSequence", out.last_branch_sequence);
  return in.finish(std::move(out));
}

}  // namespace pos
