/*
 * Protects the store across a change of application version by means of a JSON record and file
 * copies under the scope's `updates` folder. prepare_database_release verifies and copies the
 * store, then records the change as pending; record_release_healthy clears that mark. A mark still
 * there at the next prepare means the change never finished, so the store is first put back from
 * its copy. Going back to a version that has a copy from before the move away from it restores
 * that copy. The record on disk is what links one run to the next, so copies are flushed before it
 * names them, and it is saved before old copies are deleted.
 */
#include "core/local_db/database_release.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <vector>

#include "core/base/json.h"
#include "core/base/lossy_text.h"
#include "core/base/time_ids.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_key.h"
#include "core/local_db/store_scope.h"
#include "platform/atomic_file.h"
#include "platform/random.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

constexpr const char* kReleaseFileName = "database-release.json";
constexpr const char* kReleaseTempFileName = "database-release.json.tmp";

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A path that cannot be examined counts as absent; nothing is thrown.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// A reading failure at a byte offset, reported as "<fault> at line L column C".
struct ReadFault {
  std::string message;
};

std::string position_text(const std::string& text, size_t byte_offset) {
  size_t line = 1, column = 0;
  for (size_t i = 0; i < byte_offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Names a value by type, with its content for scalars, for the "invalid type" messages: the number
// 3 gives "integer `3`", while an array gives just "sequence".
std::string kind_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    default: return "map";
  }
}

// Returns the same reference it was given, so the result is valid only while the parsed document
// lives.
const Json& require_object(const Json& value, const char* struct_name) {
  if (!value.is_object()) {
    throw ReadFault{"invalid type: " + kind_text(value) + ", expected struct " + struct_name};
  }
  return value;
}

const Json& require_field(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) throw ReadFault{std::string("missing field `") + key + "`"};
  return *found;
}

std::string read_string(const Json& value) {
  if (!value.is_string()) throw ReadFault{"invalid type: " + kind_text(value) + ", expected a string"};
  return value.get<std::string>();
}

// An absent member and an explicit null both read as nothing, which matches
// serialize_release_state writing null for an unset version. A value of another type still throws.
std::optional<std::string> read_optional_string(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return read_string(*found);
}

// Signed and unsigned integers are separate types in the parser, so the unsigned ones need a range
// check: 9223372036854775807 is accepted and 9223372036854775808 throws. A number written with a
// fraction, such as 1.0, is a float and is refused too.
int64_t read_i64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    auto number = value.get<uint64_t>();
    if (number <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(number);
    throw ReadFault{"invalid value: integer `" + value.dump() + "`, expected i64"};
  }
  throw ReadFault{"invalid type: " + kind_text(value) + ", expected i64"};
}

// Fields are read in a fixed order and the first bad one throws, so a fault names one field even
// when several are wrong. Members not asked for are ignored.
PendingDatabaseRelease read_pending(const Json& value) {
  const Json& object = require_object(value, "PendingDatabaseRelease");
  PendingDatabaseRelease pending;
  pending.from_version = read_string(require_field(object, "fromVersion"));
  pending.to_version = read_string(require_field(object, "toVersion"));
  pending.backup_file = read_string(require_field(object, "backupFile"));
  pending.started_at = read_i64(require_field(object, "startedAt"));
  return pending;
}

DatabaseBackupRecord read_backup(const Json& value) {
  const Json& object = require_object(value, "DatabaseBackupRecord");
  DatabaseBackupRecord record;
  record.from_version = read_string(require_field(object, "fromVersion"));
  record.to_version = read_string(require_field(object, "toVersion"));
  record.backup_file = read_string(require_field(object, "backupFile"));
  record.created_at = read_i64(require_field(object, "createdAt"));
  record.reason = read_string(require_field(object, "reason"));
  return record;
}

