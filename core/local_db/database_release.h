#pragma once
// The release record of a store scope: the version the store was last initialised under, a
// version change in progress, and the copies of the store taken before such changes. The store
// is copied aside before a version change and restored when the change did not finish or when
// the till goes back to the version the copy was taken under.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pos {

struct PendingDatabaseRelease {
  std::string from_version;
  std::string to_version;
  std::string backup_file;  // file name in updates/database-backups
  int64_t started_at = 0;   // Unix ms
};

struct DatabaseBackupRecord {
  std::string from_version;
  std::string to_version;
  std::string backup_file;
  int64_t created_at = 0;
  std::string reason;  // "pre-update" or "pre-rollback"
};

struct DatabaseReleaseState {
  std::optional<std::string> active_version;
  std::optional<std::string> last_healthy_version;
  std::optional<PendingDatabaseRelease> pending;
  std::vector<DatabaseBackupRecord> backups;
};

// How many copies of one reason a scope keeps; older ones (and their records) are removed.
inline constexpr size_t kBackupsKeptPerReason = 5;

std::filesystem::path release_file_path(const std::filesystem::path& scope_dir);
std::filesystem::path backups_dir(const std::filesystem::path& scope_dir);

// "pos-local.<from>.to.<to>.<reason>.<created_at>.sqlite", versions made safe for a file name.
std::string backup_file_name(const std::string& from_version, const std::string& to_version,
                             const std::string& reason, int64_t created_at);

// True for a name that stays inside the folder it is joined to: not empty, not "." or "..", and
// without a path separator or NUL character.
bool is_plain_file_name(std::string_view name);

Result<DatabaseReleaseState> parse_release_state(const std::string& text);
std::string serialize_release_state(const DatabaseReleaseState& state);
Result<DatabaseReleaseState> load_release_state(const std::filesystem::path& scope_dir);
Status save_release_state(const std::filesystem::path& scope_dir, const DatabaseReleaseState& state);

// The release step before the schema is prepared under `version`; true when the full schema must
// be applied (a version change was started). Only for an existing store file.
Result<bool> prepare_database_release(const std::filesystem::path& scope_dir,
                                      const std::filesystem::path& store_file,
                                      const std::string& version);
// Records the running version as active and healthy after a successful initialisation, once the
// store has passed checkpoint_and_verify_store.
Status mark_release_healthy(const std::filesystem::path& scope_dir,
                            const std::filesystem::path& store_file);
// The record step of mark_release_healthy alone, for a store checked by other means.
Status record_release_healthy(const std::filesystem::path& scope_dir);
// The integrity check of checkpoint_and_verify_store on a read connection of its own, unlocked
// with `cipher_key`, beside the shared one (no checkpoint). `stop` is polled while the check
// runs; when it answers true the check is interrupted and fails.
Status verify_store_on_own_connection(const std::filesystem::path& store_file,
                                      const std::string& cipher_key,
                                      const std::function<bool()>& stop);
// Replaces the store by the backup; the live store stays until the copy is complete, and the swap
// itself happens under the connection registry's lock (replace_store_file).
Status restore_store_from_backup(const std::filesystem::path& store_file,
                                 const std::filesystem::path& backup_file);
// Folds the write-ahead log into the store file and checks the store's integrity.
Status checkpoint_and_verify_store(const std::filesystem::path& store_file);

}  // namespace pos
