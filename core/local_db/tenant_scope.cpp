#include "core/local_db/tenant_scope.h"

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "core/app/active_scope.h"
#include "core/base/text_helpers.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/store_lifecycle.h"
#include "core/local_db/store_scope.h"
#include "platform/atomic_file.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

// The tenant named by the industry folder's file; empty when none is usable.
std::string read_active_tenant(const fs::path& industry_dir) {
  std::ifstream in(industry_dir / kActiveTenantFileName, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  if (!is_valid_utf8(content)) return {};
  std::string tenant(trim_unicode(content));
  // A file that names no single folder is treated as naming none, so it cannot steer the store
  // outside the industry folder.
  return is_valid_tenant_folder_name(tenant) ? tenant : std::string();
}

bool directory_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

fs::path resolve_tenant_scope_dir(const fs::path& app_data_dir, int64_t industry_code) {
  if (auto active = active_scope_dir()) return *active;
  if (auto resolved = resolved_scope_dir()) return *resolved;

  fs::path industry_dir = app_data_dir / industry_folder_name(industry_code);
  std::string tenant = read_active_tenant(industry_dir);
  fs::path result = industry_dir / (tenant.empty() ? std::string(kPendingScopeName) : tenant);
  if (!tenant.empty()) {
    fs::path pending = industry_dir / kPendingScopeName;
    if (!directory_exists(result) && directory_exists(pending)) {
      // A connection left open on the pending store would keep writing to the moved file under
      // the old name's cache entries.
      clear_cached_state(pending);
      std::error_code ignored;
      fs::rename(pending, result, ignored);
    }
  }
  remember_resolved_scope(result);
  return result;
}

bool is_valid_tenant_folder_name(std::string_view tenant_id) {
  if (tenant_id.empty() || tenant_id == "." || tenant_id == "..") return false;
  for (char c : tenant_id) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

Result<fs::path> tenant_scope_dir(const fs::path& app_data_dir, int64_t industry_code,
                                  const std::string& tenant_id) {
  if (!is_valid_tenant_folder_name(tenant_id)) {
    return fail(400, "invalid_tenant_id", "The tenant id cannot be used as a folder name.");
  }
  return app_data_dir / industry_folder_name(industry_code) / tenant_id;
}

Status write_active_tenant(const fs::path& scope_dir, const std::string& tenant_id) {
  fs::path parent = scope_dir.parent_path();
  if (!scope_dir.has_parent_path() || parent == scope_dir) {
    return fail("scoped data dir has no parent directory");
  }
  if (!is_valid_tenant_folder_name(tenant_id)) {
    return fail(400, "invalid_tenant_id", "The tenant id cannot be used as a folder name.");
  }
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(ec.message());
  ec = platform::write_file_atomically(parent / kActiveTenantFileName, tenant_id, kMarkerFileMode);
  if (ec) return fail(ec.message());
  return {};
}

void remove_onboarding_scope(const fs::path& app_data_dir) {
  fs::path onboarding = app_data_dir / industry_folder_name(0);
  std::error_code ec;
  if (!fs::exists(onboarding, ec)) return;
  // Every scope inside gives up its connection and cached documents first: a store deleted while
  // still open would go on taking writes that nobody can ever read.
  for (fs::directory_iterator it(onboarding, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) clear_cached_state(it->path());
  }
  std::error_code ignored;
  fs::remove_all(onboarding, ignored);
}

fs::path api_log_base_dir(const fs::path& dir) {
  if (auto active = active_scope_dir()) return *active;
  if (dir.filename() == kPendingScopeName && dir.parent_path().filename() == industry_folder_name(0)) {
    return dir.parent_path().parent_path();
  }
  return dir;
}

}  // namespace pos
