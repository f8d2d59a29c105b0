#pragma once
// Store initialisation: the first store call of a process for a scope prepares the store.
#include <filesystem>
#include <memory>
#include <string>

#include "core/base/result.h"
#include "core/local_db/store_scope.h"

namespace pos {

// Prepares the store of `scope_dir` once per process and returns <scope_dir>/pos-local.sqlite.
Result<std::filesystem::path> initialize_local_store(const std::filesystem::path& scope_dir);
// As initialize_local_store, with the store's key beside its file.
Result<std::shared_ptr<const StoreLocation>> initialized_store(const std::filesystem::path& scope_dir);

// Waits until the integrity checks started beside the requests (for stores initialised under an
// unchanged version) have finished.
void wait_for_store_checks();

// Adds / removes a store key in the process-wide set of initialised stores.
Status mark_store_initialized(const std::string& store_key);
void forget_store_initialized(const std::string& store_key);

// As forget_store_initialized, for a store whose files are being removed (called before and after
// the removal): a preparation that overlapped the removal marks nothing.
void forget_removed_store(const std::string& store_key);

// While alive, the calling thread works for the till's user (a local API request, a shell
// command). A store whose files were removed is laid down again only from such work, as a fresh
// till's first use lays one down; background work (sync, fiscal filing, the LAN, checks) never
// brings it back.
class UserStoreWork {
 public:
  UserStoreWork();
  ~UserStoreWork();
  UserStoreWork(const UserStoreWork&) = delete;
  UserStoreWork& operator=(const UserStoreWork&) = delete;

 private:
  bool previous_;
};

}  // namespace pos
