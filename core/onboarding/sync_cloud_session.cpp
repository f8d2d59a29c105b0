/*
 * Reads the two documents afresh on each call and keeps no state, so a new login or binding shows
 * up at the next call. Neither failed read stops it: the fields concerned stay empty or fall back.
 */
#include "core/onboarding/sync_cloud_session.h"

#include <utility>

#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/embedded_env/embedded_env.h"
#include "core/local_db/onboarding_state.h"
#include "core/onboarding/runtime_config.h"

namespace pos {

SyncCloudSession read_sync_cloud_session(const ApiState& state) {
  SyncCloudSession session;
  if (Result<AuthStateFile> auth = load_auth_document(state.data_dir); auth.ok()) {
    session.access_token = auth->access_token;
  }
  Result<OnboardingStateFile> onboarding = load_onboarding_document(state.data_dir);
  RuntimeConfig config = resolve_runtime_config(onboarding.ok() ? *onboarding : OnboardingStateFile{});
  // The configured address wins over the environment.
  session.pos_api_url = config.pos_api_url ? std::move(config.pos_api_url) : lookup_env_value("POS_API_URL");
  session.tenant_id = std::move(config.tenant_id);
  return session;
}

}  // namespace pos
