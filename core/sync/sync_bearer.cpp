#include "core/sync/sync_bearer.h"

#include "core/api_runtime/request_context.h"
#include "core/sync/device_credential.h"
#include "core/sync/sync_key.h"

namespace pos {

Result<std::string> resolve_sync_bearer(const std::filesystem::path& scope_dir, const std::string& tenant_id) {
  ApiState state;
  state.data_dir = scope_dir;
  if (std::optional<StoredDeviceCredential> device = read_device_credential(state)) {
    if (device->revoked) return fail(kDeviceCredentialRevokedText);
    return device->credential;
  }
  load_cloud_sync_key(scope_dir);
  if (std::optional<std::string> key = read_onboarding_key(scope_dir, tenant_id)) return *key;
  return fail("sync onboarding key is not configured");
}

bool holds_cloud_link(const ApiState& state) {
  // Read only: the status polls ask this every few seconds. A revoked credential still binds the
  // till to its cloud, which refused it: that is a fault to show, not a local till.
  if (read_device_credential(state)) return true;
  Result<std::string> tenant_id = current_tenant_id(state);
  if (tenant_id.ok() && read_onboarding_key(state.data_dir, *tenant_id)) return true;
  std::optional<SyncCredential> cached = read_cached_sync_credential(state.data_dir);
  return cached && passes_key_test(cached->token);
}

}  // namespace pos
