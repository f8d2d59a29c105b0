/*
 * Lists the recorded sync conflicts and settles one of them, along one of two paths chosen by the
 * prefix of its id. A local conflict is looked up in the status document, its cloud version is
 * applied if asked for, and only then is the entry marked as reviewed. Any other conflict is
 * settled by a request to the cloud, after which a background thread is started to refresh the
 * status. The local path needs no connection; the cloud path changes no local record itself.
 */
#include "core/sync/sync_conflicts.h"

#include <optional>
#include <string>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/app/file_log.h"
#include "core/base/result.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/cloud/cloud_senders.h"
#include "core/cloud/device_request.h"
#include "core/local_db/document_layer.h"
#include "core/sync/cloud_pull.h"
#include "core/sync/pull_apply.h"
#include "core/sync/sync_cycle.h"
#include "core/sync/sync_endpoints.h"
#include "core/sync/sync_entities.h"
#include "core/sync/sync_runtime.h"
#include "core/sync/sync_status.h"
#include "core/sync/sync_threads.h"
#include "core/sync/sync_wire.h"

namespace pos {
namespace {

constexpr const char* kStatusKey = "sync.lastStatus";

std::string resolution_of(const std::string& action) {
  if (action == "keep-cloud") return "kept_cloud";
  if (action == "keep-local") return "kept_local";
  // Any action other than the two above ends up here, not just "ignore".
  return "ignored";
}

bool is_conflict(const Json& element, const std::string& id) {
  if (!element.is_object()) return false;
  auto found = element.find("conflictId");
  // The type test has to come before get_ref, which throws when the value is not a string.
  return found != element.end() && found->is_string() && found->get_ref<const std::string&>() == id;
}

Error apply_failed(const std::string& message) {
  return fail(500, "sync_conflict_apply_failed", message);
}

// Writes the cloud's version of the conflict's entity over the local one.
Status keep_cloud(const ApiState& state, const Json& conflict) {
  // Gives a pointer into `conflict`, not a copy, and null when the key is absent or holds
  // something other than a string.
  auto text = [&](const char* key) -> const std::string* {
    auto found = conflict.find(key);
    return found != conflict.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* entity_type = text("entityType");
  if (entity_type == nullptr) return apply_failed("conflict entity type is missing");
  const std::string* entity_id = text("entityId");
  if (entity_id == nullptr) return apply_failed("conflict entity id is missing");

  // Checked before anything is written, so an entity type without a collection leaves the store
  // untouched.
  std::optional<ScopedCollection> scoped = entity_type_collection(*entity_type);
  if (!scoped) return apply_failed("conflict entity type is not supported on this register");

  // A conflict rebuilt from the store after a restart keeps no payload: applying nothing would
  // replace the local record with one holding only its id.
  std::optional<Json> payload;
  // `cloudPayload` wins when both keys are there; `incomingPayload` is only looked at when the
  // first key is absent.
  if (auto cloud = conflict.find("cloudPayload"); cloud != conflict.end()) {
    payload = *cloud;
  } else if (auto incoming = conflict.find("incomingPayload"); incoming != conflict.end()) {
    payload = *incoming;
  }
  if (!payload) {
    return fail(409, "sync_conflict_payload_missing", "Conflict has no cloud version to apply.");
  }

  // The resolution is dressed up as a pulled change so that it goes through the same apply step as
  // a pull. An entry that names no operation is applied as an "upsert".
  SyncPulledChange change;
  change.entity_type = *entity_type;
  change.entity_id = *entity_id;
  const std::string* operation = text("incomingOperation");
  change.operation = operation != nullptr ? *operation : "upsert";
  change.payload = std::move(*payload);
  change.terminal_id = "sync-resolution";
  change.created_at = now_iso8601();

  if (Status applied = apply_one_pulled_change(state.data_dir, scoped->collection, change); !applied.ok()) {
    return apply_failed(applied.error().message);
  }
  // Reached only after a successful write; a failed apply returns above and invalidates nothing.
  if (scoped->scope != "syncReplica") invalidate_document_scope(state.data_dir, scoped->scope);
  return {};
}

ApiResponse resolve_local(const ApiState& state, const std::string& id, const std::string& action,
                          const std::string& resolution) {
  // A failed read, a missing document and a list without this id all end in the same 404.
  Result<std::optional<Json>> read = read_document(state.data_dir, kStatusKey);
  const Json* match = nullptr;
  Json status;
  if (read.ok() && read->has_value()) {
    status = std::move(**read);
    auto conflicts = status.is_object() ? status.find("recentConflicts") : status.end();
    if (status.is_object() && conflicts != status.end() && conflicts->is_array()) {
      for (const Json& element : *conflicts) {
        if (is_conflict(element, id)) {
          // `match` points into `status`, so `status` must not be changed or moved from until
          // keep_cloud() is done with it.
          match = &element;
          break;
        }
      }
    }
  }
  if (match == nullptr) return error_response(404, "sync_conflict_not_found", "Conflict was not found.");

  // Applied before the entry is marked: if this fails, the conflict stays unreviewed and can be
  // settled again. The other two actions write no record and only mark the entry.
  if (action == "keep-cloud") {
    if (Status kept = keep_cloud(state, *match); !kept.ok()) return error_response(kept.error());
  }

  // Marked through the one writer of the status document, on the list as it stands now, so a
  // pull that wrote in between keeps its entries.
  Status written = update_sync_last_status(state.data_dir, [&](Json& current) {
    Json list = current.contains("recentConflicts") && current["recentConflicts"].is_array()
                    ? current["recentConflicts"]
                    : Json::array();
    // Counted afresh over the whole list instead of lowered by one, so settling the same conflict
    // twice cannot lower it twice. With three entries, one reviewed earlier and one marked now,
    // the result is 1.
    int64_t unreviewed = 0;
    for (Json& element : list) {
      if (is_conflict(element, id)) {
        element["reviewed"] = true;
        element["resolution"] = resolution;
        element["reviewNote"] = "Resolved with " + resolution + ".";
      }
      // An entry counts as reviewed only with a boolean true; a missing flag, another type or an
      // element that is no object counts as unreviewed.
      const bool reviewed = element.is_object() && element.contains("reviewed") &&
                            element["reviewed"].is_boolean() && element["reviewed"].get<bool>();
      if (!reviewed) ++unreviewed;
    }
    current["recentConflicts"] = std::move(list);
    current["unreviewedConflictCount"] = unreviewed;
  });
  // With "keep-cloud" the record has already been replaced by now, so this error concerns the mark
  // alone.
  if (!written.ok()) return error_response(500, "sync_conflict_write_failed", written.error().message);

  return json_response(200, Json{{"action", action},
                                 {"conflictId", id},
                                 {"ok", true},
                                 {"resolution", resolution},
                                 {"status", build_sync_status(state)}});
}

ApiResponse resolve_in_cloud(const ApiState& state, const std::string& id, const std::string& action) {
  Result<CloudContext> context = sync_cloud_context(state);
  // Without a cloud context no request is sent, and the 503 carries the reason.
  if (!context.ok()) {
    return error_response(503, "sync_cloud_unreachable",
                          "Cloud conflict resolution requires a cloud connection: " + context.error().message);
  }
  // The id arrives decoded from the route, so it is encoded again before it becomes part of a
  // path.
  const std::string url =
      sync_endpoint_url(context->pos_api_base_url, "conflicts/" + percent_encode(id) + "/" + action);
  // A device credential is presented as it is; with any other sync bearer the context's access
  // token is used instead.
  const std::string bearer =
      is_device_credential(context->sync_bearer) ? context->sync_bearer : context->access_token;
  Result<Json> answer =
      request_cloud_json("POST", url, bearer, context->register_id, Json{{"branchId", context->branch_id}});
  if (!answer.ok()) return error_response(502, "sync_conflict_cloud_resolve_failed", answer.error().message);

  // The cloud has already settled the conflict here, so a refresh that cannot start is only logged
  // and the caller still gets the 200.
  if (Status started = start_sync_thread(state, conflict_refresh_thread); !started.ok()) {
    log_info("sync", "status refresh after conflict resolution not started: " + started.error().message);
  }
  return json_response(200, *answer);
}

}  // namespace

ApiResponse list_sync_conflicts(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  Result<std::optional<Json>> read = read_document(state.data_dir, kStatusKey);
  // A failed read looks the same to the caller as having no conflicts: both give an empty list.
  if (read.ok() && read->has_value() && (*read)->is_object()) {
    auto found = (*read)->find("recentConflicts");
    if (found != (*read)->end()) return json_response(200, *found);
  }
  return json_response(200, Json::array());
}

ApiResponse resolve_sync_conflict(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  const std::string& id = args.param("id");
  const std::string& action = args.param("action");
  const std::string resolution = resolution_of(action);
  // An id such as "pull-conflict:7" is settled on the till, while "7" goes to the cloud.
  // `resolution` matters only for the local path; the cloud gets the action itself in the address.
  if (id.size() >= std::string_view(kLocalConflictPrefix).size() && id.starts_with(kLocalConflictPrefix)) {
    return resolve_local(state, id, action, resolution);
  }
  return resolve_in_cloud(state, id, action);
}

}  // namespace pos
