#include "core/sync/push_worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/api_runtime/tenant_settings.h"
#include "core/app/file_log.h"
#include "core/base/time_ids.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/sync/change_collection.h"
#include "core/sync/cloud_senders.h"
#include "core/sync/push_batch.h"
#include "core/sync/sync_endpoints.h"
#include "core/sync/sync_runtime.h"

namespace pos {
namespace {

constexpr int kMaxBatchesPerRun = 500;
constexpr uint64_t kBatchLoopBudgetMs = 90000;
constexpr const char* kPublishedPolicyKey = "sync.tenantPolicyPublished";
constexpr const char* kPushWindowKey = "sync.pushWindow";
constexpr const char* kNoCloudText = "POS API URL is not configured";

// The owner's settings the cloud enforces for the whole tenant.
constexpr const char* kOwnerPolicyQuery =
    "SELECT key, value, updated_at FROM tenant_settings WHERE tenant_id = ?1 AND updated_source = 'owner' AND key "
    "IN ('tax.mode', 'tax.universalRate', 'session.requireOpenSession', 'session.closeVarianceThreshold', "
    "'pricing.allowPriceOverride', 'pricing.useLastUsedPrice')";

SyncError local_fault(std::string message) { return {SyncErrorKind::LocalFault, std::move(message), 0}; }
SyncError not_applicable(std::string message) { return {SyncErrorKind::NotApplicable, std::move(message), 0}; }

// Holds push_in_progress from a successful take to the end of the run, an exception included: a
// flag left set would stop every later push.
class PushRunClaim {
 public:
  explicit PushRunClaim(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
  ~PushRunClaim() {
    if (held_) flag_.store(false);
  }
  PushRunClaim(const PushRunClaim&) = delete;
  PushRunClaim& operator=(const PushRunClaim&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& flag_;
  bool held_;
};

// A document that is missing, unreadable or not an object reads as an empty object.
Json document_object(const ApiState& state, const char* key) {
  Result<std::optional<Json>> stored = read_document(state.data_dir, key);
  if (!stored.ok() || !stored->has_value() || !(*stored)->is_object()) return Json::object();
  return std::move(**stored);
}

// Publishes the owner's policy settings changed since their last publication. A failure ends the
// run before any push; the same settings go again with the next run.
std::optional<SyncError> publish_tenant_policy(const ApiState& state, CloudContext& context) {
  Json published = document_object(state, kPublishedPolicyKey);
  Result<std::string> tenant_id = current_tenant_id(state);
  if (!tenant_id.ok()) return local_fault(tenant_id.error().message);
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, kOwnerPolicyQuery, {tenant_id.value()});
  if (!rows.ok()) return local_fault(rows.error().message);
  const std::vector<Json> changed = select_unpublished_policy_rows(*rows, published);
  if (changed.empty()) return std::nullopt;

  Json settings = Json::array();
  for (const Json& row : changed) {
    if (std::optional<Json> pair = tenant_setting_pair(row)) settings.push_back(std::move(*pair));
  }
  const Json body{{"settings", std::move(settings)}, {"terminalId", context.register_id}};
  Result<Json> sent = send_credentialed_cloud_json(state, context, "POST",
                                                   sync_endpoint_url(context.pos_api_base_url, "policy"), body);
  if (!sent.ok()) return local_fault(sent.error().message);

  for (const Json& row : changed) {
    std::optional<int64_t> updated_at = json_field_i64(row, "updatedAt");
    if (updated_at) published[row.at("key").get<std::string>()] = *updated_at;
  }
  // Unrecorded settings are published again by the next run, which the cloud takes as the same value.
  (void)write_document(state.data_dir, kPublishedPolicyKey, published);
  return std::nullopt;
}

// Seeds the window from the stored document once per process: a whole number above 0, at most 200.
void load_push_window_once(const ApiState& state, const SyncRuntime& runtime) {
  if (runtime.push_window_loaded.exchange(true)) return;
  const Json document = document_object(state, kPushWindowKey);
  auto window = document.find("window");
  if (window == document.end() || !window->is_number_integer()) return;
  uint64_t stored = 0;
  if (window->is_number_unsigned()) {
    stored = window->get<uint64_t>();
  } else if (window->get<int64_t>() > 0) {
    stored = static_cast<uint64_t>(window->get<int64_t>());
  }
  if (stored > 0) runtime.push_window.store(std::min(stored, kMaxPushWindow));
}

}  // namespace

std::vector<Json> select_unpublished_policy_rows(const std::vector<Json>& rows, const Json& published) {
  std::vector<Json> changed;
  for (const Json& row : rows) {
    if (!row.is_object() || !row.contains("key") || !row["key"].is_string()) continue;
    const int64_t updated_at = json_field_i64(row, "updatedAt").value_or(0);
    const int64_t last_published = json_field_i64(published, row["key"].get_ref<const std::string&>()).value_or(0);
    if (updated_at > last_published) changed.push_back(row);
  }
  return changed;
}

std::optional<SyncError> run_push_worker(const ApiState& state) {
  if (state.sync == nullptr) return std::nullopt;
  const SyncRuntime& runtime = *state.sync;
  PushRunClaim claim(runtime.push_in_progress);
  if (!claim.held()) return std::nullopt;

  const int64_t remaining = runtime.push_paused_until_ms.load() - static_cast<int64_t>(monotonic_now_ms());
  if (remaining > 0) {
    log_info("sync", fmt::format("push parked for another {}ms after cloud backpressure", remaining));
    return std::nullopt;
  }

  if (!runtime.steps.build_cloud_context) return not_applicable(kNoCloudText);
  Result<CloudContext> built = runtime.steps.build_cloud_context(state);
  if (!built.ok()) return not_applicable(built.error().message);
  CloudContext context = std::move(built).value();

  if (std::optional<SyncError> failed = publish_tenant_policy(state, context)) return failed;
  load_push_window_once(state, runtime);

  const uint64_t deadline = monotonic_now_ms() + kBatchLoopBudgetMs;
  int batches = 0;
  while (true) {
    SyncResult<PushBatchOutcome> outcome = push_outbox_batch(state, context);
    if (!outcome.ok()) return std::move(outcome).error();
    if (outcome.value() != PushBatchOutcome::Progress) return std::nullopt;
    ++batches;
    if (batches >= kMaxBatchesPerRun || monotonic_now_ms() >= deadline) break;
  }
  log_info("sync", fmt::format("push drained {} batch(es) this run; pausing with {} change(s) still queued", batches,
                               count_pending_outbox(state.data_dir)));
  return std::nullopt;
}

void push_tick(const ApiState& state) {
  if (std::optional<SyncError> failed = run_push_worker(state)) {
    log_info("sync", fmt::format("push skipped ({}): {}", sync_error_kind_name(*failed), format_sync_error(*failed)));
  }
}

}  // namespace pos
