#include "core/app/active_scope.h"

#include <mutex>

namespace pos {
namespace fs = std::filesystem;
namespace {

// Each value has its own lock and no operation holds both: a lock is held only while a path is
// copied in or out, never across file-system work.
std::mutex active_mutex;
std::optional<fs::path> active_scope;
std::mutex resolved_mutex;
std::optional<fs::path> resolved_scope;

std::optional<fs::path> copy_locked(std::mutex& mutex, const std::optional<fs::path>& value) {
  std::lock_guard lock(mutex);
  return value;
}

void store_locked(std::mutex& mutex, std::optional<fs::path>& value, const fs::path& path) {
  std::lock_guard lock(mutex);
  value = path;
}

}  // namespace

std::optional<fs::path> active_scope_dir() { return copy_locked(active_mutex, active_scope); }

bool active_scope_differs_from(const fs::path& scope_dir) {
  std::lock_guard lock(active_mutex);
  return active_scope && active_scope->native() != scope_dir.native();
}

void activate_tenant_scope(const fs::path& scope_dir) {
  store_locked(active_mutex, active_scope, scope_dir);
  store_locked(resolved_mutex, resolved_scope, scope_dir);
}

std::optional<fs::path> resolved_scope_dir() { return copy_locked(resolved_mutex, resolved_scope); }

void remember_resolved_scope(const fs::path& scope_dir) {
  store_locked(resolved_mutex, resolved_scope, scope_dir);
}

void forget_tenant_scopes_for_tests() {
  {
    std::lock_guard lock(active_mutex);
    active_scope.reset();
  }
  std::lock_guard lock(resolved_mutex);
  resolved_scope.reset();
}

}  // namespace pos
