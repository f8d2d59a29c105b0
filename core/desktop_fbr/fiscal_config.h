#pragma once
// Whether a register reports its sales to the tenant's revenue authority, and how: the `fbr`
// block of the register's settings document turned into one resolved configuration. Every
// submission, retry pass and health probe resolves again from current settings, which the store's
// readers keep only until a commit changes them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/desktop_fbr/fiscal_endpoints.h"

namespace pos {

struct FiscalSubmissionConfig {
  std::string pos_id;        // trimmed, never empty
  std::string bearer_token;  // empty: no token
  std::string post_url;
  std::string health_url;
  double pos_fee_amount = 1;  // never negative
  RevenueAuthority revenue_authority = RevenueAuthority::fbr;  // as the caller passed it
};

// A setting read as a switch: a boolean; an integer (0 is false); a text that is, trimmed and
// lowered, "1"/"yes"/"true" or "0"/"no"/"false". Anything else, a missing key included, is none.
std::optional<bool> fiscal_setting_flag(const Json& block, std::string_view key);
// A setting read as text: a string trimmed (none when blank), a boolean as "true"/"false", a
// number as its JSON text; anything else is none.
std::optional<std::string> fiscal_setting_text(const Json& block, std::string_view key);

// The tenant's authority: the onboarding draft's when it names one, else the tenant row's, else
// FBR. Never fails.
RevenueAuthority tenant_revenue_authority(const ApiState& state);

// The register's configuration for `authority`, or none when fiscal reporting is off or not
// usable (fiscal_config_problem says why). A token of exactly "********" counts as none, and a
// missing token falls back to FBR_BEARER_TOKEN.
std::optional<FiscalSubmissionConfig> resolve_fiscal_config(const Json& settings,
                                                            RevenueAuthority authority);
// One line saying why resolution gives nothing, or that the configuration looks valid. Never
// holds the token.
std::string fiscal_config_problem(const Json& settings, RevenueAuthority authority);

// Records `authority` as the settings' `revenueAuthority` and puts the authority's defaults in
// every blank or built-in endpoint field of the `fbr` block; an address an administrator typed
// stays.
void local_fiscal_endpoint_defaults(Json& settings, RevenueAuthority authority);

// When `settings` carries the masked token back, puts the token of `stored` (null when nothing is
// stored) in its place; the mask stays when nothing usable is stored.
void keep_stored_fbr_token(Json& settings, const Json& stored);

}  // namespace pos
