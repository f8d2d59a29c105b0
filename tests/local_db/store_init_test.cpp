/*
 * Checks how initialize_local_store creates, reopens, upgrades and restores a store. Within a
 * process the outcome is cached per scope, so tests call clear_cached_state to make the next call
 * prepare the store again, as a restart would. The results are judged by what is left on disk: the
 * release record, the backups directory, the migration table and the logs. The SQL helpers
 * initialise the store as well, which is why some tests never call initialize_local_store
 * themselves.
 */
#include "core/local_db/store_init.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/local_db/connection_registry.h"
#include "core/local_db/database_release.h"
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

// Joins all log files in directory order, which is unspecified, so the text suits searching and
// counting but not checks on order between files. A scope without logs gives an empty text,
// because iterating over a missing directory would throw.
std::string scope_logs(const fs::path& scope) {
  std::string text;
  if (!fs::exists(scope / "logs")) return text;
  for (const auto& entry : fs::directory_iterator(scope / "logs")) text += read_whole_file(entry.path());
  return text;
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class StoreInitTest : public ::testing::Test {
 protected:
  // Drops the fixed clock that one test installs. TearDown runs even after a fatal assertion, so
  // the clock cannot carry over into the next test.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }
  // A failed query gives an empty list, so a caller looking for an id fails on the missing entry.
  std::vector<std::string> migration_ids() {
    std::vector<std::string> ids;
    auto rows = query_rows_json(scope_, "SELECT id FROM native_schema_migrations ORDER BY id", {});
    if (rows.ok()) {
      for (const auto& row : *rows) ids.push_back(row["id"].get<std::string>());
    }
    return ids;
  }
  // The store as an older version left it: the release record names `version` as active.
  void age_release_to(const std::string& version) {
    auto state = load_release_state(scope_);
    // A fatal assertion here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(state.ok());
    state->active_version = version;
    state->last_healthy_version = version;
    ASSERT_TRUE(save_release_state(scope_, *state).ok());
    // Without this the next call would answer from the cached state and not notice the changed
    // record.
    clear_cached_state(scope_);
  }
  size_t backup_count() {
    if (!fs::exists(backups_dir(scope_))) return 0;
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(backups_dir(scope_)), fs::directory_iterator()));
  }
  TempStoreEnv env_;
  // Initialised from env_, so it has to stay declared after it.
  fs::path scope_ = env_.scope_dir();
};

TEST_F(StoreInitTest, NewScopeIsLaidDownAndRecorded) {
  // Tests that set no version find 0.1.0 in the record; a different one shows that the record
  // follows the setting.
  set_app_version_text("1.0.16");
  auto store = initialize_local_store(scope_);
  ASSERT_TRUE(store.ok()) << store.error().message;
  EXPECT_EQ(*store, scope_ / "pos-local.sqlite");
  EXPECT_TRUE(fs::is_directory(scope_ / "logs"));
  EXPECT_TRUE(fs::exists(*store));

  auto ids = migration_ids();
  // Only the presence of these ids is required; further migrations do not break the test.
  for (const char* id : {"pos_api_0000_baseline", "relational_local_store_0001",
                         "relational_local_store_0002_fast_startup"}) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
  }
  auto state = load_release_state(scope_);
  ASSERT_TRUE(state.ok()) << state.error().message;
  EXPECT_EQ(state->active_version, "1.0.16");
  EXPECT_EQ(state->last_healthy_version, "1.0.16");
  // A new store has no earlier content to protect, so no release is left pending and no backup is
  // listed.
  EXPECT_FALSE(state->pending);
  EXPECT_TRUE(state->backups.empty());
  std::string logs = scope_logs(scope_);
  EXPECT_EQ(count_of(logs, "[INFO] [db] created local database at " + store->string() + "\n"), 1u)
      << logs;
}

TEST_F(StoreInitTest, SecondCallReturnsAtOnce) {
  ASSERT_TRUE(initialize_local_store(scope_).ok());
  // With the connection closed, any work on the store by the second call would have to open a new
  // one and raise the counter.
  ASSERT_TRUE(close_store_connection(store_file_path(scope_)).ok());
  uint64_t opened = opened_connection_count();
  // A damaged release record fails any call that reads it.
  write_whole_file(release_file_path(scope_), "{");
  auto again = initialize_local_store(scope_);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(opened_connection_count(), opened);
  EXPECT_EQ(count_of(scope_logs(scope_), "created local database at"), 1u);

  // Once the cached state is cleared the store is prepared (and the record read) again.
  clear_cached_state(scope_);
  auto reread = initialize_local_store(scope_);
  ASSERT_FALSE(reread.ok());
  EXPECT_NE(reread.error().message.find(" at line 1 column "), std::string::npos)
      << reread.error().message;
}

