#pragma once
// A store's whole life in this process, over its preparation (store_init) and its connection
// (connection_registry): opening an existing store, forgetting everything kept about it, and
// deleting its files.
#include <filesystem>

#include "core/base/result.h"

namespace pos {

// False (creating nothing) when the scope has no store file; otherwise initialises the store and
// checks that it answers "SELECT 1".
Result<bool> open_local_store(const std::filesystem::path& scope_dir);

// Forgets the cached documents, the initialised mark and the open connection of the store.
void clear_cached_state(const std::filesystem::path& scope_dir);
// Forgets everything kept about the store and deletes its file and companions while no store call
// can use them; the credential stays. Until the till's user sets the store up again (see
// UserStoreWork), no store call lays a new store down in the scope: background work meets
// store_removed_error() instead.
Status delete_local_store_files(const std::filesystem::path& scope_dir);

}  // namespace pos
