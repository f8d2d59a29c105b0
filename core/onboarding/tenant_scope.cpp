#include "core/onboarding/tenant_scope.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "core/api_runtime/text_helpers.h"
#include "core/local_db/store_scope.h"

namespace pos {
namespace {

std::mutex scope_mutex;
std::optional<std::filesystem::path> active_scope;
// The first resolution is kept so that every later caller works in the same scope.
std::optional<std::filesystem::path> resolved_scope;

std::string read_tenant_id(const std::filesystem::path& industry_dir) {
  std::ifstream in(industry_dir / "active-tenant.txt", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  if (!is_valid_utf8(content)) return {};
  return std::string(trim_unicode(content));
}

}  // namespace

std::optional<std::filesystem::path> active_scope_dir() {
  std::lock_guard lock(scope_mutex);
  return active_scope;
}

void set_active_scope_dir(std::filesystem::path scope_dir) {
  std::lock_guard lock(scope_mutex);
  resolved_scope = scope_dir;
  active_scope = std::move(scope_dir);
}

// placeholder: the onboarding subsystem's tenant activation fills this in (it also moves a
// _pending scope to the tenant's name when the tenant becomes known).
std::filesystem::path resolve_tenant_scope_dir(const std::filesystem::path& app_data_dir,
                                               int64_t industry_code) {
  std::lock_guard lock(scope_mutex);
  if (active_scope) return *active_scope;
  if (resolved_scope) return *resolved_scope;
  std::filesystem::path industry_dir = app_data_dir / industry_folder_name(industry_code);
  std::string tenant = read_tenant_id(industry_dir);
  resolved_scope = industry_dir / (tenant.empty() ? std::string("_pending") : tenant);
  return *resolved_scope;
}

std::filesystem::path api_log_base_dir(const ApiState& state) {
  if (auto active = active_scope_dir()) return *active;
  const std::filesystem::path& dir = state.data_dir;
  if (dir.filename() == "_pending" && dir.parent_path().filename() == "_onboarding") {
    return dir.parent_path().parent_path();
  }
  return dir;
}

}  // namespace pos
