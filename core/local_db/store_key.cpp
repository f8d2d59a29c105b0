#include "core/local_db/store_key.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/lossy_text.h"
#include "core/base/text_helpers.h"
#include "core/embedded_env/embedded_env.h"
#include "core/local_db/derived_store_key.h"
#include "platform/credential_store.h"
#include "platform/random.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 7> kIndustryFolders = {
    "salon", "hotel", "retail", "pharmacy", "hospital", "invoicing", "restaurant"};

constexpr const char* kCipherOpenFailure =
    "Local database could not be opened with SQLCipher. If this is a development plaintext "
    "pos-local.sqlite, reset local data and restart. Details: ";
constexpr const char* kRekeyFailure =
    "Local database opened with a legacy SQLCipher key but could not be rekeyed. Details: ";

bool is_industry_folder(const fs::path& dir, bool include_onboarding) {
  if (!dir.has_filename()) return false;
  std::string name = dir.filename().native();
  for (auto folder : kIndustryFolders) {
    if (name == folder) return true;
  }
  return include_onboarding && name == "_onboarding";
}

bool has_parent(const fs::path& path) { return path.has_parent_path() && path.parent_path() != path; }

std::string sqlite_message(sqlite3* db) {
  return db != nullptr ? lossy_utf8(sqlite3_errmsg(db)) : std::string("out of memory");
}

std::string quoted_key_pragma(const char* pragma, const std::string& key) {
  std::string sql = std::string("PRAGMA ") + pragma + " = '";
  for (char c : key) {
    if (c == '\'') sql.push_back('\'');
    sql.push_back(c);
  }
  sql += "';";
  return sql;
}

// The failure of one unlock step, with the SQLite result code that decides what comes next.
struct UnlockFailure {
  int code = SQLITE_ERROR;
  std::string message;
};

bool is_lock_conflict(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

Status run(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message != nullptr ? lossy_utf8(message) : sqlite_message(db);
  sqlite3_free(message);
  return fail(std::move(text));
}

// Reads one row of the master table: fails for a wrong key and for a plain (unencrypted) file
// (SQLITE_NOTADB), and with SQLITE_BUSY when another process holds the file locked.
std::optional<UnlockFailure> probe(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc == SQLITE_ROW) return std::nullopt;
  return UnlockFailure{sqlite3_extended_errcode(db), sqlite_message(db)};
}

std::optional<UnlockFailure> run_step(sqlite3* db, const std::string& sql) {
  Status ran = run(db, sql);
  if (ran.ok()) return std::nullopt;
  return UnlockFailure{sqlite3_extended_errcode(db), ran.error().message};
}

// Opens and unlocks with `key` as the store takes it (a passphrase or a raw key); on failure the
// code tells a key that does not fit (SQLITE_NOTADB) from a lock held elsewhere.
Result<DbHandle> unlock_with(const fs::path& store_file, const std::string& key, int& failure_code,
                             MissingStoreFile missing) {
  failure_code = SQLITE_OK;
  sqlite3* raw = nullptr;
  // No library mutex: the registry lock serialises every use of the connection.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (missing == MissingStoreFile::create) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(store_file.c_str(), &raw, flags, nullptr);
  DbHandle db(raw);
  if (rc != SQLITE_OK) {
    failure_code = rc;
    return fail(sqlite_message(raw));
  }
  // Before the first read: a lock another process holds is waited for, not taken for a wrong key.
  sqlite3_busy_timeout(db.get(), store_busy_timeout_ms());
  std::optional<UnlockFailure> failed = run_step(db.get(), "PRAGMA cipher = 'sqlcipher'; PRAGMA legacy = 4;");
  if (!failed) failed = run_step(db.get(), quoted_key_pragma("key", key));
  if (!failed) failed = probe(db.get());
  if (!failed) return db;
  failure_code = failed->code;
  if (is_lock_conflict(failed->code)) return fail(std::move(failed->message));
  return fail(kCipherOpenFailure + failed->message);
}

// Unlocks with the key derived from `passphrase` when it is known or can be derived from the file's
// salt; a raw key that does not fit (the file replaced meanwhile) is retried as the passphrase.
Result<DbHandle> unlock_store(const fs::path& store_file, const std::string& passphrase,
                              int& failure_code, MissingStoreFile missing) {
  std::optional<std::string> raw;
  if (!passphrase.starts_with("raw:")) raw = raw_store_key(store_file, passphrase);
  if (raw) {
    Result<DbHandle> opened = unlock_with(store_file, *raw, failure_code, missing);
    if (opened.ok() || (failure_code & 0xff) != SQLITE_NOTADB) return opened;
  }
  return unlock_with(store_file, passphrase, failure_code, missing);
}

