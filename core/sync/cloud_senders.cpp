/*
 * Decides which bearer a cloud call presents and what happens when the cloud refuses it. The
 * choice goes from the bearer cached in the context, to one resolved from the till's storage, to
 * one fetched with the login session, and the winner is cached in the context for later calls. A
 * 401 empties that cache before a replacement is sought, and the template in the header then sends
 * once more.
 */
#include "core/sync/cloud_senders.h"

#include <algorithm>

#include "core/api_runtime/request_context.h"
#include "core/cloud/cloud_senders.h"
#include "core/cloud/device_request.h"
#include "core/local_db/sql_helpers.h"
#include "core/sync/device_credential.h"
#include "core/sync/sync_bearer.h"
#include "core/sync/sync_key.h"

namespace pos {
namespace {

SyncError not_applicable(std::string text) { return {SyncErrorKind::NotApplicable, std::move(text), 0}; }

std::string tenant_or_empty(const ApiState& state) {
  Result<std::string> tenant = current_tenant_id(state);
  return tenant.ok() ? tenant.value() : std::string();
}

}  // namespace

bool is_reusable_cached_bearer(const std::string& bearer) { return bearer.size() >= 32 && !has_token_shape(bearer); }

SyncResult<std::string> choose_cloud_bearer(const ApiState& state, CloudContext& context) {
  load_cloud_sync_key(state.data_dir);
  if (is_reusable_cached_bearer(context.sync_bearer)) return context.sync_bearer;
  Result<std::string> resolved = resolve_sync_bearer(state.data_dir, tenant_or_empty(state));
  if (resolved.ok()) {
    context.sync_bearer = resolved.value();
    return std::move(resolved).value();
  }
  // With a device credential on record the resolve failure is final: no onboarding key is fetched
  // to stand in for it.
  if (read_device_credential(state)) return not_applicable(resolved.error().message);
  if (context.access_token.empty()) return not_applicable(kNoOnboardingKeyText);
  Result<std::string> fetched = ensure_sync_credential(state, context.pos_api_base_url, context.access_token, true);
  if (!fetched.ok()) return not_applicable(fetched.error().message);
  context.sync_bearer = fetched.value();
  return std::move(fetched).value();
}

SyncResult<std::string> answer_refused_bearer(const ApiState& state, CloudContext& context, const std::string& bearer) {
  // Cleared first, so that on the failing paths too the next choice does not hand out the refused
  // bearer again.
  context.sync_bearer.clear();
  if (is_device_credential(bearer)) {
    revoke_device_credential(state);
    return not_applicable(kDeviceCredentialRevokedText);
  }
  // The tenant's stored token is set to NULL before a new one is fetched, so a failed fetch does
  // not leave the refused one in the row.
  load_cloud_sync_key(state.data_dir);
  (void)execute_sql(state.data_dir, "UPDATE tenants SET onboarding_token_plain = NULL WHERE id = ?1",
                    {tenant_or_empty(state)});
  if (context.access_token.empty()) return not_applicable(kStoredKeyRefusedText);
  Result<std::string> fetched = ensure_sync_credential(state, context.pos_api_base_url, context.access_token, true);
  if (!fetched.ok()) return not_applicable(fetched.error().message);
  context.sync_bearer = fetched.value();
  return std::move(fetched).value();
}

// The failure keeps its text alone; a caller that must tell offline from refused needs the typed
// sender.
Result<Json> send_credentialed_cloud_json(const ApiState& state, CloudContext& context, const std::string& method,
                                          const std::string& url, const Json& body) {
  const std::string terminal_id = context.register_id;
  SyncResult<Json> result = send_credentialed_cloud_request<Json>(
      state, context, body.is_null() ? std::nullopt : std::optional<Json>(body), [&](const std::string& bearer, std::optional<Json> payload) {
        return send_cloud_json_request(method, url, bearer, terminal_id, std::move(payload));
      });
  if (!result.ok()) return fail(format_sync_error(result.error()));
  return std::move(result).value();
}

}  // namespace pos
