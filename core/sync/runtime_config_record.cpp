/*
 * Folds the onboarding document, its optional draft, the environment and the cloud settings into
 * one record. Nothing is stored here, so a changed document shows in the next call. Each cloud
 * address is taken from the first source that has one.
 */
#include "core/sync/runtime_config_record.h"

#include <utility>

#include "core/base/time_ids.h"
#include "core/embedded_env/embedded_env.h"
#include "core/sync/cloud_api_url.h"

namespace pos {

RuntimeConfig resolve_runtime_config(const OnboardingStateFile& onboarding) {
  static const DraftData kNoDraft;
  // A missing draft is read as an empty one, so the lines below need no null checks; being static,
  // it outlives the reference.
  const DraftData& draft = onboarding.draft ? *onboarding.draft : kNoDraft;
  const bool bound = onboarding.state == kOnboardingBound;
  const int64_t slug_index = draft.industry.value_or(1);

  RuntimeConfig config;
  config.state = onboarding.state;
  // The document's own tenant id wins; the draft's only fills the gap.
  config.tenant_id = onboarding.tenant_id ? onboarding.tenant_id : draft.tenant_id;
  config.registry_namespace = draft.registry_namespace.value_or("public");
  config.display_name = draft.display_name;
  config.business_type = draft.business_type;
  config.industry = draft.industry;
  config.revenue_authority = draft.revenue_authority;
  config.store_id = draft.store_id;
  config.store_name = draft.store_name;
  config.store_city = draft.store_city;
  config.store_address = draft.store_address;
  config.store_phone = draft.store_phone;
  config.terminal_id = draft.terminal_id;
  config.terminal_display_name = draft.terminal_display_name;
  config.terminal_serial_hint = draft.terminal_serial_hint;
  config.is_primary_inventory = draft.is_primary_inventory.value_or(true);

  // The draft's address counts even on an unbound till, while the default needs both the bound
  // state and a configured cloud.
  if (draft.governance_api_url) {
    config.governance_api_url = draft.governance_api_url;
  } else if (bound && cloud_backend_configured()) {
    config.governance_api_url = default_cloud_origin();
  }

  // Draft, then environment, then the default for a bound till; an unbound till with neither of
  // the first two gets no address.
  if (draft.pos_api_url) {
    config.pos_api_url = draft.pos_api_url;
  } else if (auto configured = lookup_env_value("POS_API_URL")) {
    config.pos_api_url = std::move(configured);
  } else if (bound) {
    config.pos_api_url = default_cloud_api_url(slug_index);
  }

  // Has to follow the choice above, since it reports whether any address came out of it.
  config.has_governance_connection = config.governance_api_url.has_value();
  config.cloud_configured = cloud_backend_configured();
  config.governance_config.missing_env = missing_cloud_config_keys();
  config.created_at = now_iso8601();
  config.updated_at = now_iso8601();
  config.last_publish_error = onboarding.last_publish_error;
  return config;
}

}  // namespace pos
