#include "core/sync/sync_bearer.h"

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

}  // namespace pos
