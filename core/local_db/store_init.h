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

}  // namespace pos
