#include "core/api_runtime/auth_settings/feature_routes.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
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
#include "core/sync/sync_bearer.h"
#include "core/sync/sync_endpoints.h"
#include "platform/atomic_file.h"

namespace pos {
namespace {

// The owner's module choice made while the till was not linked to the cloud, kept in the scope
// folder until the cloud has taken it.
constexpr const char* kPendingModulesFile = "modules-pending-cloud.json";

std::filesystem::path pending_modules_path(const ApiState& state) { return state.data_dir / kPendingModulesFile; }

Status keep_pending_modules(const ApiState& state, int64_t industry, const std::vector<std::string>& keys) {
  Json choice = {{"industry", industry}, {"moduleKeys", keys}};
  std::error_code written = platform::write_file_atomically(pending_modules_path(state), choice.dump(),
                                                            std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::owner_write);
  if (written) return fail("could not keep the module choice for the cloud: " + written.message());
  return {};
}

void forget_pending_modules(const ApiState& state) {
  std::error_code ignored;
  std::filesystem::remove(pending_modules_path(state), ignored);
}

// The kept choice; none when there is none or it cannot be read as one.
std::optional<std::pair<int64_t, std::vector<std::string>>> read_pending_modules(const ApiState& state) {
  std::ifstream file(pending_modules_path(state));
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  Json choice = Json::parse(text.str(), nullptr, false);
  if (!choice.is_object()) return std::nullopt;
  auto industry = choice.find("industry");
  auto keys = choice.find("moduleKeys");
  if (industry == choice.end() || !industry->is_number_integer() || keys == choice.end() || !keys->is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> list;
  for (const Json& key : *keys) {
    if (!key.is_string()) return std::nullopt;
    list.push_back(key.get<std::string>());
  }
  return std::make_pair(industry->get<int64_t>(), std::move(list));
}

ApiResponse invalid_modules(const std::string& message) {
  return error_response(400, "invalid_modules", message);
}

Json modules_payload(int64_t industry, const std::vector<std::string>& keys, const CloudContext& context) {
  return Json{
      {"industry", industry},
      {"moduleKeys", keys},
      {"terminalId", context.register_id.empty() ? std::string("local-register-main") : context.register_id},
  };
}

// What the feature syncs do: a choice kept while the till was not linked goes to the cloud first,
// once the till is linked; the cloud's selection is taken only after that, so it never replaces a
// newer local choice. While the choice waits, nothing is taken.
ModuleSyncResult sync_tenant_modules(const ApiState& state) {
  std::optional<std::pair<int64_t, std::vector<std::string>>> pending = read_pending_modules(state);
  if (!pending) return resolve_tenant_modules(state);
  Result<CloudContext> context = build_cloud_context(state);
  Result<Json> sent = context.ok() ? send_credentialed_cloud_json(
                                         state, *context, "POST", sync_endpoint_url(context->pos_api_base_url, "modules"),
                                         modules_payload(pending->first, pending->second, *context))
                                   : Result<Json>(context.error());
  if (!sent.ok()) {
    // Still not linked: the choice waits, and there is nothing to take.
    if (!holds_cloud_link(state)) return std::optional<AppliedModules>{};
    return fail("the module choice made before the cloud link was not sent: " + sent.error().message);
  }
  forget_pending_modules(state);
  log_info("features", "module choice made before the cloud link sent");
  return resolve_tenant_modules(state);
}

// Stores the choice's flags and the register-session rule that follows from them: the new profile.
ApiResponse store_modules(const ApiState& state, int64_t industry, const std::vector<std::string>& keys) {
  Json flags = desktop_feature_flags(keys, industry);
  if (Status stored = ensure_local_tenant(state, flags); !stored.ok()) {
    return error_response(store_write_refusal(stored.error(), "desktop_features_write_failed"));
  }
  if (Status policy = apply_register_session_policy(state, flags); !policy.ok()) {
    log_warn("features", "register session policy sync failed: " + policy.error().message);
  }
  return json_response(200, build_vertical_profile(industry, flags));
}

// The choice of a till the cloud does not link: stored, and kept for the cloud.
ApiResponse store_unlinked_modules(const ApiState& state, int64_t industry, const std::vector<std::string>& keys,
                                   const std::string& why) {
  ApiResponse stored = store_modules(state, industry, keys);
  if (stored.status != 200) return stored;
  log_info("features", "module choice kept on this till until it is linked to the cloud: " + why);
  if (Status kept = keep_pending_modules(state, industry, keys); !kept.ok()) log_warn("features", kept.error().message);
  return stored;
}

}  // namespace

ApiResponse get_feature_settings(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs&) {
  if (auto refresh = request.query.find("refresh");
      refresh != request.query.end() && refresh->second == "governance") {
    ModuleSyncResult synced = sync_tenant_modules(state);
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
    start_governance_feature_sync(state, [](const ApiState& copy) { return sync_tenant_modules(copy); });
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

  // The cloud holds a linked tenant's selection for every till; a choice it has not accepted is
  // not kept here either. A tenant created on this till that the cloud does not link (no
  // credential held, and none to be had now) keeps its choice here and sends it once linked.
  Result<CloudContext> context = build_cloud_context(state);
  if (!context.ok()) {
    if (holds_cloud_link(state)) return error_response(503, "sync_unavailable", context.error().message);
    return store_unlinked_modules(state, industry, *keys, context.error().message);
  }
  Result<Json> sent = send_credentialed_cloud_json(state, *context, "POST",
                                                   sync_endpoint_url(context->pos_api_base_url, "modules"),
                                                   modules_payload(industry, *keys, *context));
  if (!sent.ok()) {
    // Linked, or linked by this very call (its credential fetched): the cloud refused the choice.
    if (holds_cloud_link(state)) return error_response(502, "module_sync_failed", sent.error().message);
    return store_unlinked_modules(state, industry, *keys, sent.error().message);
  }
  // A choice still waiting from before the link is older than this one.
  forget_pending_modules(state);
  return store_modules(state, industry, *keys);
}

}  // namespace pos
