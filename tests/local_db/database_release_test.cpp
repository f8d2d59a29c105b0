/*
 * Covers how a store is carried from one app version to another, using a JSON release record and a
 * folder of backup copies. prepare_database_release compares the wanted version with the record,
 * copies or restores the store, and leaves a pending entry; mark_release_healthy then makes the
 * version active and clears that entry. A pending entry found by the next prepare means the change
 * never finished, so the store is put back from its copy first. Restores share the connection
 * registry with running requests, and the last test puts both under load.
 */
#include "core/local_db/database_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_lifecycle.h"
#include "core/local_db/store_scope.h"
#include "tests/support/settable_clock.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::read_whole_file;
using testing_support::TempStoreEnv;
using testing_support::write_whole_file;

TEST(ReleaseStateTest, ReadingRules) {
  // error_part is matched as a substring, because parser messages also carry positions that the
  // cases do not spell out.
  struct Case {
    const char* label;
    const char* text;
    const char* error_part;  // null: reads
  };
  // backups is the one required top-level key, and unknown keys are tolerated while duplicates are
  // not. Times must be whole 64-bit signed numbers: 1.5 is refused instead of truncated, and
  // 9223372036854775808 is one above the largest value.
  const Case cases[] = {
      {"only backups", R"({"backups": []})", nullptr},
      {"unknown keys ignored", R"({"backups": [], "extra": {"x": 1}, "activeVersion": null})", nullptr},
      {"missing backups", "{\n  \"activeVersion\": \"1.0\"\n}", "missing field `backups` at line "},
      {"duplicate key", R"({"backups": [], "backups": []})", "duplicate field `backups`"},
      {"not an object", "[1]", "expected struct DatabaseReleaseState"},
      {"pending not an object", R"({"backups": [], "pending": 3})", "expected struct PendingDatabaseRelease"},
      {"backup not an object", R"({"backups": ["x"]})", "expected struct DatabaseBackupRecord"},
      {"pending missing key",
       R"({"backups": [], "pending": {"fromVersion": "a", "toVersion": "b", "backupFile": "f"}})",
       "missing field `startedAt`"},
      {"fractional time",
       R"({"backups": [{"fromVersion": "a", "toVersion": "b", "backupFile": "f", "createdAt": 1.5, "reason": "pre-update"}]})",
       "expected i64"},
      {"time out of range",
       R"({"backups": [{"fromVersion": "a", "toVersion": "b", "backupFile": "f", "createdAt": 9223372036854775808, "reason": "pre-update"}]})",
       "expected i64"},
      {"broken json", "{\"backups\": [", " at line 1 column "},
  };
  for (const auto& c : cases) {
    auto state = parse_release_state(c.text);
    if (c.error_part == nullptr) {
      ASSERT_TRUE(state.ok()) << c.label << ": " << state.error().message;
      // An explicit null reads the same as an absent key, so one set of checks fits both accepted
      // cases.
      EXPECT_FALSE(state->active_version) << c.label;
      EXPECT_FALSE(state->pending) << c.label;
      EXPECT_TRUE(state->backups.empty()) << c.label;
    } else {
      ASSERT_FALSE(state.ok()) << c.label;
      EXPECT_NE(state.error().message.find(c.error_part), std::string::npos)
          << c.label << ": " << state.error().message;
    }
  }
}

TEST(ReleaseStateTest, WritesEveryKeyInDeclaredOrderAndReadsItBack) {
  DatabaseReleaseState state;
  state.active_version = "1.0.0";
  state.pending = PendingDatabaseRelease{"1.0.0", "1.1.0", "f.sqlite", 7};
  state.backups.push_back({"1.0.0", "1.1.0", "f.sqlite", 6, "pre-update"});
  std::string text = serialize_release_state(state);
  // The unset lastHealthyVersion is written as null and not left out, so the record has the same
  // top-level keys in every state.
  EXPECT_EQ(text,
            "{\n  \"activeVersion\": \"1.0.0\",\n  \"lastHealthyVersion\": null,\n  \"pending\": {\n"
            "    \"fromVersion\": \"1.0.0\",\n    \"toVersion\": \"1.1.0\",\n    \"backupFile\": "
            "\"f.sqlite\",\n    \"startedAt\": 7\n  },\n  \"backups\": [\n    {\n      \"fromVersion\": "
            "\"1.0.0\",\n      \"toVersion\": \"1.1.0\",\n      \"backupFile\": \"f.sqlite\",\n      "
            "\"createdAt\": 6,\n      \"reason\": \"pre-update\"\n    }\n  ]\n}");
  auto back = parse_release_state(text);
  ASSERT_TRUE(back.ok());
  // Comparing the second serialization with the first checks all fields at once, without naming
  // them.
  EXPECT_EQ(serialize_release_state(*back), text);
}

