#pragma once
// Where the till's cloud is and under which identity it talks to it, folded from the onboarding
// document and the deployment settings afresh on each call.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/local_db/onboarding_state.h"

namespace pos {

struct EnvStatus {
  std::string provider = "cloudflare-d1";
  std::string env_path_hint = "embedded .env";
  std::vector<std::string> missing_env;
};

struct RuntimeConfig {
  std::string state;
  std::optional<std::string> tenant_id;
  std::string registry_namespace;
  std::optional<std::string> display_name;
  std::optional<std::string> business_type;
  std::optional<int64_t> industry;
  std::optional<int64_t> revenue_authority;
  std::optional<std::string> store_id;
  std::optional<std::string> store_name;
  std::optional<std::string> store_city;
  std::optional<std::string> store_address;
  std::optional<std::string> store_phone;
  std::optional<std::string> terminal_id;
  std::optional<std::string> terminal_display_name;
  std::optional<std::string> terminal_serial_hint;
  bool is_primary_inventory = true;
  std::optional<std::string> governance_api_url;
  std::optional<std::string> pos_api_url;
  bool has_governance_connection = false;
  bool cloud_configured = false;
  EnvStatus governance_config;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_publish_attempt_at;  // never set in this record
  std::optional<std::string> last_publish_error;
};

// Never fails; `onboarding` is what load_onboarding_document gave.
RuntimeConfig resolve_runtime_config(const OnboardingStateFile& onboarding);

}  // namespace pos