bool is_store_key(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

int store_busy_timeout_ms() {
  constexpr int kDefaultBusyTimeoutMs = 5000;
  // Nine digits at most, so the value fits the int SQLite takes.
  std::optional<uint64_t> value = lookup_positive_env_number("POS_STORE_BUSY_TIMEOUT_MS", 9);
  return value ? static_cast<int>(*value) : kDefaultBusyTimeoutMs;
}

int store_cache_mib() {
  constexpr int kDefaultCacheMib = 32;
  std::optional<uint64_t> value = lookup_positive_env_number("POS_STORE_CACHE_MIB", 5);
  return value ? static_cast<int>(*value) : kDefaultCacheMib;
}

fs::path key_scope_dir(const fs::path& store_file) {
  if (!has_parent(store_file)) return store_file;
  fs::path parent = store_file.parent_path();
  if (!has_parent(parent)) return parent;
  fs::path grandparent = parent.parent_path();
  if (is_industry_folder(grandparent, true)) {
    return has_parent(grandparent) ? grandparent.parent_path() : grandparent;
  }
  return parent;
}

std::string store_key_target_name(const fs::path& dir) {
  std::error_code ec;
  fs::path canonical = fs::canonical(dir, ec);
  std::string text = lossy_path_text(ec ? dir : canonical);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(kStoreKeyTargetPrefix) + ":" + encode_hex_lower(digest, length);
}

Result<std::string> load_or_create_store_key(const std::string& target_name) {
  platform::CredentialRead read = platform::read_credential(target_name);
  if (read.state == platform::CredentialRead::State::not_found) {
    std::string key = platform::random_hex(32);
    int error = platform::create_credential(target_name, std::vector<uint8_t>(key.begin(), key.end()));
    if (error == 0) return key;
    if (error != EEXIST) {
      return fail("Failed to store local database key in Windows Credential Manager (error " +
                  std::to_string(error) + ")");
    }
    // Another process stored a key between the read and now: that one is the key.
    read = platform::read_credential(target_name);
  }
  if (read.state == platform::CredentialRead::State::found) {
    std::string text(read.blob.begin(), read.blob.end());
    if (!is_valid_utf8(text)) {
      return fail("Windows Credential Manager returned an invalid local database key");
    }
    if (!is_store_key(text)) {
      return fail("Windows Credential Manager returned a malformed local database key");
    }
    return text;
  }
  if (!read.problem.empty()) return fail(read.problem);
  int code = read.state == platform::CredentialRead::State::not_found ? ENOENT : read.error_code;
  return fail("Failed to read local database key from Windows Credential Manager (error " +
              std::to_string(code) + ")");
}

Result<DbHandle> apply_cipher_key(const fs::path& store_file, const std::string& key,
                                  MissingStoreFile missing) {
  int failure_code = SQLITE_OK;
  return unlock_store(store_file, key, failure_code, missing);
}

Result<DbHandle> open_keyed_connection(const fs::path& store_file, MissingStoreFile missing) {
  std::string primary = store_key_target_name(key_scope_dir(store_file));
  Result<std::string> key = load_or_create_store_key(primary);
  if (!key.ok()) return std::move(key).error();
  int failure_code = SQLITE_OK;
  Result<DbHandle> opened = unlock_store(store_file, *key, failure_code, missing);
  if (opened.ok()) return opened;
  // Only a key that does not fit the file sends the open to the older key locations; a lock held
  // elsewhere, or any other failure, is answered as it is (and creates no credentials).
  if ((failure_code & 0xff) != SQLITE_NOTADB) return opened;
  std::error_code ec;
  if (!fs::exists(store_file, ec)) return opened;

  // Key locations of earlier versions: the industry folder, then the onboarding folder beside it.
  std::vector<std::string> candidates;
  auto add_candidate = [&](const fs::path& dir) {
    std::string name = store_key_target_name(dir);
    if (name == primary) return;
    for (const auto& seen : candidates) {
      if (seen == name) return;
    }
    candidates.push_back(std::move(name));
  };
  if (!has_parent(store_file)) {
    add_candidate(store_file);
  } else {
    fs::path parent = store_file.parent_path();
    if (!has_parent(parent)) {
      add_candidate(parent);
    } else {
      fs::path grandparent = parent.parent_path();
      add_candidate(grandparent);
      if (is_industry_folder(grandparent, false) && has_parent(grandparent) &&
          fs::exists(grandparent.parent_path(), ec)) {
        add_candidate(grandparent.parent_path() / "_onboarding");
      }
    }
  }

  for (const auto& candidate : candidates) {
    Result<std::string> legacy_key = load_or_create_store_key(candidate);
    if (!legacy_key.ok()) continue;
    int legacy_code = SQLITE_OK;
    Result<DbHandle> legacy = unlock_store(store_file, *legacy_key, legacy_code, missing);
    if (!legacy.ok()) {
      if (is_lock_conflict(legacy_code)) return legacy;
      continue;
    }
    DbHandle db = std::move(legacy).value();
    // Re-keying is not possible in WAL mode, hence the checkpoint and journal switch first.
    Status rekeyed = run(db.get(), "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE;");
    if (rekeyed.ok()) rekeyed = run(db.get(), quoted_key_pragma("rekey", *key));
    if (rekeyed.ok()) {
      if (std::optional<UnlockFailure> probed = probe(db.get())) rekeyed = fail(probed->message);
    }
    if (!rekeyed.ok()) return fail(kRekeyFailure + rekeyed.error().message);
    return db;
  }
  return opened;
}

}  // namespace pos
