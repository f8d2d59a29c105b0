#pragma once
// The first rows of a newly onboarded tenant's store: the tenant, its store and location, the
// till's register (which is also its terminal), the owner, the owner's refresh token and the
// onboarding state. In the onboarding scope the tenant's industry schema is laid down too.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/base/result.h"

namespace pos {

struct TenantBootstrap {
  std::string tenant_id;
  std::string tenant_name;
  std::string store_id;
  std::string store_name;
  std::string location_id;
  std::string register_id;  // also the terminal's id
  std::string register_name;
  std::string user_id;
  std::string user_email;
  std::string user_display_name;
  std::string password_hash;  // already hashed by the caller
  std::string refresh_token;
  std::string onboarding_state;
  int64_t industry_code = 0;
  int64_t revenue_authority = 0;
};

// Writes (or refreshes) the rows in one transaction and folds the write-ahead log into the store
// file. Existing rows are updated in place, so nothing that references them is lost. Returns the
// store file path.
Result<std::filesystem::path> bootstrap_tenant_database(const std::filesystem::path& scope_dir,
                                                        const TenantBootstrap& bootstrap);

}  // namespace pos
