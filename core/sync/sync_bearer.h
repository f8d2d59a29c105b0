#pragma once
// The bearer a cloud sync call presents: the stored device credential, else the onboarding key.
#include <filesystem>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// The bearer text for the tenant's sync calls, or why there is none (for example a revoked device
// credential or no stored onboarding key).
Result<std::string> resolve_sync_bearer(const std::filesystem::path& scope_dir,
                                        const std::string& tenant_id);

// Whether this till is linked to the cloud: it holds a device credential (revoked or not), the
// tenant's onboarding key or a fetched sync credential. A tenant created on this till and never
// bound holds none of them; it works locally only.
bool holds_cloud_link(const ApiState& state);

}  // namespace pos
