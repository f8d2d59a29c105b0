/*
 * Trades the onboarding key of a till for a device credential of its own. The local conditions are
 * checked first and the attempt is claimed last, so a till that is not ready yet does not use up
 * its ten minutes. The request then goes out under the onboarding key with the store, register and
 * industry, and the credential that comes back is stored. Each failure on the way returns false
 * and leaves the key in place.
 */
#include "core/sync/device_migration.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/app/file_log.h"
#include "core/base/time_ids.h"
#include "core/cloud/device_request.h"
#include "core/local_db/onboarding_state.h"
#include "core/local_db/store_scope.h"
#include "core/sync/device_credential.h"
#include "core/sync/device_enrolment.h"
#include "core/sync/runtime_config_record.h"
#include "core/sync/sync_key.h"

namespace pos {
namespace {

constexpr int64_t kRetryAfterMs = 600'000;

// Milliseconds since the epoch of the last attempt that reached the cloud step; 0 for never.
std::atomic<int64_t> last_attempt_ms{0};

// Read and then replaced, not as one step: two migrations at the same moment may both go ahead.
bool claim_attempt() {
  const int64_t now = now_unix_ms();
  const int64_t last = last_attempt_ms.load();
  // With the last attempt at 1,000,000, a call at 1,599,999 is refused and one at 1,600,000 goes
  // ahead. A clock set back counts as age 0 and is refused.
  if (last != 0 && std::max<int64_t>(now - last, 0) < kRetryAfterMs) return false;
  last_attempt_ms.store(now);
  return true;
}

}  // namespace

bool migrate_to_device_credential(const ApiState& state) {
  // A revoked record counts as held too, so a till the cloud refused does not get a new credential
  // through its onboarding key.
  if (read_device_credential(state)) return false;
  Result<std::string> tenant_id = current_tenant_id(state);
  if (!tenant_id.ok() || *tenant_id == kDefaultTenantId) return false;
  std::optional<std::string> key = read_onboarding_key(state.data_dir, *tenant_id);
  if (!key) return false;
  Result<OnboardingStateFile> onboarding = load_onboarding_document(state.data_dir);
  if (!onboarding.ok()) return false;
  const RuntimeConfig config = resolve_runtime_config(*onboarding);
  if (!config.store_id || !config.terminal_id) return false;
  if (!claim_attempt()) return false;

  Json body = device_descriptor();
  body["storeId"] = *config.store_id;
  body["registerId"] = *config.terminal_id;
  body["industry"] = industry_folder_name(state.industry_code);
  Result<DeviceReply> reply = run_device_cloud_request({device_api_url("enroll-existing"), *key, std::move(body), "POST"});
  if (!reply.ok()) {
    log_info("sync", "device credential migration deferred: " + reply.error().message);
    return false;
  }
  if (reply->status != 201) {
    log_info("sync", "device credential migration refused (HTTP " + std::to_string(reply->status) +
                         "): " + device_reply_error_text(reply->status, reply->body));
    return false;
  }
  std::optional<std::string> credential = json_field_integer_text(reply->body, "credential");
  // Dropped before it is stored, since read_device_credential would not accept it.
  if (!credential || !is_device_credential(*credential)) return false;
  const std::string device_id = json_field_integer_text(reply->body, "deviceId").value_or("");
  // When storing fails the new credential is not kept, and a later attempt asks the cloud again.
  if (Status stored = store_device_credential(state.data_dir, {device_id, *credential, false}); !stored.ok()) {
    log_info("sync", "device credential could not be stored: " + stored.error().message);
    return false;
  }
  log_info("sync", "till migrated to device credential " + device_id);
  return true;
}

}  // namespace pos