// A copy that is on disk (data flushed) before it is used; the target is replaced.
Status copy_file_flushed(const fs::path& source, const fs::path& target) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(errno_text(errno));
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    // The error number is saved first because close may overwrite errno.
    int error = errno;
    ::close(in);
    return fail(errno_text(error));
  }
  int error = 0;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal has transferred nothing and is simply tried again.
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    // A write may take fewer bytes than offered: if 40000 of 65536 bytes are taken, the next round
    // offers the remaining 25536 from that position.
    for (ssize_t written = 0; written < n;) {
      ssize_t w = ::write(out, buffer + written, static_cast<size_t>(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      written += w;
    }
    // The break in the write loop leaves that loop alone; this one ends the copy.
    if (error != 0) break;
  }
  // Written data may still sit in the system's cache, so only a successful fsync lets the copy
  // count as being on disk.
  if (error == 0 && ::fsync(out) != 0) error = errno;
  ::close(in);
  // Closing can also report a write failure, but an earlier error is the one worth returning and
  // is not overwritten.
  if (::close(out) != 0 && error == 0) error = errno;
  if (error != 0) return fail(errno_text(error));
  return {};
}

// Makes a version usable inside a file name by turning each byte outside letters, digits, '-' and
// '.' into '_': "1.2+rc/3" becomes "1.2_rc_3". Different versions can give the same text, so
// versions are compared by the record's fields and not by file names.
std::string safe_version(const std::string& version) {
  std::string out;
  for (char c : version) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.';
    out.push_back(keep ? c : '_');
  }
  return out;
}

// The records of `reason` beyond the newest kept ones; `keep_file` (a copy about to be used)
// always stays.
std::vector<std::string> prune_backups(DatabaseReleaseState& state, const std::string& reason,
                                       const std::string& keep_file) {
  // Records are appended as they are made, so walking from the front meets the oldest first. With
  // a limit of 2 and copies A, B, C of one reason, A is dropped and the count falls to 2, which
  // keeps B and C. If A is protected the count stays at 3 and B goes instead.
  size_t of_reason = static_cast<size_t>(std::count_if(
      state.backups.begin(), state.backups.end(), [&](const auto& r) { return r.reason == reason; }));
  std::vector<std::string> removed;
  std::vector<DatabaseBackupRecord> kept;
  for (auto& record : state.backups) {
    // The copy of the pending change is kept whatever its age, since the next start may have to
    // restore from it.
    bool drop = record.reason == reason && of_reason > kBackupsKeptPerReason &&
                record.backup_file != keep_file &&
                !(state.pending && state.pending->backup_file == record.backup_file);
    if (drop) {
      --of_reason;
      // The file itself is left alone here; the caller deletes it once the shortened record is
      // saved.
      removed.push_back(record.backup_file);
    } else {
      kept.push_back(std::move(record));
    }
  }
  state.backups = std::move(kept);
  return removed;
}

// A backup named in the record: only a plain file name inside the backups folder, so that a record
// can never name (and restore from, or delete) a file anywhere else.
Result<fs::path> backup_path(const fs::path& scope_dir, const std::string& name) {
  if (!is_plain_file_name(name)) {
    return fail("The database release record names the backup file \"" + name +
                "\", which is not a plain file name; the restore is refused");
  }
  return backups_dir(scope_dir) / name;
}

}  // namespace

fs::path release_file_path(const fs::path& scope_dir) { return scope_dir / "updates" / kReleaseFileName; }

fs::path backups_dir(const fs::path& scope_dir) { return scope_dir / "updates" / "database-backups"; }

// Versions "1.0" and "1.1" with reason "pre-update" and time 1700000000000 give
// "pos-local.1.0.to.1.1.pre-update.1700000000000.sqlite". The reason goes in unchanged, so it must
// already be fit for a file name.
std::string backup_file_name(const std::string& from_version, const std::string& to_version,
                             const std::string& reason, int64_t created_at) {
  return "pos-local." + safe_version(from_version) + ".to." + safe_version(to_version) + "." +
         reason + "." + std::to_string(created_at) + ".sqlite";
}

