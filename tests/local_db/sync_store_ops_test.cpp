/*
 * Checks how sync results reach a tenant's store in both directions. Push results settle or
 * reschedule outbox entries and record entity hashes, all in one transaction. Pulled changes are
 * written to the business tables, and a successful one clears the journal row by which
 * is_entity_dirty recognises a local change. The tests prepare state by SQL or through the
 * document layer, call one operation, then check the returned Status together with the rows, since
 * a refused change must leave the store as it was.
 */
#include "core/local_db/sync_store_ops.h"

#include <gtest/gtest.h>

#include "core/local_db/connection_registry.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_key.h"
#include "core/local_db/store_refusal.h"
#include "tests/support/scoped_env.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::TempStoreEnv;

class SyncStoreOpsTest : public testing_support::TenantStoreTest {
 protected:
  // A failed lookup reads as false but also fails the test, so an EXPECT_FALSE on this can't pass
  // unnoticed because of an error.
  bool dirty(std::string_view collection, std::string_view id) {
    auto answer = is_entity_dirty(scope_, collection, id);
    EXPECT_TRUE(answer.ok());
    return answer.ok() && *answer;
  }
  // Each call writes a book with a single entry. Entries added earlier survive because an outbox
  // write merges, so two calls leave two pending.
  void add_pending(const std::string& change_id) {
    Status written = write_document(
        scope_, "sync.outbox", Json{{"pending", Json::array({Json{{"changeId", change_id}}})}});
    ASSERT_TRUE(written.ok()) << written.error().message;
  }
};

// With all three lists empty the call must return before it opens the store, as opening could
// create the folder. It uses no fixture because it needs a scope where no store has been made.
TEST(SyncStoreOpsNoStoreTest, EmptyPushResultsTouchNothing) {
  TempStoreEnv env;
  fs::path scope = env.scope_dir() / "never" / "made";
  EXPECT_TRUE(record_sync_push_results(scope, {}, {}, {}).ok());
  EXPECT_FALSE(fs::exists(scope));
}

TEST_F(SyncStoreOpsTest, PushResultsUpdateTheOutboxTheBookIsReadFrom) {
  add_pending("c1");
  add_pending("c2");
  // Reading the book first matters: a copy kept from this read would still show c1 as pending in
  // the check after the push.
  ASSERT_EQ(testing_support::stored_document(scope_, "sync.outbox")->at("pending").size(), 2u);
  // The acknowledged c1 leaves the pending list. The failed c2 stays pending with 3 attempts, its
  // error and next attempt time 5000. The id "missing" matches no row and is passed over without
  // an error or a new row.
  Status recorded = record_sync_push_results(
      scope_, {{"c1", "acked", std::nullopt}, {"missing", "acked", std::nullopt}},
      {{"c2", std::string("timeout"), 3, 5000}}, {{"orders:o1", "fp", std::nullopt}});
  ASSERT_TRUE(recorded.ok()) << recorded.error().message;
  EXPECT_EQ(rows("SELECT change_id, state, attempts, last_error, next_attempt_at FROM sync_outbox "
                 "ORDER BY change_id"),
            Json::parse(R"([
              {"attempts":0,"changeId":"c1","lastError":null,"nextAttemptAt":0,"state":"acked"},
              {"attempts":3,"changeId":"c2","lastError":"timeout","nextAttemptAt":5000,
               "state":"pending"}])"));
  Json outbox = *testing_support::stored_document(scope_, "sync.outbox");
  ASSERT_EQ(outbox["pending"].size(), 1u);
  EXPECT_EQ(outbox["pending"][0]["changeId"], "c2");
  EXPECT_EQ(outbox["entityHashes"], Json::parse(R"({"orders:o1":"fp"})"));
}

