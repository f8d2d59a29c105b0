#include "core/local_db/store_init.h"

#include <set>
#include <system_error>

#include "core/local_db/poison_mutex.h"
#include "core/local_db/store_scope.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

PoisonMutex initialized_mutex;
std::set<std::string> initialized_stores;

}  // namespace

Result<fs::path> initialize_local_store(const fs::path& scope_dir) {
  // placeholder: store initialisation (schema bundle, migrations, release bookkeeping)
  std::error_code ec;
  fs::create_directories(scope_dir, ec);
  if (ec) return fail(ec.message());
  return store_file_path(scope_dir);
}

Status mark_store_initialized(const std::string& store_key) {
  auto guard = initialized_mutex.lock();
  if (guard.poisoned()) return fail(kPoisonedLockText);
  initialized_stores.insert(store_key);
  return {};
}

void forget_store_initialized(const std::string& store_key) {
  auto guard = initialized_mutex.lock();
  if (guard.poisoned()) return;
  initialized_stores.erase(store_key);
}

}  // namespace pos
