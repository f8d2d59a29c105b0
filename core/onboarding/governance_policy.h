#pragma once
// The tenant's governance policy: settings the tenant's administrators fix in the cloud for every
// till, brought into the tenant settings with the source "governance". Each value keeps the time it
// was set in the cloud, so a newer local value stays and an older one is replaced.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"
#include "core/sync/governance_sources.h"

namespace pos {

// The keys the policy may set; a policy row for any other key is ignored.
extern const std::array<std::string_view, 19> kGovernedSettingKeys;

// Fetches the current tenant's policy (the device's "self" record when the till holds a device
// credential, else the governance database when its direct credentials are configured) and writes
// it; the number of rows written, or the error text of the fetch or the store. Does nothing while
// no cloud backend is configured or the tenant is still "local-tenant". Blocking.
Result<int64_t> load_tenant_policy_settings(const ApiState& state,
                                            const GovernanceSources& sources = {});

// Writes each row ({"key", "value", "updated_at"}) of a governed key with a text value and a
// positive time, stamped with that time; the number written, or the first store error (rows
// written before it stay).
Result<int64_t> apply_tenant_policy_rows(const ApiState& state, const std::vector<Json>& rows);

// The device reply's policy entries ({"key", "value", "updatedAt"}) as policy rows; a missing
// member becomes null.
std::vector<Json> device_policy_rows(const Json& entries);

// The first of GOVERNANCE_D1_DATABASE_ID, CLOUDFLARE_GOVERNANCE_D1_DATABASE_ID and
// D1_GOVERNANCE_DATABASE_ID that has a value.
Result<std::string> governance_database_id();

}  // namespace pos