TEST(ReleaseStateTest, BackupNamesKeepOnlySafeCharacters) {
  // The last number is the creation time. Dots survive, but the space, the plus and the slash
  // become underscores, so "a/b" turns into "a_b" and a version text cannot add a folder level to
  // the name.
  EXPECT_EQ(backup_file_name("unversioned", "1.4.2", "pre-update", 42),
            "pos-local.unversioned.to.1.4.2.pre-update.42.sqlite");
  EXPECT_EQ(backup_file_name("2.0.0 beta+1", "a/b", "pre-rollback", 1),
            "pos-local.2.0.0_beta_1.to.a_b.pre-rollback.1.sqlite");
}

TEST(ReleaseStateTest, InterruptedWriteIsFinishedByTheNextLoad) {
  TempStoreEnv env;
  fs::path scope = env.scope_dir();
  // A scope that has no record yet loads successfully; absence is not an error.
  EXPECT_TRUE(load_release_state(scope).ok());
  // Only the temporary file exists, as after a stop between writing it and renaming it. The load
  // must adopt its content and move it into place.
  write_whole_file(scope / "updates" / "database-release.json.tmp",
                   R"({"activeVersion": "3.0", "backups": []})");
  auto state = load_release_state(scope);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->active_version, "3.0");
  EXPECT_TRUE(fs::exists(release_file_path(scope)));
  EXPECT_FALSE(fs::exists(scope / "updates" / "database-release.json.tmp"));
}

// Fixture for the version steps. The notes table holds a single marker text, which tells the tests
// whose content the live store has after a copy or a restore.
class ReleaseStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = env_.scope_dir();
    store_ = store_file_path(scope_);
    // Creates the store file up front, so the prepare step has something to copy.
    ASSERT_TRUE(execute_sql(scope_, "CREATE TABLE IF NOT EXISTS notes (v TEXT)", {}).ok());
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }
  void set_note(const std::string& value) {
    // Delete and insert share one transaction, so the table ends up with exactly one row or stays
    // as it was.
    ASSERT_TRUE(with_transaction(scope_, {{"DELETE FROM notes", {}},
                                          {"INSERT INTO notes VALUES (?1)", {value}}})
                    .ok());
  }
  std::string note() {
    auto rows = query_rows_json(scope_, "SELECT v FROM notes", {});
    // A failed query and an empty table give the same marker, so a broken store shows up as a
    // failed comparison in the test.
    if (!rows.ok() || rows->empty()) return "<none>";
    return (*rows)[0]["v"].get<std::string>();
  }
  // Plays the end of a successful release for a chosen version, since mark_release_healthy would
  // record the process's own version text. It loads and saves the whole record, so the list of
  // backups is kept.
  void save_active(const std::string& version) {
    auto state = load_release_state(scope_);
    ASSERT_TRUE(state.ok());
    state->active_version = version;
    state->last_healthy_version = version;
    state->pending.reset();
    ASSERT_TRUE(save_release_state(scope_, *state).ok());
  }
  size_t backup_files() {
    // The folder may not exist before the first backup, and iterating it would then throw.
    if (!fs::exists(backups_dir(scope_))) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(backups_dir(scope_)), fs::directory_iterator()));
  }
  // A fixed wall clock makes the time in backup names and records predictable.
  void pin_clock(int64_t unix_ms) {
    platform::set_wall_clock_for_tests([unix_ms] { return platform::ticks_from_unix_ms(unix_ms); });
  }
  TempStoreEnv env_;
  fs::path scope_, store_;
};