// Works in three stages: syntax, repeated keys, then the shape of the record. The first fault met
// is returned as the failure text, so a half-read state is never handed out.
Result<DatabaseReleaseState> parse_release_state(const std::string& text) {
  // Duplicate keys are refused: the parser would otherwise keep one of them silently.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
    // Each open object has its own set of keys on this stack, so the same key may appear at
    // different depths: {"a":1,"b":{"a":2}} passes, while {"a":1,"a":2} is refused for "a".
    if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
    if (event == Json::parse_event_t::object_end && !open_objects.empty()) open_objects.pop_back();
    if (event == Json::parse_event_t::key && !open_objects.empty() && duplicate.empty()) {
      std::string key = parsed.get<std::string>();
      if (!open_objects.back().insert(key).second) duplicate = key;
    }
    // Returning true keeps the value; the callback only observes, and the repeated key is reported
    // after the parse.
    return true;
  };
  Json root;
  try {
    root = Json::parse(text, callback);
  } catch (const Json::parse_error& error) {
    std::string message = error.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <fault>"
    auto colon = message.find(": ");
    std::string fault = colon == std::string::npos ? message : message.substr(colon + 2);
    // The parser counts bytes from 1, while position_text wants the number of bytes before the
    // fault.
    return fail(fault + position_text(text, error.byte > 0 ? error.byte - 1 : 0));
  }
  if (!duplicate.empty()) {
    // The callback gets no byte offset, so the end of the text is given as the position. Faults in
    // the record's shape below do the same.
    return fail("duplicate field `" + duplicate + "`" + position_text(text, text.size()));
  }
  try {
    const Json& object = require_object(root, "DatabaseReleaseState");
    DatabaseReleaseState state;
    state.active_version = read_optional_string(object, "activeVersion");
    state.last_healthy_version = read_optional_string(object, "lastHealthyVersion");
    if (auto pending = object.find("pending"); pending != object.end() && !pending->is_null()) {
      state.pending = read_pending(*pending);
    }
    // The list is required even when it holds nothing, unlike the versions and the pending change,
    // which may be absent.
    const Json& backups = require_field(object, "backups");
    if (!backups.is_array()) {
      throw ReadFault{"invalid type: " + kind_text(backups) + ", expected a sequence"};
    }
    for (const auto& record : backups) state.backups.push_back(read_backup(record));
    return state;
  } catch (const ReadFault& fault) {
    return fail(fault.message + position_text(text, text.size()));
  }
}