TEST_F(StoreInitTest, UnchangedVersionTakesNoBackup) {
  ASSERT_TRUE(initialize_local_store(scope_).ok());
  // Forces a full preparation under the same version, which must neither take a backup nor log a
  // second creation.
  clear_cached_state(scope_);
  ASSERT_TRUE(initialize_local_store(scope_).ok());
  EXPECT_EQ(backup_count(), 0u);
  EXPECT_EQ(count_of(scope_logs(scope_), "created local database at"), 1u);
  auto state = load_release_state(scope_);
  EXPECT_EQ(state->active_version, "0.1.0");
}

// A till that starts again under its version is served at once and its store checked beside the
// requests: a sound store is recorded healthy, a damaged one fails every later call as a check
// before the first request would have, until its cached state is cleared.
TEST_F(StoreInitTest, AnUnchangedStoreIsCheckedBesideTheRequests) {
  const fs::path store = store_file_path(scope_);
  ASSERT_TRUE(execute_sql(scope_, "CREATE TABLE filler (v TEXT)", {}).ok());
  // Writes 20,000 bytes of text, so that the store has a body of real data for the damage further
  // down to hit.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(execute_sql(scope_, "INSERT INTO filler VALUES (?1)", {std::string(500, 'f')}).ok());
  }
  // Brings the content into the main file, since the damage below is written straight into that
  // file.
  ASSERT_TRUE(checkpoint_and_verify_store(store).ok());
  clear_cached_state(scope_);
  // The active version matches the running one, so no upgrade starts. The odd healthy version is a
  // marker that only a completed check replaces.
  write_whole_file(release_file_path(scope_), serialize_release_state({app_version_text(), "0.0.1", {}, {}}));
  ASSERT_TRUE(initialize_local_store(scope_).ok());
  // The check first lets the started till settle; waiting for it cuts that short.
  EXPECT_EQ(load_release_state(scope_)->last_healthy_version, "0.0.1");
  wait_for_store_checks();
  EXPECT_EQ(load_release_state(scope_)->last_healthy_version, app_version_text());
  ASSERT_TRUE(initialize_local_store(scope_).ok());

  clear_cached_state(scope_);
  {
    auto size = fs::file_size(store);
    // Opening for both reading and writing keeps the existing content; output alone would truncate
    // the file. The write covers 1024 bytes starting 2048 before the end, and the enclosing block
    // closes the stream before the store is used again.
    std::fstream out(store, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(size - 2048));
    out << std::string(1024, '\x5a');
  }
  // The start itself still succeeds, because the damage is found only by the check that runs
  // beside it.
  auto started = initialize_local_store(scope_);
  ASSERT_TRUE(started.ok()) << started.error().message;
  wait_for_store_checks();
  auto later = initialize_local_store(scope_);
  ASSERT_FALSE(later.ok());
  EXPECT_NE(scope_logs(scope_).find("[ERROR] [db] "), std::string::npos);
  // The failed check also blocks ordinary queries, even one that reads no table.
  EXPECT_FALSE(query_rows_json(scope_, "SELECT 1", {}).ok());
  clear_cached_state(scope_);
  // Waits once more so that no check is still working on the scope while the fixture is torn down.
  wait_for_store_checks();
}

TEST_F(StoreInitTest, VersionChangeTakesOneNamedPreUpdateBackup) {
  // The first write lays the store down under 0.1.0; ageing the record to 0.0.9 then turns the
  // next call into a version change.
  ASSERT_TRUE(execute_sql(scope_, "CREATE TABLE notes (v TEXT)", {}).ok());
  age_release_to("0.0.9");
  // The backup's file name contains the time in milliseconds, so a fixed clock makes the whole
  // name predictable.
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(1765000000000); });
  ASSERT_TRUE(initialize_local_store(scope_).ok());
  std::string name = "pos-local.0.0.9.to.0.1.0.pre-update.1765000000000.sqlite";
  EXPECT_TRUE(fs::exists(backups_dir(scope_) / name));
  EXPECT_EQ(backup_count(), 1u);
  auto state = load_release_state(scope_);
  ASSERT_EQ(state->backups.size(), 1u);
  EXPECT_EQ(state->backups[0].backup_file, name);
  EXPECT_EQ(state->backups[0].from_version, "0.0.9");
  EXPECT_EQ(state->backups[0].to_version, "0.1.0");
  EXPECT_EQ(state->active_version, "0.1.0");
  EXPECT_FALSE(state->pending);
}