TEST_F(ReleaseStepTest, SameVersionReadsTheRecordAndWritesNothing) {
  save_active("1.0.0");
  std::string before = read_whole_file(release_file_path(scope_));
  auto flag = prepare_database_release(scope_, store_, "1.0.0");
  ASSERT_TRUE(flag.ok()) << flag.error().message;
  EXPECT_FALSE(*flag);
  // The file is compared as a whole, so even a rewrite with different content but the same version
  // would be noticed.
  EXPECT_EQ(read_whole_file(release_file_path(scope_)), before);
  EXPECT_EQ(backup_files(), 0u);
}

TEST_F(ReleaseStepTest, UnversionedStoreIsCopiedBeforeTheUpdate) {
  set_note("before");
  fs::remove(release_file_path(scope_));  // a store from before release records existed
  pin_clock(1700000000000);
  // With no active version on record, the source part of the backup name becomes "unversioned".
  auto flag = prepare_database_release(scope_, store_, "1.4.2");
  ASSERT_TRUE(flag.ok()) << flag.error().message;
  EXPECT_TRUE(*flag);
  std::string name = "pos-local.unversioned.to.1.4.2.pre-update.1700000000000.sqlite";
  EXPECT_TRUE(fs::exists(backups_dir(scope_) / name));
  auto state = load_release_state(scope_);
  ASSERT_TRUE(state.ok());
  ASSERT_TRUE(state->pending);
  EXPECT_EQ(state->pending->backup_file, name);
  ASSERT_EQ(state->backups.size(), 1u);
  EXPECT_EQ(state->backups[0].reason, "pre-update");
  // The active version stays unset until the release is marked healthy. The pending entry alone
  // shows that a change is under way.
  EXPECT_FALSE(state->active_version);

  ASSERT_TRUE(mark_release_healthy(scope_, store_).ok());
  state = load_release_state(scope_);
  EXPECT_EQ(state->active_version, "0.1.0");  // the version text was never set
  EXPECT_FALSE(state->pending);
}

TEST_F(ReleaseStepTest, PendingChangeIsRestoredAndItsCopyReused) {
  save_active("1.0.0");
  set_note("under 1.0.0");
  // Leaves a pending change from 1.0.0 to 2.0.0 whose copy holds "under 1.0.0". Nothing marks it
  // healthy, so the next prepare treats it as unfinished.
  ASSERT_TRUE(prepare_database_release(scope_, store_, "2.0.0").ok());
  set_note("half-migrated");  // the change did not finish

  auto flag = prepare_database_release(scope_, store_, "2.0.0");
  ASSERT_TRUE(flag.ok()) << flag.error().message;
  EXPECT_TRUE(*flag);
  EXPECT_EQ(note(), "under 1.0.0");
  // After the restore the store equals the existing copy, so that copy serves the new attempt and
  // neither a second file nor a second record is added.
  EXPECT_EQ(backup_files(), 1u);
  auto state = load_release_state(scope_);
  ASSERT_TRUE(state->pending);
  EXPECT_EQ(state->backups.size(), 1u);
}

TEST_F(ReleaseStepTest, PendingChangeWithoutItsCopyIsDropped) {
  save_active("1.0.0");
  ASSERT_TRUE(prepare_database_release(scope_, store_, "2.0.0").ok());
  // Without the copy nothing can be restored, so the pending entry is dropped and the live data
  // stays. The wanted version equals the active one, hence the false flag.
  fs::remove_all(backups_dir(scope_));
  set_note("kept");
  auto flag = prepare_database_release(scope_, store_, "1.0.0");
  ASSERT_TRUE(flag.ok()) << flag.error().message;
  EXPECT_FALSE(*flag);
  EXPECT_EQ(note(), "kept");
  EXPECT_FALSE(load_release_state(scope_)->pending);
}