// Writes the member names that parse_release_state reads. Unset versions and an absent pending
// change become null, and `backups` is written even when empty because the reader demands it.
std::string serialize_release_state(const DatabaseReleaseState& state) {
  auto optional_text = [](const std::optional<std::string>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
  };
  OrderedJson object = OrderedJson::object();
  object["activeVersion"] = optional_text(state.active_version);
  object["lastHealthyVersion"] = optional_text(state.last_healthy_version);
  if (state.pending) {
    OrderedJson pending = OrderedJson::object();
    pending["fromVersion"] = state.pending->from_version;
    pending["toVersion"] = state.pending->to_version;
    pending["backupFile"] = state.pending->backup_file;
    pending["startedAt"] = state.pending->started_at;
    object["pending"] = std::move(pending);
  } else {
    object["pending"] = nullptr;
  }
  OrderedJson backups = OrderedJson::array();
  for (const auto& record : state.backups) {
    OrderedJson entry = OrderedJson::object();
    entry["fromVersion"] = record.from_version;
    entry["toVersion"] = record.to_version;
    entry["backupFile"] = record.backup_file;
    entry["createdAt"] = record.created_at;
    entry["reason"] = record.reason;
    backups.push_back(std::move(entry));
  }
  object["backups"] = std::move(backups);
  // Bytes that are not valid UTF-8 are replaced in the output; the default handling would throw.
  return object.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<DatabaseReleaseState> load_release_state(const fs::path& scope_dir) {
  fs::path path = release_file_path(scope_dir);
  fs::path temp = path.parent_path() / kReleaseTempFileName;
  if (!file_exists(path)) {
    // Neither file exists before the first save, so this gives an empty state and not a failure.
    if (!file_exists(temp)) return DatabaseReleaseState{};
    // A write interrupted after the old file was removed: the temporary file is the record.
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) return fail(ec.message());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errno_text(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(errno_text(errno));
  return parse_release_state(text);
}

// The `updates` folder is created on demand, so the first save needs no preparation.
Status save_release_state(const fs::path& scope_dir, const DatabaseReleaseState& state) {
  fs::path path = release_file_path(scope_dir);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec.message());
  ec = platform::write_file_atomically(path, serialize_release_state(state), kMarkerFileMode);
  if (ec) return fail(ec.message());
  return {};
}

namespace {

// The integrity check on a connection already held.
Status check_integrity(sqlite3* db, const fs::path& store_file) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &stmt, nullptr);
  std::string text;
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  // The check answers with one row "ok" or with rows describing problems; the first row is enough
  // to tell them apart and supplies the message.
  if (rc == SQLITE_ROW) {
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    // The text is copied out before the statement is finalized, because the column pointer does
    // not outlive it.
    text = lossy_utf8(value != nullptr ? value : "");
  }
  sqlite3_finalize(stmt);
  // Reached without a row when preparing or stepping failed, which includes a check interrupted
  // through stop_requested.
  if (rc != SQLITE_ROW) return fail(sqlite_error_text(db));
  // Setting bit 0x20 lowercases an ASCII letter ('O' 0x4F becomes 'o' 0x6F), so "ok" matches in
  // either case.
  if (text.size() == 2 && ((text[0] | 0x20) == 'o') && ((text[1] | 0x20) == 'k')) return {};
  return fail("database integrity check failed for " + lossy_path_text(store_file) + ": " + text);
}

// The checkpoint and integrity check on a connection already held.
Status verify_store(sqlite3* db, const fs::path& store_file) {
  // The checkpoint comes first because prepare_database_release copies the main file alone: pages
  // still in the -wal file would be absent from that copy.
  Status checkpointed = run_batch(db, "PRAGMA wal_checkpoint(TRUNCATE);");
  if (!checkpointed.ok()) return checkpointed;
  return check_integrity(db, store_file);
}

// SQLite's progress callback: a nonzero return interrupts the running statement. An empty function
// means nobody can ask for a stop, so the check runs to its end.
int stop_requested(void* stop) {
  const auto& asked = *static_cast<const std::function<bool()>*>(stop);
  return asked && asked() ? 1 : 0;
}

}  // namespace

// Holds the registry lock for the whole check, so other connection uses wait meanwhile, and leaves
// the shared connection open afterwards.
Status checkpoint_and_verify_store(const fs::path& store_file) {
  return with_store_file(store_file, [&](sqlite3* db) { return verify_store(db, store_file); });
}

// Refuses both kinds of slash, the two directory names and an embedded zero byte, which would cut
// the name short in system calls. Dots elsewhere are fine, as in "a..b".
bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

// The backup is copied and not moved, so it stays available should the same restore be needed
// again. The staged copy lies beside the store, as replace_store_file expects, under a random name
// that keeps it apart from leftovers of an earlier attempt.
Status restore_store_from_backup(const fs::path& store_file, const fs::path& backup_file) {
  // The live store is replaced only by a whole, flushed copy: a failed copy leaves it untouched.
  fs::path staged = fs::path(store_file.native() + ".restore-" + platform::random_hex(4) + ".tmp");
  Status copied = copy_file_flushed(backup_file, staged);
  std::error_code ec;
  if (!copied.ok()) {
    fs::remove(staged, ec);
    return copied;
  }
  // Closing, replacing and reopening happen under the registry lock in one step, so no request
  // can hold a connection to the replaced file and write where nobody will read.
  Status replaced = replace_store_file(store_file, staged, [&](sqlite3* db) { return verify_store(db, store_file); });
  // Clears the staged copy if the replacement failed before the rename; after a rename there is
  // nothing left under this name, and the outcome of the removal is ignored.
  fs::remove(staged, ec);
  return replaced;
}