// The trigger refuses only the key 'bad', the last item to record. The acknowledgement of c1 and
// the hash for "good" must then vanish too, otherwise the outbox would call a change settled while
// its hash is missing.
TEST_F(SyncStoreOpsTest, FailureOnTheLastHashRollsEverythingBack) {
  add_pending("c1");
  run("CREATE TRIGGER refuse_hash BEFORE INSERT ON sync_entity_hashes WHEN NEW.entity_key = "
      "'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Json before = rows("SELECT * FROM sync_outbox");
  Status recorded = record_sync_push_results(scope_, {{"c1", "acked", std::nullopt}}, {},
                                             {{"good", "f", std::nullopt}, {"bad", "f", "{}"}});
  ASSERT_FALSE(recorded.ok());
  EXPECT_EQ(recorded.error().message, "refused");
  EXPECT_EQ(rows("SELECT * FROM sync_outbox"), before);
  EXPECT_EQ(rows("SELECT count(*) AS n FROM sync_entity_hashes"), Json::parse(R"([{"n":0}])"));
}

// A plain SQL insert is enough to make the row dirty. The pulled write changes the same row, so it
// must clear the journal row and leave none of its own; otherwise the pulled data would count as a
// local change.
TEST_F(SyncStoreOpsTest, PulledChangeClearsTheJournalRowOfALocalChange) {
  run("INSERT INTO categories (id, tenant_id, name, created_at, updated_at) VALUES ('c1', 't1', "
      "'Tea', 0, 0)");
  EXPECT_TRUE(dirty("categories", "c1"));
  Status applied = apply_pulled_changes_tx(
      scope_, "categories", "c1", Json{{"id", "c1"}, {"tenantId", "t1"}, {"name", "Green tea"}});
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_FALSE(dirty("categories", "c1"));
  EXPECT_EQ(rows("SELECT name FROM categories"), Json::parse(R"([{"name":"Green tea"}])"));
}

// A pulled row may arrive before the row it refers to, so a tenant id with no match is accepted.
// No document means delete, and deleting an unknown id succeeds. A pulled patient also succeeds
// after the patients table is dropped.
TEST_F(SyncStoreOpsTest, PulledRowsAreWrittenWithoutTheirParentsAndDeletesOfNothingSucceed) {
  Status applied = apply_pulled_changes_tx(
      scope_, "categories", "c9", Json{{"id", "c9"}, {"tenantId", "not-here"}, {"name", "X"}});
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_EQ(rows("SELECT id FROM categories"), Json::parse(R"([{"id":"c9"}])"));
  EXPECT_FALSE(dirty("categories", "c9"));
  EXPECT_TRUE(apply_pulled_changes_tx(scope_, "categories", "ghost", std::nullopt).ok());
  run("DROP TABLE IF EXISTS patients");
  EXPECT_TRUE(
      apply_pulled_changes_tx(scope_, "hospitalPatients", "p1", Json{{"id", "p1"}}).ok());
}

// The refused row keeps its old name and its journal row, so the local change still counts as
// unsent. The special code lets the caller tell this one row's refusal from a failure of the
// store.
TEST_F(SyncStoreOpsTest, PulledRowThatCannotBeWrittenKeepsItsJournalRowAndIsReported) {
  run("INSERT INTO categories (id, tenant_id, name, created_at, updated_at) VALUES ('c1', 't1', "
      "'Tea', 0, 0)");
  run("CREATE TRIGGER refuse_name BEFORE UPDATE ON categories WHEN NEW.name = 'bad' BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END");
  ASSERT_TRUE(dirty("categories", "c1"));
  Status applied = apply_pulled_changes_tx(scope_, "categories", "c1",
                                           Json{{"id", "c1"}, {"name", "bad"}});
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().code, kPulledRowSkippedCode);
  EXPECT_EQ(applied.error().message, "Skipped canonical categories row 'c1': refused");
  EXPECT_TRUE(dirty("categories", "c1"));
  EXPECT_EQ(rows("SELECT name FROM categories"), Json::parse(R"([{"name":"Tea"}])"));
  // Foreign keys are back on after the skipped write.
  auto enforced = with_connection(scope_, [](sqlite3* db) {
    return query_rows_on(db, "PRAGMA foreign_keys", {});
  });
  ASSERT_TRUE(enforced.ok());
  EXPECT_EQ(Json(*enforced), Json::parse(R"([{"foreignKeys":1}])"));
}

// A lock held by someone else says nothing about the row, so the error must be recognisable as
// busy and the same row must succeed on a later try.
TEST_F(SyncStoreOpsTest, PulledRowMetByABusyStoreIsNotSkippedAndLandsOnceTheStoreIsFree) {
  testing_support::ScopedEnv vars;
  vars.set("POS_STORE_BUSY_TIMEOUT_MS", "1");
  const fs::path store = store_file_path(scope_);
  ASSERT_TRUE(close_store_connection(store).ok());
  // The lock needs a second connection: SQLite doesn't block a connection on its own lock, and a
  // BEGIN inside its open transaction is a different error.
  Result<DbHandle> other = open_keyed_connection(store);
  ASSERT_TRUE(other.ok()) << other.error().message;
  // IMMEDIATE takes the write lock at once, without any write, and holds it until the ROLLBACK
  // below.
  ASSERT_TRUE(run_batch(other->get(), "BEGIN IMMEDIATE;").ok());

  const Json row{{"id", "c1"}, {"tenantId", "t1"}, {"name", "Tea"}};
  Status applied = apply_pulled_changes_tx(scope_, "categories", "c1", row);
  ASSERT_FALSE(applied.ok());
  // Not reported as the row's own refusal, which a pull passes over for good.
  EXPECT_NE(applied.error().code, kPulledRowSkippedCode);
  EXPECT_TRUE(is_store_busy(applied.error())) << applied.error().message;

  ASSERT_TRUE(run_batch(other->get(), "ROLLBACK;").ok());
  applied = apply_pulled_changes_tx(scope_, "categories", "c1", row);
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_EQ(rows("SELECT name FROM categories"), Json::parse(R"([{"name":"Tea"}])"));
}

// Names are matched exactly, so "Categories" is refused although "categories" is known. The check
// applies to deletes as well, which is what nullopt asks for here.
TEST_F(SyncStoreOpsTest, UnknownCollectionFailsBeforeTheStore) {
  for (const char* key : {"payments", "fbrInvoices", "Categories"}) {
    Status applied = apply_pulled_changes_tx(scope_, key, "x", std::nullopt);
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().message, std::string("unsupported canonical field: ") + key);
  }
}

}  // namespace
}  // namespace pos