TEST_F(ReleaseStepTest, GoingBackRestoresTheLatestCopyTakenBeforeTheUpgrade) {
  save_active("1.0.0");
  set_note("first 1.0.0");
  pin_clock(1000);
  ASSERT_TRUE(prepare_database_release(scope_, store_, "2.0.0").ok());
  save_active("2.0.0");
  // Steps back in the record alone, without a restore, so a second upgrade between the same two
  // versions can be made.
  save_active("1.0.0");
  set_note("second 1.0.0");
  pin_clock(2000);
  ASSERT_TRUE(prepare_database_release(scope_, store_, "2.0.0").ok());
  save_active("2.0.0");
  set_note("under 2.0.0");

  pin_clock(3000);
  // Two copies match the way back from 2.0.0 to 1.0.0, taken at 1000 and 2000, and the later one
  // must win. The store being left is itself copied first, at 3000, so the rollback does not lose
  // it.
  auto flag = prepare_database_release(scope_, store_, "1.0.0");
  ASSERT_TRUE(flag.ok()) << flag.error().message;
  EXPECT_TRUE(*flag);
  EXPECT_EQ(note(), "second 1.0.0");
  auto state = load_release_state(scope_);
  EXPECT_EQ(state->backups.back().reason, "pre-rollback");
  EXPECT_EQ(state->backups.back().backup_file, "pos-local.2.0.0.to.1.0.0.pre-rollback.3000.sqlite");
}

TEST_F(ReleaseStepTest, GoingBackWithoutTheCopyIsAnOrdinaryUpdate) {
  save_active("1.0.0");
  ASSERT_TRUE(prepare_database_release(scope_, store_, "2.0.0").ok());
  save_active("2.0.0");
  // The record still lists the copy but its file is gone, so going back cannot restore. It becomes
  // a plain change that keeps the current data.
  fs::remove_all(backups_dir(scope_));
  set_note("under 2.0.0");
  ASSERT_TRUE(prepare_database_release(scope_, store_, "1.0.0").ok());
  EXPECT_EQ(note(), "under 2.0.0");
  EXPECT_EQ(load_release_state(scope_)->backups.back().reason, "pre-update");
}

TEST_F(ReleaseStepTest, KeepsTheNewestFiveCopiesOfAKind) {
  // Copies are made at times 1000 to 1007. Keeping five leaves 1003 to 1007, and the files of the
  // dropped records go as well. save_active clears the pending entry in each round, so no round
  // starts with a restore.
  for (int i = 0; i < 8; ++i) {
    pin_clock(1000 + i);
    save_active("v" + std::to_string(i));
    ASSERT_TRUE(prepare_database_release(scope_, store_, "v" + std::to_string(i + 1)).ok());
  }
  auto state = load_release_state(scope_);
  ASSERT_EQ(state->backups.size(), 5u);
  EXPECT_EQ(state->backups.front().created_at, 1003);
  EXPECT_EQ(backup_files(), 5u);
  // Pruning must spare the pending copy, because recovering from an unfinished change depends on
  // it.
  EXPECT_TRUE(fs::exists(backups_dir(scope_) / state->pending->backup_file));
}