// Returns true when a change to `version` is under way and its pending mark is on disk, false when
// the store already belongs to that version. It has to run before the new version alters the
// store, since the copy must show the state from before the change.
Result<bool> prepare_database_release(const fs::path& scope_dir, const fs::path& store_file,
                                      const std::string& version) {
  Result<DatabaseReleaseState> loaded = load_release_state(scope_dir);
  if (!loaded.ok()) return std::move(loaded).error();
  DatabaseReleaseState state = std::move(loaded).value();

  if (state.pending) {
    Result<fs::path> pending_path = backup_path(scope_dir, state.pending->backup_file);
    // A record naming anything but a plain file name stops the preparation here, before the store
    // is touched.
    if (!pending_path.ok()) return std::move(pending_path).error();
    fs::path pending_copy = *pending_path;
    bool copy_exists = file_exists(pending_copy);
    if (copy_exists) {
      Status restored = restore_store_from_backup(store_file, pending_copy);
      if (!restored.ok()) return std::move(restored).error();
    }
    // The unfinished change is being made again: the copy just restored is the store as it was
    // before that change, so it stays the change's backup instead of a new copy of the same data.
    std::string from = state.active_version.value_or("unversioned");
    // With 1.0 active and 1.0 to 1.1 pending, starting 1.1 again keeps the mark and its copy and
    // returns true. Starting 1.0 instead clears the mark, and the version test below then returns
    // false. An interrupted rollback has a "pre-rollback" copy, so it does not match and the
    // rollback is worked out afresh below.
    bool same_update = copy_exists && state.pending->to_version == version &&
                       state.pending->from_version == from &&
                       std::any_of(state.backups.begin(), state.backups.end(), [&](const auto& r) {
                         return r.backup_file == state.pending->backup_file && r.reason == "pre-update";
                       });
    if (same_update) return true;
    state.pending.reset();
    // Saved only after the restore has succeeded: if the process ends in between, the mark is
    // still on disk and the restore is repeated.
    Status saved = save_release_state(scope_dir, state);
    if (!saved.ok()) return saved.error();
  }

  std::string from = state.active_version.value_or("unversioned");
  // A store with no active version goes on and is backed up as "unversioned".
  if (state.active_version && *state.active_version == version) return false;

  std::optional<std::string> rollback_target;
  // Looks for the copy made when `version` was left for the present one. With 1.1 active and 1.0
  // starting, that is the copy recorded as 1.0 to 1.1. The search runs newest first and passes
  // over copies whose file is gone. Version numbers are not compared, so moving to a lower version
  // without such a copy counts as an update.
  for (auto it = state.backups.rbegin(); it != state.backups.rend(); ++it) {
    if (it->from_version != version || it->to_version != from) continue;
    Result<fs::path> candidate = backup_path(scope_dir, it->backup_file);
    if (!candidate.ok()) return std::move(candidate).error();
    if (file_exists(*candidate)) {
      rollback_target = it->backup_file;
      break;
    }
  }
  std::string reason = rollback_target ? "pre-rollback" : "pre-update";

  Status verified = checkpoint_and_verify_store(store_file);
  if (!verified.ok()) return verified.error();
  // The check above left the shared connection open; it is closed so that the file is not copied
  // under it.
  Status closed = close_store_connection(store_file);
  if (!closed.ok()) return closed.error();

  std::error_code ec;
  fs::create_directories(backups_dir(scope_dir), ec);
  if (ec) return fail(ec.message());
  // One time value serves both the file name and the record.
  int64_t created_at = now_unix_ms();
  std::string name = backup_file_name(from, version, reason, created_at);
  Status copied = copy_file_flushed(store_file, backups_dir(scope_dir) / name);
  if (!copied.ok()) return copied.error();

  state.backups.push_back({from, version, name, created_at, reason});
  // Set before pruning so that the new copy is protected, and prune_backups is also given the
  // rollback copy, which is still to be read.
  state.pending = PendingDatabaseRelease{from, version, name, now_unix_ms()};
  std::vector<std::string> pruned = prune_backups(state, reason, rollback_target.value_or(""));
  // The mark must be on disk before the store changes: if the rollback below or the new version's
  // work breaks off, the next start finds the mark and restores this copy.
  Status saved = save_release_state(scope_dir, state);
  if (!saved.ok()) return saved.error();

  if (rollback_target) {
    // Brings back the data as `version` left it; what was written since remains only in the
    // "pre-rollback" copy just made.
    Status restored = restore_store_from_backup(store_file, backups_dir(scope_dir) / *rollback_target);
    if (!restored.ok()) return restored.error();
  }
  // Deleting comes last, when the saved record no longer lists these files. A failed deletion
  // leaves an unlisted file behind and does not fail the preparation.
  for (const auto& file : pruned) {
    if (Result<fs::path> copy = backup_path(scope_dir, file); copy.ok()) fs::remove(*copy, ec);
  }
  return true;
}

