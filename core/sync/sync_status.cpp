/*
 * Answers the sync status and force requests from local data: a stored status document, a stored
 * health document, the outbox summary and counting queries on the store. A status request first
 * needs a cloud context; without one it gets a fixed failed answer, with one it starts the worker
 * and the realtime socket, reads the documents and only then starts a refresh if one is due. A
 * force request starts a cycle thread and attaches the status block, which shares its keys with
 * the status answer. Data that cannot be read turns into nulls, zeros and empty lists, whereas a
 * refused worker, refresh or cycle thread fails the request.
 */
#include "core/sync/sync_status.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_pipeline.h"
#include "core/app/file_log.h"
#include "core/base/time_ids.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/sync/background_worker.h"
#include "core/sync/cloud_health.h"
#include "core/sync/cloud_pull.h"
#include "core/sync/realtime_socket.h"
#include "core/sync/sync_cycle.h"
#include "core/sync/sync_events.h"
#include "core/sync/sync_outbox.h"
#include "core/sync/sync_bearer.h"
#include "core/sync/sync_runtime.h"
#include "core/sync/sync_threads.h"

namespace pos {
namespace {

constexpr const char* kStatusKey = "sync.lastStatus";
constexpr const char* kHealthKey = "sync.lastHealth";
constexpr std::string_view kOrdersTriggerPrefix = "sync_dirty_orders_";

// The stored document, or null when it is absent or cannot be read.
Json document_or_null(const ApiState& state, const char* key) {
  // A failed read and an absent document both come out as null, which member() treats like a
  // document without keys, so callers need no check of their own.
  Result<std::optional<Json>> read = read_document(state.data_dir, key);
  if (!read.ok() || !read->has_value()) return nullptr;
  return std::move(**read);
}

// The member as stored; none when the document is no object or lacks it.
const Json* member(const Json& document, const char* key) {
  if (!document.is_object()) return nullptr;
  auto found = document.find(key);
  // The pointer reaches into the document and holds only while that document lives unchanged.
  return found == document.end() ? nullptr : &*found;
}

// A stored null counts as found and is returned; the fallback stands in only for a missing key or
// a document that is no object. A status of {"syncMessage": null} answers null, not "Sync idle".
Json stored_or(const Json& document, const char* key, Json fallback) {
  const Json* found = member(document, key);
  return found != nullptr ? *found : std::move(fallback);
}

// Stricter than stored_or: a value of another type, such as the text "true" or the number 1, also
// gives the fallback, so the answer keeps a real boolean.
bool boolean_or(const Json& document, const char* key, bool fallback) {
  const Json* found = member(document, key);
  return found != nullptr && found->is_boolean() ? found->get<bool>() : fallback;
}

// Each query stands alone: one that fails empties its own figures and leaves those of the others
// intact.
std::vector<Json> rows_or_none(const std::filesystem::path& scope_dir, const char* sql) {
  Result<std::vector<Json>> rows = query_rows_json(scope_dir, sql, {});
  return rows.ok() ? std::move(*rows) : std::vector<Json>();
}

// Reads the column by its alias, so a grouped query whose rows come here must name its COUNT(*)
// "count"; a row without it counts as 0.
int64_t row_count(const Json& row) { return json_field_i64(row, "count").value_or(0); }

// The book as the status views list it; a book that cannot be read lists as empty.
SyncOutboxState outbox_summary(const ApiState& state) {
  Result<SyncOutboxState> summary = load_sync_outbox_summary(state.data_dir, kDoneEventsLooked);
  return summary.ok() ? std::move(summary).value() : SyncOutboxState{};
}

// The keys the status answer and the status block take alike from the status document, the
// outbox and the LAN.
void put_shared_keys(Json& answer, const ApiState& state, const SyncOutboxState& outbox, const Json& status) {
  // Taken once from the loaded summary and handed on to the queue counts, so pendingPushCount and
  // outbox.pending agree within one answer even if the table changes between the reads.
  const uint64_t pending = outbox.pending.size();
  answer["events"] = list_sync_events(outbox, status);
  answer["lan"] = lan_services(state).build_lan_status(state);
  answer["lastChangeAt"] = stored_or(status, "lastChangeAt", nullptr);
  answer["lastPullAt"] = stored_or(status, "lastPullAt", nullptr);
  answer["lastPushAt"] = stored_or(status, "lastPushAt", nullptr);
  answer["leases"] = lan_services(state).receipt_sequence_status(state);
  answer["outbox"] = sync_queue_counts(state.data_dir, pending);
  answer["pendingPullCount"] = lenient_integer(status, "pendingPullCount");
  answer["pendingPushCount"] = pending;
  answer["pull"] = read_pull_cursor(state.data_dir);
  answer["runtime"] = "desktop-native";
  // Without a status document these defaults describe an idle engine: direction "idle", nothing in
  // progress, message "Sync idle" and null times.
  answer["syncDirection"] = stored_or(status, "syncDirection", "idle");
  answer["syncInProgress"] = boolean_or(status, "syncInProgress", false);
  answer["syncMessage"] = stored_or(status, "syncMessage", "Sync idle");
  answer["syncUpdatedAt"] = stored_or(status, "syncUpdatedAt", nullptr);
  answer["unreviewedConflictCount"] = lenient_integer(status, "unreviewedConflictCount");
}

// The answer when no cloud context can be had. The event list gets null in place of the status
// document, and pulls and conflicts are fixed at 0, but work waiting to be pushed still shows. The
// error text appears twice, as cloudError and as syncMessage. It does not pass through
// put_shared_keys, so a key added there does not appear here.
Json status_without_cloud(const ApiState& state, const std::string& error) {
  const SyncOutboxState outbox = outbox_summary(state);
  return Json{{"branchId", nullptr},
              {"cloudError", error},
              {"cloudLinked", holds_cloud_link(state)},
              {"cloudReachable", false},
              {"events", list_sync_events(outbox, nullptr)},
              {"ok", false},
              {"pendingPullCount", 0},
              {"pendingPushCount", outbox.pending.size()},
              {"recentConflicts", Json::array()},
              {"runtime", "desktop-native"},
              {"serverTime", now_iso8601()},
              {"syncDirection", "failed"},
              {"syncInProgress", false},
              {"syncMessage", error},
              {"syncUpdatedAt", now_iso8601()},
              {"terminalId", nullptr},
              {"unreviewedConflictCount", 0}};
}

}  // namespace

// `pending` is the caller's number and is passed through without being compared with the rows
// grouped here.
Json sync_queue_counts(const std::filesystem::path& scope_dir, uint64_t pending) {
  int64_t dead = 0;
  int64_t rejected = 0;
  Json durable = Json::object();
  for (const Json& row : rows_or_none(scope_dir, "SELECT state, COUNT(*) AS count FROM sync_outbox GROUP BY state")) {
    const Json* state = member(row, "state");
    if (state == nullptr || !state->is_string()) continue;
    const std::string name = state->get<std::string>();
    const int64_t count = row_count(row);
    // These two states get keys of their own and stay in durable as well, so adding them to its
    // sum would count them twice. With 2 dead rows and 1 rejected, dead is 2, rejected is 1 and
    // durable is {"dead": 2, "rejected": 1}. A state without rows has no key in durable.
    if (name == "dead") dead = count;
    if (name == "rejected") rejected = count;
    durable[name] = count;
  }

  int64_t dirty = 0;
  Json by_collection = Json::object();
  for (const Json& row : rows_or_none(scope_dir,
                                      "SELECT collection, COUNT(*) AS count FROM sync_dirty_entities "
                                      "GROUP BY collection ORDER BY count DESC LIMIT 25")) {
    const int64_t count = row_count(row);
    // Adds up the returned groups only, so collections beyond the 25th are in neither the sum nor
    // the map. A group without a text name still counts: groups of 5 named and 2 unnamed rows give
    // dirty 7 and one key holding 5.
    dirty += count;
    const Json* collection = member(row, "collection");
    if (collection != nullptr && collection->is_string()) by_collection[collection->get<std::string>()] = count;
  }

  int64_t triggers = 0;
  bool orders = false;
  for (const Json& row :
       rows_or_none(scope_dir, "SELECT name FROM sqlite_master WHERE type='trigger' AND name LIKE 'sync_dirty_%'")) {
    const Json* name = member(row, "name");
    if (name == nullptr || !name->is_string()) continue;
    ++triggers;
    // The comparison is exact, unlike the LIKE above, where an underscore matches any one
    // character. One matching trigger is enough to set the flag.
    if (name->get_ref<const std::string&>().starts_with(kOrdersTriggerPrefix)) orders = true;
  }

  return Json{{"dead", dead},
              {"dirty", dirty},
              {"dirtyByCollection", std::move(by_collection)},
              {"dirtyTrackingInstalled", Json{{"orders", orders}, {"triggerCount", triggers}}},
              {"durable", std::move(durable)},
              {"pending", pending},
              {"rejected", rejected}};
}

// Needs no cloud context and starts no thread, so force_sync can attach it to both a refusal and a
// start. Its `ok` is a constant and says nothing about the health of the sync.
Json build_sync_status(const ApiState& state) {
  const SyncOutboxState outbox = outbox_summary(state);
  const Json status = document_or_null(state, kStatusKey);
  Json block = Json::object();
  put_shared_keys(block, state, outbox, status);
  block["ok"] = true;
  block["serverTime"] = now_iso8601();
  return block;
}

ApiResponse get_sync_status(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  Result<CloudContext> context = sync_cloud_context(state);
  // Leaves before any start below: without a context this request begins no worker, socket or
  // refresh.
  if (!context.ok()) return json_response(200, status_without_cloud(state, context.error().message));

  if (Status started = start_background_worker_once(state); !started.ok()) {
    return handler_failed_response(started.error().message);
  }
  start_realtime_socket_once(state);

  // Read before the refresh is started, so this answer shows what earlier runs stored and the
  // refresh can only show in a later one.
  const Json health = document_or_null(state, kHealthKey);
  const Json status = document_or_null(state, kStatusKey);
  const SyncOutboxState outbox = outbox_summary(state);

  // The time of the last refresh lives in the sync runtime; a state without one skips the refresh
  // and still gets its answer.
  if (state.sync != nullptr) {
    Status started = start_refresh_if_due(state, state.sync->last_status_refresh_ms, status_refresh_thread);
    if (!started.ok()) {
      log_info("sync", "status refresh not started: " + started.error().message);
      return handler_failed_response(started.error().message);
    }
  }

  Json answer = Json::object();
  put_shared_keys(answer, state, outbox, status);
  answer["backgroundRefresh"] = true;
  answer["branchId"] = context->branch_id;
  answer["cloudError"] = stored_or(health, "cloudError", nullptr);
  answer["cloudLinked"] = holds_cloud_link(state);
  // Null while the health document holds no result, which keeps "not known" apart from the false
  // given without a cloud context.
  answer["cloudReachable"] = stored_or(health, "cloudReachable", nullptr);
  answer["lastBranchSequence"] = stored_or(status, "lastBranchSequence", nullptr);
  // A missing health document does not count as a failure; only a stored false makes this false.
  answer["ok"] = boolean_or(health, "ok", true);
  answer["recentConflicts"] = stored_or(status, "recentConflicts", Json::array());
  const Json* server_time = member(health, "serverTime");
  // The stored time is used only when it is text; otherwise this machine's clock fills in.
  answer["serverTime"] = server_time != nullptr && server_time->is_string() ? *server_time : Json(now_iso8601());
  answer["terminalId"] = context->register_id;
  return json_response(200, answer);
}

// Both answers give 0 for pulled and pushed because the request does not wait for the cycle; its
// progress has to be read from later status answers.
ApiResponse force_sync(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  Result<CloudContext> context = sync_cloud_context(state);
  if (!context.ok()) {
    return json_response(200, Json{{"message", context.error().message},
                                   {"ok", false},
                                   {"pulled", 0},
                                   {"pushed", 0},
                                   {"status", build_sync_status(state)}});
  }
  if (Status started = start_sync_thread(state, force_sync_thread); !started.ok()) {
    log_info("sync", "forced sync not started: " + started.error().message);
    return handler_failed_response(started.error().message);
  }
  // The block is built after the thread was started, so it may or may not already show what the
  // new cycle has stored.
  return json_response(202, Json{{"message", kSyncStartedMessage},
                                 {"ok", true},
                                 {"pulled", 0},
                                 {"pushed", 0},
                                 {"status", build_sync_status(state)}});
}

}  // namespace pos
