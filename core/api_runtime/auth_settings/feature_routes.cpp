#include "core/api_runtime/auth_settings/feature_routes.h"

#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/request_context.h"
#include "core/app/file_log.h"
#include "core/embedded_env/embedded_env.h"
#include "core/local_db/onboarding_state.h"
#include "core/local_db/store_refusal.h"
#include "core/onboarding/desktop_modules.h"
#include "core/onboarding/runtime_config.h"
#include "core/onboarding/tenant_creation.h"
#include "core/onboarding/tenant_modules.h"
#include "core/sync/cloud_senders.h"
#include "core/sync/sync_endpoints.h"

namespace pos {
namespace {

ApiResponse invalid_modules(const std::string& message) {
  return error_response(400, "invalid_modules", message);
}

}  // namespace

ApiResponse get_feature_settings(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs&) {
  if (auto refresh = request.query.find("refresh");
      refresh != request.query.end() && refresh->second == "governance") {
    ModuleSyncResult synced = resolve_tenant_modules(state);
    if (!synced.ok()) {
      log_warn("features", "foreground governance feature sync failed: " + synced.error().message);
    }
  }

  OnboardingStateFile onboarding = load_onboarding_document(state.data_dir).value_or(OnboardingStateFile{});
  int64_t industry = state.industry_code;
  std::optional<std::vector<std::string>> keys;
  if (onboarding.draft) {
    if (onboarding.draft->industry) industry = *onboarding.draft->industry;
    keys = onboarding.draft->module_keys;
  }
  Json defaults = desktop_feature_flags(keys ? *keys : default_module_keys(industry), industry);
  Result<Json> flags = load_tenant_feature_flags(state, industry, defaults);
  if (!flags.ok()) return error_response(store_write_refusal(flags.error(), "desktop_features_read_failed"));

  // The answer never waits for the cloud; a changed selection shows on a later request. An
  // unreadable tenant reads as the default one, for which no sync starts: nothing is decided.
  if (cloud_backend_configured() && current_tenant_id(state).value_or(kDefaultTenantId) != kDefaultTenantId) {
    start_governance_feature_sync(state, [](const ApiState& copy) { return resolve_tenant_modules(copy); });
  }
  return json_response(200, build_vertical_profile(industry, *flags));
}

ApiResponse update_enabled_modules(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs&) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  int64_t industry = current_industry_code(state);
  Result<std::vector<std::string>> keys = selected_module_keys(*parsed, industry);
  if (!keys.ok()) return invalid_modules(keys.error().message);

  Result<CloudContext> context = build_cloud_context(state);
  if (!context.ok()) return error_response(503, "sync_unavailable", context.error().message);
  // The cloud holds the tenant's selection for every till; a choice it has not accepted is not
  // kept here either.
  Json payload = {
      {"industry", industry},
      {"moduleKeys", *keys},
      {"terminalId", context->register_id.empty() ? std::string("local-register-main")
                                                  : context->register_id},
  };
  Result<Json> sent = send_credentialed_cloud_json(
      state, *context, "POST", sync_endpoint_url(context->pos_api_base_url, "modules"), payload);
  if (!sent.ok()) return error_response(502, "module_sync_failed", sent.error().message);

  Json flags = desktop_feature_flags(*keys, industry);
  if (Status stored = ensure_local_tenant(state, flags); !stored.ok()) {
    return error_response(store_write_refusal(stored.error(), "desktop_features_write_failed"));
  }
  if (Status policy = apply_register_session_policy(state, flags); !policy.ok()) {
    log_warn("features", "register session policy sync failed: " + policy.error().message);
  }
  return json_response(200, build_vertical_profile(industry, flags));
}

}  // namespace pos