// Checks the store without going through the registry, so requests are not held up by its lock
// during a long check. `stop` is polled while the check runs; a stop comes back as a failure, not
// as a separate outcome, so the caller has to tell the two apart.
Status verify_store_on_own_connection(const fs::path& store_file, const std::string& cipher_key,
                                      const std::function<bool()>& stop) {
  std::error_code ec;
  if (!fs::exists(store_file, ec)) return fail("the store file is gone");
  // Removed since the line above (a factory reset): the check must not create it again.
  Result<DbHandle> opened = apply_cipher_key(store_file, cipher_key, MissingStoreFile::refuse);
  if (!opened.ok()) return std::move(opened).error();
  sqlite3* db = opened->get();
  // A small page cache of its own: the check reads every page once.
  Status read_only = run_batch(db, "PRAGMA query_only = 1; PRAGMA cache_size = -2048;");
  if (!read_only.ok()) return read_only;
  // Called about every 1000 steps of SQLite's virtual machine. The handler keeps a pointer to the
  // caller's `stop`, which outlives this connection because the handle is closed on return.
  sqlite3_progress_handler(db, 1000, stop_requested, const_cast<std::function<bool()>*>(&stop));
  return check_integrity(db, store_file);
}

// A store that fails the check leaves the record as it was, so a pending change stays pending and
// the next prepare_database_release restores its copy.
Status mark_release_healthy(const fs::path& scope_dir, const fs::path& store_file) {
  Status verified = checkpoint_and_verify_store(store_file);
  if (!verified.ok()) return verified;
  return record_release_healthy(scope_dir);
}

// Records health without checking the store, so the caller must have verified it already.
Status record_release_healthy(const fs::path& scope_dir) {
  Result<DatabaseReleaseState> loaded = load_release_state(scope_dir);
  if (!loaded.ok()) return std::move(loaded).error();
  DatabaseReleaseState state = std::move(loaded).value();
  // The running application's version is recorded, not the pending change's target.
  std::string version = app_version_text();
  state.active_version = version;
  state.last_healthy_version = version;
  // From here on the next start keeps the store as it is. The list of backups is untouched, so a
  // later return to the earlier version can still find its copy.
  state.pending.reset();
  return save_release_state(scope_dir, state);
}

}  // namespace pos
