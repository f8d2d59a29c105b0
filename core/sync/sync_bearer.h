#pragma once
// The bearer a cloud sync call presents: the stored device credential, else the onboarding key.
#include <filesystem>
#include <string>

#include "core/base/result.h"

namespace pos {

// The bearer text for the tenant's sync calls, or why there is none (for example a revoked device
// credential or no stored onboarding key).
Result<std::string> resolve_sync_bearer(const std::filesystem::path& scope_dir,
                                        const std::string& tenant_id);

}  // namespace pos
