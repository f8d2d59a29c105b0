#include "core/sync/sync_credential_route.h"

#include <optional>
#include <string>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/base/json.h"
#include "core/sync/sync_key.h"
#include "core/sync/sync_runtime.h"

namespace pos {

ApiResponse get_sync_credential(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  SyncCloudSession session = sync_cloud_session(state);
  if (!session.access_token || session.access_token->empty()) {
    return error_response(401, "invalid_session", "Login is required.");
  }
  std::string base = session.pos_api_url.value_or("");
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return error_response(503, "sync_not_configured", "POS API URL is not configured.");

  Result<std::string> key = ensure_sync_credential(state, base, *session.access_token, true);
  if (!key.ok()) return error_response(502, "sync_credential_fetch_failed", key.error().message);
  std::optional<SyncCredential> cached = read_cached_sync_credential(state.data_dir);
  if (!cached) {
    return error_response(502, "sync_credential_invalid", "The cloud API returned an empty sync credential.");
  }
  // The key is the tenant's long-lived cloud secret: any signed-in session may ask for this route,
  // so the answer says that a key is in place and which version, never the key.
  Json answer = Json::object();
  answer["tenantId"] = session.tenant_id ? Json(*session.tenant_id) : Json(nullptr);
  answer["token"] = kSyncKeyMask;
  answer["version"] = cached->version;
  return json_response(200, answer);
}

}  // namespace pos
