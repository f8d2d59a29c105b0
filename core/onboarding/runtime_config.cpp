/*
 * Gathers what a call to the cloud needs (address, branch, register, tokens) and renders the
 * runtime configuration as JSON. The context is built from the onboarding document, then the
 * session document, then the till's tenant, and the first of these that fails ends the work with
 * its error. A missing sync bearer is the one failure let through. The JSON side reads no
 * documents: it only writes out the configuration it is given.
 */
#include "core/onboarding/runtime_config.h"

#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/embedded_env/embedded_env.h"
#include "core/sync/cloud_api_url.h"
#include "core/sync/sync_bearer.h"

namespace pos {
namespace {

constexpr const char* kUrlNotConfigured = "POS API URL is not configured";

// Both branches must have the same type, so the value and the null are each wrapped; one template
// then serves texts and numbers.
template <typename T>
OrderedJson nullable(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

Result<CloudContext> build_cloud_context(const ApiState& state) {
  // What the cloud is told comes from these documents: one that cannot be read is the answer,
  // never the defaults (another till's register or an empty bearer).
  Result<OnboardingStateFile> onboarding = load_onboarding_document(state.data_dir);
  if (!onboarding.ok()) return std::move(onboarding).error();
  RuntimeConfig config = resolve_runtime_config(*onboarding);
  std::optional<std::string> base_url = config.pos_api_url;
  // The environment is asked only when the configuration has no address. This comes before the
  // session document is read, so a till without an address reports that first.
  if (!base_url) base_url = lookup_env_value("POS_API_URL");
  if (!base_url) return fail(kUrlNotConfigured);
  Result<AuthStateFile> auth = load_auth_document(state.data_dir);
  if (!auth.ok()) return std::move(auth).error();

  // The cloud is told who this till is; a guessed tenant would send the till's data to another.
  Result<std::string> tenant_id = current_tenant_id(state);
  if (!tenant_id.ok()) return std::move(tenant_id).error();

  CloudContext context;
  context.pos_api_base_url = std::move(*base_url);
  // Removes every trailing slash, so "base//" becomes "base" and a path starting with a slash can
  // be appended without doubling it. The empty check must come first: a text of slashes only
  // shrinks to nothing, and back() on an empty string is undefined.
  while (!context.pos_api_base_url.empty() && context.pos_api_base_url.back() == '/') {
    context.pos_api_base_url.pop_back();
  }
  // The branch is the most specific id known: the store, else the configuration's tenant, else the
  // tenant resolved above. With store "s1" and tenant "t1" it is "s1"; without a store it is "t1".
  if (config.store_id) {
    context.branch_id = *config.store_id;
  } else if (config.tenant_id) {
    context.branch_id = *config.tenant_id;
  } else {
    context.branch_id = *tenant_id;
  }
  context.register_id = config.terminal_id.value_or("local-register-main");
  // A session document that was read but holds no token gives an empty text here; one that could
  // not be read has already ended the call above.
  context.access_token = auth->access_token.value_or("");
  // The bearer is looked up for the tenant from current_tenant_id, not for the branch id, which
  // may name a store.
  Result<std::string> bearer = resolve_sync_bearer(state.data_dir, *tenant_id);
  // Without a bearer the caller still gets the context and decides what that means.
  if (bearer.ok()) context.sync_bearer = std::move(bearer).value();
  return context;
}

// OrderedJson keeps insertion order, so the order of these assignments is the order of keys in the
// answer. Moving a line changes the body. Optional members go through nullable so that their keys
// stay present.
OrderedJson runtime_config_json(const RuntimeConfig& config) {
  OrderedJson json = OrderedJson::object();
  json["state"] = config.state;
  json["tenantId"] = nullable(config.tenant_id);
  json["registryNamespace"] = config.registry_namespace;
  json["displayName"] = nullable(config.display_name);
  json["businessType"] = nullable(config.business_type);
  json["industry"] = nullable(config.industry);
  json["revenueAuthority"] = nullable(config.revenue_authority);
  json["storeId"] = nullable(config.store_id);
  json["storeName"] = nullable(config.store_name);
  json["storeCity"] = nullable(config.store_city);
  json["storeAddress"] = nullable(config.store_address);
  json["storePhone"] = nullable(config.store_phone);
  json["terminalId"] = nullable(config.terminal_id);
  json["terminalDisplayName"] = nullable(config.terminal_display_name);
  json["terminalSerialHint"] = nullable(config.terminal_serial_hint);
  json["isPrimaryInventory"] = config.is_primary_inventory;
  json["governanceApiUrl"] = nullable(config.governance_api_url);
  json["posApiUrl"] = nullable(config.pos_api_url);
  json["hasGovernanceConnection"] = config.has_governance_connection;
  json["cloudConfigured"] = config.cloud_configured;
  OrderedJson governance = OrderedJson::object();
  governance["provider"] = config.governance_config.provider;
  governance["envPathHint"] = config.governance_config.env_path_hint;
  governance["missingEnv"] = config.governance_config.missing_env;
  // Assigned here, after the nested object is complete, to keep its place between cloudConfigured
  // and createdAt.
  json["governanceConfig"] = std::move(governance);
  json["createdAt"] = config.created_at;
  json["updatedAt"] = config.updated_at;
  json["lastPublishAttemptAt"] = nullable(config.last_publish_attempt_at);
  json["lastPublishError"] = nullable(config.last_publish_error);
  return json;
}

ApiResponse onboarding_state_response(const RuntimeConfig& config) {
  return json_response(200, runtime_config_json(config));
}

}  // namespace pos