TEST_F(ReleaseStepTest, RestoreReplacesTheStoreOnlyWithAWholeCopy) {
  set_note("live");
  // A missing source has to fail before the live store is touched, which the unchanged note
  // confirms.
  auto missing = restore_store_from_backup(store_, scope_ / "no-such-backup.sqlite");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(note(), "live");

  ASSERT_TRUE(prepare_database_release(scope_, store_, "1.0.0").ok());
  set_note("changed");
  // A journal belongs to the file being replaced. SQLite could try to roll it back into the
  // restored one, so the restore has to remove it.
  write_whole_file(store_.string() + "-journal", "stale");
  auto state = load_release_state(scope_);
  ASSERT_TRUE(restore_store_from_backup(store_, backups_dir(scope_) / state->pending->backup_file).ok());
  EXPECT_FALSE(fs::exists(store_.string() + "-journal"));
  EXPECT_EQ(note(), "live");
  // Looks for temporary files directly in the scope folder, since a finished restore must not
  // leave any behind.
  for (const auto& entry : fs::directory_iterator(scope_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(ReleaseStepTest, IntegrityFailureNamesTheStore) {
  // A store whose key no longer opens cannot be verified; the open failure comes back.
  clear_cached_state(scope_);
  // The cached connection was dropped just above, so the check has to open these bytes afresh and
  // cannot use the earlier open file.
  write_whole_file(store_, std::string(4096, 'x'));
  auto verified = checkpoint_and_verify_store(store_);
  ASSERT_FALSE(verified.ok());
  EXPECT_NE(verified.error().message.find("SQLCipher"), std::string::npos) << verified.error().message;
}

// A record can only name a copy inside the backups folder: anything else would restore an arbitrary
// file over the store (or, when pruned, delete it).
TEST_F(ReleaseStepTest, BackupNamesThatLeaveTheBackupsFolderRefuseTheRestore) {
  // A readable store outside the backups folder, as a planted file would be.
  set_note("planted");
  // The checkpoint moves the write-ahead log into the main file. Without it, the single-file
  // copies below could lack the note.
  ASSERT_TRUE(checkpoint_and_verify_store(store_).ok());
  fs::create_directories(backups_dir(scope_));
  fs::copy_file(store_, scope_ / "updates" / "x");
  fs::create_directories(backups_dir(scope_) / "sub");
  fs::copy_file(store_, backups_dir(scope_) / "sub" / "x");
  // Joining an absolute path to a folder with the filesystem library yields the absolute path
  // itself, so this name would leave the backups folder without any "..".
  std::string absolute = (scope_ / "updates" / "x").string();
  set_note("live");

  for (const std::string& name : {std::string("../x"), std::string("sub/x"), absolute, std::string("..")}) {
    // As the copy of an unfinished change, and as the copy to go back to.
    DatabaseReleaseState pending_state;
    pending_state.active_version = "1.0.0";
    pending_state.pending = PendingDatabaseRelease{"1.0.0", "2.0.0", name, 1};
    DatabaseReleaseState rollback_state;
    rollback_state.active_version = "2.0.0";
    // Active 2.0.0 with a copy taken from 1.0.0 to 2.0.0 makes the request for 1.0.0 below a way
    // back, while the state above reaches the restore through its pending entry.
    rollback_state.backups.push_back({"1.0.0", "2.0.0", name, 1, "pre-update"});
    // Four names in two states give eight refusals, each with the same message and an untouched
    // store.
    for (const DatabaseReleaseState& state : {pending_state, rollback_state}) {
      ASSERT_TRUE(save_release_state(scope_, state).ok());
      auto flag = prepare_database_release(scope_, store_, "1.0.0");
      ASSERT_FALSE(flag.ok()) << name;
      EXPECT_EQ(flag.error().message, "The database release record names the backup file \"" + name +
                                          "\", which is not a plain file name; the restore is refused");
      EXPECT_EQ(note(), "live") << name;
    }
  }
  EXPECT_TRUE(fs::exists(scope_ / "updates" / "x"));
  EXPECT_FALSE(is_plain_file_name(""));
  EXPECT_FALSE(is_plain_file_name("a\\b"));
  // Two dots within a longer name are accepted; it is ".." as the whole name that is refused.
  EXPECT_TRUE(is_plain_file_name("pos-local.1..2.to.3.pre-update.5.sqlite"));
}

// A copy that opens but fails its integrity check: its last page is overwritten.
void damage_last_page(const fs::path& file) {
  auto size = fs::file_size(file);
  // More than three 4096-byte pages, so the damage lands well away from the first page, which is
  // needed to open the file.
  ASSERT_GT(size, 3u * 4096u);
  // Opening for both reading and writing keeps the existing content; output mode alone would
  // truncate the file.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  // The 1024 bytes start 2048 before the end and so stay inside the last 4096-byte page, leaving
  // the file size unchanged.
  out.seekp(static_cast<std::streamoff>(size - 2048));
  out << std::string(1024, '\x5a');
}

// Requests keep the store busy while restores run. A restore's closing, replacing, reopening and
// checking happen as one step under the registry lock, so no request opens the replaced file in
// between: the check always sees the copy (a damaged one must fail the restore), and every write
// that reached the restored store is still there afterwards.
TEST_F(ReleaseStepTest, RestoreWhileRequestsStreamInChecksTheCopyAndKeepsEveryWrite) {
  constexpr int kRestoreRounds = 8;
  ASSERT_TRUE(execute_sql(scope_, "CREATE TABLE marks (seq INTEGER, seen TEXT)", {}).ok());
  ASSERT_TRUE(execute_sql(scope_, "CREATE TABLE filler (v TEXT)", {}).ok());
  // 40 rows of 500 characters are about 20000 bytes, which takes the file past the 12288 bytes
  // that damage_last_page requires.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(execute_sql(scope_, "INSERT INTO filler VALUES (?1)", {std::string(500, 'f')}).ok());
  }
  fs::path good = scope_ / "good-copy.sqlite";
  fs::path damaged = scope_ / "damaged-copy.sqlite";
  // The note is changed before each copy, so its text later tells which store a write landed in.
  // The marks table is still empty in all three copies.
  set_note("damaged");
  ASSERT_TRUE(checkpoint_and_verify_store(store_).ok());
  fs::copy_file(store_, damaged);
  damage_last_page(damaged);
  set_note("copy");
  ASSERT_TRUE(checkpoint_and_verify_store(store_).ok());
  fs::copy_file(store_, good);
  fs::path last = scope_ / "last-copy.sqlite";
  set_note("last");
  ASSERT_TRUE(checkpoint_and_verify_store(store_).ok());
  fs::copy_file(store_, last);
  set_note("live");

  struct Mark {
    int64_t seq;
    std::string seen;
  };
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::vector<Mark> committed;
  // Each write records, in the same connection use, which store it landed in.
  std::thread writer([&] {
    for (int64_t seq = 1; !stop.load(); ++seq) {
      // Reading the note and inserting the mark happen in one connection use. A restore between
      // them would record the wrong store for the write.
      Result<std::string> seen = with_connection(scope_, [&](sqlite3* db) -> Result<std::string> {
        auto rows = query_rows_on(db, "SELECT v FROM notes", {});
        if (!rows.ok()) return std::move(rows).error();
        std::string note = rows->empty() ? "" : (*rows)[0]["v"].get<std::string>();
        auto inserted = execute_on(db, "INSERT INTO marks VALUES (?1, ?2)", {std::to_string(seq), note});
        if (!inserted.ok()) return std::move(inserted).error();
        return note;
      });
      // Keeps just the writes that succeeded. The main thread reads this list after joining the
      // writer, so it needs no lock.
      if (seen.ok()) committed.push_back({seq, *seen});
      // Failed rounds count too, so the loops that wait for progress do not depend on a write
      // succeeding.
      rounds.fetch_add(1);
    }
  });
  std::thread reader([&] {
    while (!stop.load()) (void)query_rows_json(scope_, "SELECT count(*) FROM filler", {});
  });
  while (rounds.load() < 3) std::this_thread::yield();

  // Each round puts the damaged copy in place (its check must fail) and then the good one.
  for (int round = 0; round < kRestoreRounds; ++round) {
    Status refused = restore_store_from_backup(store_, damaged);
    EXPECT_FALSE(refused.ok()) << "round " << round << ": a damaged copy passed the check";
    Status restored = restore_store_from_backup(store_, good);
    ASSERT_TRUE(restored.ok()) << restored.error().message;
  }
  // This copy is restored once, at the end, so the note "last" picks out the writes made after the
  // final replacement.
  Status restored = restore_store_from_backup(store_, last);
  ASSERT_TRUE(restored.ok()) << restored.error().message;
  // Waiting for three more rounds gives the writer time for writes that begin after the final
  // restore.
  int after_restore = rounds.load();
  while (rounds.load() < after_restore + 3) std::this_thread::yield();
  stop.store(true);
  writer.join();
  reader.join();

  auto rows = query_rows_json(scope_, "SELECT seq FROM marks", {});
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  std::set<int64_t> kept;
  for (const Json& row : *rows) kept.insert(row["seq"].get<int64_t>());
  // Every write that landed in the last restored copy is still there.
  size_t landed_in_last = 0;
  for (const Mark& mark : committed) {
    // Writes that landed in an earlier store were replaced along with it, so their absence is
    // expected.
    if (mark.seen != "last") continue;
    ++landed_in_last;
    EXPECT_EQ(kept.count(mark.seq), 1u) << "write " << mark.seq << " was lost";
  }
  // Without this check the loop above would pass even if no write had reached the last copy.
  EXPECT_GT(landed_in_last, 0u);
  EXPECT_EQ(note(), "last");
}

}  // namespace
}  // namespace pos