TEST_F(StoreInitTest, LeftoverPendingReleaseIsRestoredFirst) {
  ASSERT_TRUE(execute_sql(scope_, "CREATE TABLE notes (v TEXT)", {}).ok());
  ASSERT_TRUE(execute_sql(scope_, "INSERT INTO notes VALUES ('before the update')", {}).ok());
  age_release_to("0.0.9");
  // A process that took the copy and died while preparing the new schema.
  auto started = prepare_database_release(scope_, store_file_path(scope_), "0.1.0");
  ASSERT_TRUE(started.ok()) << started.error().message;
  ASSERT_TRUE(with_connection(scope_, [](sqlite3* db) {
                return run_batch(db, "UPDATE notes SET v = 'half-updated'");
              }).ok());
  clear_cached_state(scope_);

  // This query is the first call after the simulated restart: it restores the copy, finishes the
  // upgrade and then reads the restored text.
  auto rows = query_rows_json(scope_, "SELECT v FROM notes", {});
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  EXPECT_EQ((*rows)[0]["v"], "before the update");
  EXPECT_EQ(backup_count(), 1u);
  auto state = load_release_state(scope_);
  EXPECT_FALSE(state->pending);
  EXPECT_EQ(state->active_version, "0.1.0");
}

TEST_F(StoreInitTest, FailingUpgradeCalledRepeatedlyTakesOneBackup) {
  ASSERT_TRUE(execute_sql(scope_, "CREATE TABLE notes (v TEXT)", {}).ok());
  age_release_to("0.0.9");
  // The unfinished statement makes every attempt to prepare the schema fail.
  set_schema_bundle("CREATE TABLE broken (");
  std::string first_error;
  for (int i = 0; i < 20; ++i) {
    auto done = execute_sql(scope_, "INSERT INTO notes VALUES ('x')", {});
    ASSERT_FALSE(done.ok());
    if (i == 0) first_error = done.error().message;
    // The message must not change from call to call, so a repeated attempt may not fail on
    // something an earlier one left behind.
    EXPECT_EQ(done.error().message, first_error);
  }
  EXPECT_EQ(backup_count(), 1u);
  auto state = load_release_state(scope_);
  // After the failures the release stays pending and the old version stays active, with the one
  // backup still listed for a later restore.
  ASSERT_TRUE(state->pending);
  EXPECT_EQ(state->active_version, "0.0.9");
  EXPECT_EQ(state->backups.size(), 1u);
}

TEST_F(StoreInitTest, OverlappingFirstCallsInitialiseOnce) {
  auto run_both = [&] {
    // Each thread fills its own optional, and both are joined before either result is read, so no
    // lock is needed.
    std::optional<Result<fs::path>> a, b;
    std::thread first([&] { a.emplace(initialize_local_store(scope_)); });
    std::thread second([&] { b.emplace(initialize_local_store(scope_)); });
    first.join();
    second.join();
    EXPECT_TRUE(a->ok()) << a->error().message;
    EXPECT_TRUE(b->ok()) << b->error().message;
  };
  // The first round races on a scope without a store, the second on a version change. One creation
  // line and one backup show that a single caller did the work each time.
  run_both();
  EXPECT_EQ(count_of(scope_logs(scope_), "created local database at"), 1u);

  age_release_to("0.0.9");
  run_both();
  EXPECT_EQ(backup_count(), 1u);
}

// An existing store whose fast-start marker cannot be read is not a new store: the read's own
// failure comes back, and the new-store schema is never laid over it.
TEST_F(StoreInitTest, UnreadableMarkerFailsInsteadOfTakingTheNewStorePath) {
  ASSERT_TRUE(initialize_local_store(scope_).ok());
  // The migration record in a shape the marker query cannot read.
  ASSERT_TRUE(with_connection(scope_, [](sqlite3* db) {
                // The replacement table has no id column, so the marker query fails with an error
                // and does not simply find no row.
                return run_batch(db, "DROP TABLE native_schema_migrations; "
                                     "CREATE TABLE native_schema_migrations (name TEXT);");
              }).ok());
  clear_cached_state(scope_);

  auto store = initialize_local_store(scope_);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().message, "no such column: id");
  // Still the one line from the first call, so the store was not treated as new.
  EXPECT_EQ(count_of(scope_logs(scope_), "created local database at"), 1u);
}

}  // namespace
}  // namespace pos
