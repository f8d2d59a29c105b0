#pragma once
// The tenant's settings, one row per key in `tenant_settings`, each stamped with the time and the
// source ("owner" or "governance") of its last change.
#include <cstdint>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// Who set a value: this till's owner, or the tenant's governance policy in the cloud.
inline constexpr const char* kSettingSourceOwner = "owner";
inline constexpr const char* kSettingSourceGovernance = "governance";

// Stores `value` under `key` for the current tenant unless the stored value is newer or already
// the same; the store's error text on failure.
Status upsert_tenant_setting(const ApiState& state, const std::string& key, const std::string& value,
                             int64_t changed_at_ms, const std::string& source);

// {"key", "value"} of a tenant_settings row whose key and value are both texts; nothing otherwise.
std::optional<Json> tenant_setting_pair(const Json& row);

}  // namespace pos
