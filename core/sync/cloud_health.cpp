/*
 * Asks the cloud for its health and its sync status and keeps the outcome in the local store, so
 * the health route can answer from the last record without waiting for the network. Both checks
 * take address, register and credential from sync_cloud_context and write the document under
 * kHealthKey; the status check then also merges its reply into the sync's last status. The route
 * reads the stored record first and then starts a health check on a sync thread, spaced by an
 * atomic start time in the sync runtime, so a refresh shows up in a later answer.
 */
#include "core/sync/cloud_health.h"

#include <optional>
#include <string>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/request_pipeline.h"
#include "core/app/file_log.h"
#include "core/base/json.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/cloud/cloud_senders.h"
#include "core/cloud/sync_credential.h"
#include "core/cloud/device_request.h"
#include "core/local_db/document_layer.h"
#include "core/sync/cloud_pull.h"
#include "core/sync/device_credential.h"
#include "core/sync/sync_conflicts.h"
#include "core/sync/sync_endpoints.h"
#include "core/sync/sync_key.h"
#include "core/sync/sync_bearer.h"
#include "core/sync/sync_runtime.h"
#include "core/sync/sync_threads.h"

namespace pos {
namespace {

constexpr const char* kHealthKey = "sync.lastHealth";

// The status answer's members whose null never replaces what the till recorded itself.
constexpr const char* kKeptWhenNull[] = {"lastChangeAt", "pulledCount", "lastPullAt", "lastPushAt"};

// The device credential when the context's candidate has its form, else the login session.
std::string check_bearer(const CloudContext& context) {
  return is_device_credential(context.sync_bearer) ? context.sync_bearer : context.access_token;
}

// An answer of any shape proves the cloud reachable, so a missing or non-boolean "ok" counts as
// true. A reply of {"ok": false} gives ok false with cloudReachable still true.
Json healthy_record(const Json& answer) {
  Json record = Json::object();
  const Json* ok = answer.is_object() && answer.contains("ok") ? &answer["ok"] : nullptr;
  const Json* server_time = answer.is_object() && answer.contains("serverTime") ? &answer["serverTime"] : nullptr;
  record["ok"] = ok != nullptr && ok->is_boolean() ? ok->get<bool>() : true;
  record["serverTime"] = server_time != nullptr && server_time->is_string() ? *server_time : Json(now_iso8601());
  record["cloudReachable"] = true;
  record["cloudError"] = nullptr;
  return record;
}

// Carries the same four members as the healthy record, so the route reads either one the same way.
Json failed_record(const std::string& error) {
  return Json{{"cloudError", error}, {"cloudReachable", false}, {"ok", false}, {"serverTime", now_iso8601()}};
}

// The cloud's conflicts with the ones this till recorded itself while applying pulled changes
// ("pull-conflict:" ids), which the cloud never lists: a status refresh must not drop them before
// a person has settled them.
Json merged_conflicts(const Json& cloud, const Json& stored) {
  // A reply whose list is not an array counts as an empty one, so the till's own conflicts still
  // survive it.
  Json list = cloud.is_array() ? cloud : Json::array();
  if (!stored.is_array()) return list;
  for (const Json& entry : stored) {
    if (!entry.is_object()) continue;
    auto id = entry.find("conflictId");
    // Stored entries without the local prefix are dropped, as the cloud's new list stands for
    // them: stored [c1, pull-conflict:7] with cloud [c2] gives [c2, pull-conflict:7].
    if (id == entry.end() || !id->is_string() || !id->get<std::string>().starts_with(kLocalConflictPrefix)) continue;
    list.push_back(entry);
  }
  return list;
}

int64_t unreviewed_count(const Json& conflicts) {
  int64_t count = 0;
  for (const Json& entry : conflicts) {
    // Only a boolean true counts as reviewed; a missing member, a 1 or an entry that is not an
    // object adds to the count.
    if (!entry.is_object() || entry.value("reviewed", Json(false)) != Json(true)) ++count;
  }
  return count;
}

bool kept_when_null(const std::string& key) {
  for (const char* kept : kKeptWhenNull) {
    if (key == kept) return true;
  }
  return false;
}

uint64_t now_ms_unsigned() {
  const int64_t now = now_unix_ms();
  // A clock set before 1970 gives 0; cast directly, a negative reading would wrap to a huge time.
  return now < 0 ? 0 : static_cast<uint64_t>(now);
}

std::optional<Json> stored_health(const ApiState& state) {
  Result<std::optional<Json>> read = read_document(state.data_dir, kHealthKey);
  if (!read.ok() || !read->has_value()) return std::nullopt;
  return std::move(**read);
}

}  // namespace

Status check_cloud_health(const ApiState& state) {
  Result<CloudContext> context = sync_cloud_context(state);
  if (!context.ok()) return std::move(context).error();
  Result<Json> answer = request_cloud_json("GET", sync_endpoint_url(context->pos_api_base_url, "health"),
                                           check_bearer(*context), context->register_id, std::nullopt);
  // A failed request is an outcome to record, not a failure of the check: the returned Status
  // fails only when there is no context or the record cannot be written.
  const Json record = answer.ok() ? healthy_record(*answer) : failed_record(answer.error().message);
  return write_document(state.data_dir, kHealthKey, record);
}

Status check_cloud_sync_status(const ApiState& state) {
  Result<CloudContext> context = sync_cloud_context(state);
  if (!context.ok()) return std::move(context).error();
  const bool device_bearer = is_device_credential(context->sync_bearer);
  const std::string bearer = check_bearer(*context);
  // A session token the cloud has already refused ends the check here without a request; a device
  // credential is not held against that memory.
  if (!device_bearer && (bearer.empty() || is_refused_session_token(bearer))) return fail(kRefusedSessionText);

  // The branch id goes into the query encoded: an id holding "&", "#", "?" or a space would
  // otherwise change the request.
  const std::string url =
      sync_endpoint_url(context->pos_api_base_url, "status?branchId=" + percent_encode(context->branch_id));
  SyncResult<Json> answer = send_cloud_json_request("GET", url, bearer, context->register_id, std::nullopt);
  if (!answer.ok()) {
    const SyncError& error = answer.error();
    // Only a 401 speaks against the credential itself, so a lost connection or a 500 leaves it in
    // place. A session remembered here is stopped before the request on the next check.
    if (error.kind == SyncErrorKind::Rejected && error.status == 401) {
      if (device_bearer) {
        revoke_device_credential(state);
      } else {
        remember_refused_session_token(bearer);
      }
    }
    return fail(format_sync_error(error));
  }

  const Json& reply = answer.value();
  if (Status written = write_document(state.data_dir, kHealthKey, healthy_record(reply)); !written.ok()) {
    return written;
  }
  return update_sync_last_status(state.data_dir, [&](Json& status) {
    if (!reply.is_object()) return;
    // Taken before the loop below, which overwrites recentConflicts with the cloud's list and
    // would lose the local entries.
    const Json stored_conflicts =
        status.is_object() ? status.value("recentConflicts", Json::array()) : Json::array();
    for (const auto& [key, value] : reply.items()) {
      // A reply with "pulledCount": null leaves a stored 12 standing, while a null for a key
      // outside the list does overwrite.
      if (value.is_null() && kept_when_null(key)) continue;
      status[key] = value;
    }
    if (reply.contains("recentConflicts")) {
      status["recentConflicts"] = merged_conflicts(reply["recentConflicts"], stored_conflicts);
      // Counted again over the merged list, because a count copied from the reply leaves out the
      // till's local conflicts.
      status["unreviewedConflictCount"] = unreviewed_count(status["recentConflicts"]);
    }
  });
}

void health_refresh_thread(const ApiState& state) {
  Status checked = check_cloud_health(state);
  // Nothing waits for this thread's result, so the log is the only place a failure is told.
  if (!checked.ok()) log_info("sync", "health refresh skipped: " + checked.error().message);
}

Status start_refresh_if_due(const ApiState& state, std::atomic<uint64_t>& last_start_ms,
                            std::function<void(const ApiState&)> body) {
  const uint64_t now = now_ms_unsigned();
  uint64_t last = last_start_ms.load();
  // A clock set back below the last start gives 0 instead of wrapping, so no refresh starts until
  // the clock has passed that start by the full spacing.
  const uint64_t elapsed = now > last ? now - last : 0;
  if (elapsed < kRefreshSpacingMs) return {};
  // Of two polls that read the same last start, one swaps in its time and goes on; the other
  // returns success without starting a second thread.
  if (!last_start_ms.compare_exchange_strong(last, now)) return {};
  Status started = start_sync_thread(state, std::move(body));
  if (!started.ok()) {
    // Put the guard back, so the next poll tries again instead of waiting out the spacing.
    uint64_t expected = now;
    // Restores the old time only while the guard still holds this call's own, so a start claimed
    // meanwhile by another poll is not undone.
    last_start_ms.compare_exchange_strong(expected, last);
  }
  return started;
}

ApiResponse get_sync_health(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  Result<CloudContext> context = sync_cloud_context(state);
  // Without a cloud context the route still answers 200, with ok false and the reason in
  // cloudError, and starts no refresh.
  if (!context.ok()) {
    return json_response(200, Json{{"branchId", nullptr},
                                   {"cloudError", context.error().message},
                                   {"cloudLinked", holds_cloud_link(state)},
                                   {"cloudReachable", false},
                                   {"ok", false},
                                   {"runtime", "desktop-native"},
                                   {"serverTime", now_iso8601()},
                                   {"terminalId", nullptr}});
  }
  const std::optional<Json> health = stored_health(state);
  // The spacing guard lives in the sync runtime, so a state without one answers from the stored
  // record alone.
  if (state.sync != nullptr) {
    Status started = start_refresh_if_due(state, state.sync->last_health_refresh_ms, health_refresh_thread);
    if (!started.ok()) {
      log_info("sync", "health refresh not started: " + started.error().message);
      return handler_failed_response(started.error().message);
    }
  }

  // The pointer leads into `health`, which must outlive its use; null stands for no record, a
  // record that is not an object, or a missing member.
  auto member = [&](const char* key) -> const Json* {
    if (!health || !health->is_object()) return nullptr;
    auto found = health->find(key);
    return found == health->end() ? nullptr : &*found;
  };
  const Json* ok = member("ok");
  const Json* server_time = member("serverTime");
  const Json* reachable = member("cloudReachable");
  const Json* error = member("cloudError");
  // Before any check has been recorded this reports ok true with cloudReachable null, meaning not
  // yet known, and the till's own time.
  return json_response(200, Json{{"backgroundRefresh", true},
                                 {"branchId", context->branch_id},
                                 {"cloudError", error != nullptr ? *error : Json(nullptr)},
                                 {"cloudLinked", holds_cloud_link(state)},
                                 {"cloudReachable", reachable != nullptr ? *reachable : Json(nullptr)},
                                 {"ok", ok != nullptr && ok->is_boolean() ? ok->get<bool>() : true},
                                 {"runtime", "desktop-native"},
                                 {"serverTime", server_time != nullptr && server_time->is_string()
                                                    ? *server_time
                                                    : Json(now_iso8601())},
                                 {"terminalId", context->register_id}});
}

}  // namespace pos
