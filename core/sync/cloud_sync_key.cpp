/*
 * Gets the till ready to sync with the cloud after a login. Activation ends early, as a success,
 * when a device credential is on record, the cloud is switched off or the migration to a device
 * credential works. Otherwise it needs the login session: with an onboarding key already stored, a
 * background thread fetches a current one and the call returns at once, while without one the key
 * is fetched in the foreground and a failure is returned.
 */
#include "core/sync/cloud_sync_key.h"

#include <atomic>
#include <optional>
#include <utility>

#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/request_context.h"
#include "core/app/file_log.h"
#include "core/embedded_env/embedded_env.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/onboarding_state.h"
#include "core/sync/device_credential.h"
#include "core/sync/device_migration.h"
#include "core/sync/runtime_config_record.h"
#include "core/sync/sync_key.h"
#include "core/sync/sync_threads.h"

namespace pos {
namespace {

constexpr const char* kCachedCredentialKey = "sync.credential";

// Filled by the first activation that finds a stored key, never emptied: one alignment per process.
std::atomic<bool> key_alignment_started{false};

// The address in the onboarding document wins over POS_API_URL. Trailing slashes are dropped, so a
// path can be joined with a single slash.
Result<std::string> pos_api_base_url(const ApiState& state) {
  Result<OnboardingStateFile> onboarding = load_onboarding_document(state.data_dir);
  if (!onboarding.ok()) return std::move(onboarding).error();
  std::optional<std::string> base = resolve_runtime_config(*onboarding).pos_api_url;
  if (!base) base = lookup_env_value("POS_API_URL");
  if (!base) return fail("POS API URL is not configured");
  while (!base->empty() && base->back() == '/') base->pop_back();
  return std::move(*base);
}

}  // namespace

Status activate_cloud_sync_key(const ApiState& state) {
  // A held credential, and a revoked one too: the bearer choice reports the revocation.
  if (read_device_credential(state)) return {};
  // A deployment that switched its cloud off sends neither the session nor the key anywhere: the
  // built-in cloud addresses would otherwise stand in for it.
  if (std::optional<std::string> origin = lookup_env_value("POS_CLOUD_ORIGIN"); origin && *origin == "off") return {};
  if (migrate_to_device_credential(state)) return {};
  load_cloud_sync_key(state.data_dir);

  Result<AuthStateFile> auth = load_auth_document(state.data_dir);
  // Without a login session there is nothing to fetch a key with, which counts as success and not
  // as a failed activation.
  if (!auth.ok() || !auth->access_token || auth->access_token->empty()) return {};
  const std::string access_token = *auth->access_token;

  Result<std::string> base = pos_api_base_url(state);
  if (!base.ok()) return std::move(base).error();
  Result<std::string> tenant_id = current_tenant_id(state);
  if (!tenant_id.ok()) return std::move(tenant_id).error();

  if (read_onboarding_key(state.data_dir, *tenant_id)) {
    bool expected = false;
    // Of two activations running at once, only the one that turns the flag from false to true
    // starts the thread.
    if (key_alignment_started.compare_exchange_strong(expected, true)) {
      // The address, token and tenant are captured by value because the thread can outlive this
      // call.
      Status started = start_sync_thread(state, [base = *base, access_token, tenant = *tenant_id](const ApiState& copy) {
        key_alignment_thread(base, access_token, copy, tenant);
      });
      if (!started.ok()) {
        // The next activation tries again rather than never aligning in this process.
        key_alignment_started.store(false);
        log_info("sync", "cloud sync key alignment deferred for " + *tenant_id + ": " + started.error().message);
      }
    }
    return {};
  }

  // No key is stored yet, so the caller waits for the fetch and learns of its failure.
  Result<std::string> key = ensure_sync_credential(state, *base, access_token, true);
  if (!key.ok()) {
    (void)write_document(state.data_dir, kCachedCredentialKey, nullptr);
    return std::move(key).error();
  }
  // Logs the key's length, never the key.
  log_info("sync", "cloud sync key activated for tenant (" + std::to_string(key->size()) + " chars)");
  return {};
}

// Runs on its own thread, so failures go to the log. A failed fetch leaves the stored key as it
// was and does not reset key_alignment_started, so no other alignment starts in this process.
void key_alignment_thread(const std::string& api_base, const std::string& access_token, const ApiState& state,
                          const std::string& tenant_id) {
  Result<SyncCredential> fetched = run_sync_credential_request(api_base, access_token);
  if (!fetched.ok()) {
    log_info("sync", "cloud sync key alignment deferred for " + tenant_id + ": " + fetched.error().message);
    return;
  }
  // A token that fails the key test must not overwrite the stored key.
  if (!passes_key_test(fetched->token)) {
    log_info("sync", "cloud sync key alignment returned a legacy credential for " + tenant_id);
    return;
  }
  (void)store_onboarding_key(state.data_dir, tenant_id, fetched->token);
  log_info("sync", "cloud sync key aligned for tenant " + tenant_id);
}

}  // namespace pos
