#pragma once
// The key of an encrypted store: where it is kept, how it is made, and how a fresh connection is
// unlocked (and a store under an older key location re-keyed).
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/base/result.h"

namespace pos {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, SqliteCloser>;

inline constexpr const char* kStoreKeyUserName = "local-sqlcipher-key";
inline constexpr const char* kStoreKeyTargetPrefix = "Quorvel FBR POS local SQLCipher";

// How long a store call waits for a lock another process holds on the store file, in
// milliseconds: POS_STORE_BUSY_TIMEOUT_MS when it holds a positive whole number, else 5000.
int store_busy_timeout_ms();
// The page cache of the shared store connection, in MiB: POS_STORE_CACHE_MIB when it holds a
// positive whole number (five digits at most), else 32.
int store_cache_mib();

// The directory whose credential holds the key of `store_file` (the application data directory
// for every store of the standard layout).
std::filesystem::path key_scope_dir(const std::filesystem::path& store_file);

// "Quorvel FBR POS local SQLCipher:" + SHA-256 (lowercase hex) of the directory's canonical path.
std::string store_key_target_name(const std::filesystem::path& dir);

// The 64-hex-digit key stored under `target_name`, created and stored when there is none. Of two
// processes creating it at once, both end with the one key that was stored first.
Result<std::string> load_or_create_store_key(const std::string& target_name);

// Whether an open may create a store file that is not there. Only the preparation of a new store
// creates one: every other open of a store that was removed meanwhile must fail, not leave an
// empty file in its place.
enum class MissingStoreFile { create, refuse };

// Opens (creating when missing, unless refused) and unlocks the store with `key`, probing that it
// reads. A store another process holds locked past the busy timeout fails with the store's own
// "database is locked", not as a wrong key.
Result<DbHandle> apply_cipher_key(const std::filesystem::path& store_file, const std::string& key,
                                  MissingStoreFile missing = MissingStoreFile::create);

// The whole open: key scope, key, unlock, and the one-time re-key of a store still under a key of
// an earlier key location (tried only when the key does not fit the file). The connection has the
// cipher, key and busy timeout applied, nothing else.
Result<DbHandle> open_keyed_connection(const std::filesystem::path& store_file,
                                       MissingStoreFile missing = MissingStoreFile::create);

}  // namespace pos
