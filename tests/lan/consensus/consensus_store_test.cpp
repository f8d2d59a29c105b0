/*
 * Checks the consensus store against a real SQLite database: the vote row, the log with its
 * committed marks, the snapshot, and the behaviour when a statement fails. A fixture test gets its
 * own scope, where the schema is made before the store opens on it. Tests go through the store,
 * and use raw SQL beside it to plant an odd value, add a trigger that refuses a write, or drop a
 * table. The last test needs no database and pins the append statement's text and parameters.
 */
#include "core/lan/consensus/consensus_store.h"

#include <gtest/gtest.h>

#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

class ConsensusStore : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = env_.scope_dir();
    testing_support::make_schema_store(scope_);
    store_.emplace(scope_);
  }
  // ASSERT_TRUE in a helper leaves only the helper, so a failed statement marks the test as failed
  // but its next lines still run.
  void run(const std::string& sql) { ASSERT_TRUE(execute_sql(scope_, sql, {}).ok()) << sql; }
  // Both ends are included, and `from` above `to` gives an empty list.
  std::vector<LogEntry> entries(int64_t from, int64_t to, int64_t term = 1) {
    std::vector<LogEntry> list;
    for (int64_t seq = from; seq <= to; ++seq)
      list.push_back(LogEntry{seq, term, 1, "lease_grant", Json{{"n", seq}}});
    return list;
  }

  // Members are destroyed in reverse order, so the store goes before the environment it was opened
  // in.
  testing_support::TempStoreEnv env_;
  std::filesystem::path scope_;
  std::optional<StoreConsensusStore> store_;
  StoreConsensusStore& store() { return *store_; }
};

TEST_F(ConsensusStore, FreshStoreAndTheVote) {
  EXPECT_EQ(*store().load_raft_state(), RaftStateRow{});
  EXPECT_EQ(*store().last_log_seq(), 0);
  EXPECT_EQ(*store().last_log_term(), 0);
  ASSERT_TRUE(store().save_raft_state(RaftStateRow{4, std::nullopt, 2, 9}).ok());
  EXPECT_EQ(*store().load_raft_state(), (RaftStateRow{4, std::nullopt, 2, 9}));
  ASSERT_TRUE(store().save_raft_state(RaftStateRow{5, "t2", 2, 9}).ok());
  EXPECT_EQ(store().load_raft_state()->voted_for, "t2");
  // An empty voted_for reads back as no vote, not as a vote for a till with an empty name.
  run("UPDATE lan_raft_state SET voted_for = ''");
  EXPECT_EQ(store().load_raft_state()->voted_for, std::nullopt);
}

TEST_F(ConsensusStore, AppendKeepsCommittedAndCreatedAt) {
  ASSERT_TRUE(store().append_log_entries(entries(1, 12), 100).ok());
  ASSERT_TRUE(store().mark_committed_through(10).ok());
  EXPECT_EQ(*store().load_committed_seq(), 10);
  std::vector<LogEntry> replaced = {LogEntry{3, 2, 1, "lease_fence", Json{{"x", 1}}}};
  // Entry 3 is already stored, committed and stamped 100. Appending it again replaces term, kind
  // and payload, but keeps the mark and the first time instead of taking 200.
  ASSERT_TRUE(store().append_log_entries(replaced, 200).ok());
  auto rows = query_rows_json(scope_, "SELECT committed, created_at FROM lan_alloc_log WHERE seq = 3",
                              {});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->front(), (Json{{"committed", 1}, {"createdAt", 100}}));
  EXPECT_EQ(**store().load_log_entry(3), replaced[0]);
  EXPECT_EQ(*store().load_log_entry(99), std::nullopt);
  // The cut includes its own seq: 8 to 12 go, committed or not, and 1 to 7 stay.
  ASSERT_TRUE(store().truncate_log_from(8).ok());
  EXPECT_EQ(*store().last_log_seq(), 7);
  EXPECT_EQ(store().load_log_entries_from(1, 100)->size(), 7u);
}

TEST_F(ConsensusStore, SnapshotAndCompaction) {
  ASSERT_TRUE(store().append_log_entries(entries(1, 45, 3), 1).ok());
  ASSERT_TRUE(store().save_snapshot(OrderedJson{{"appliedSeq", 40}}, 40, 3, 1).ok());
  ASSERT_TRUE(store().compact_log_through(40).ok());
  // With 1 to 40 compacted and 41 to 45 cut, the log table is empty. The last seq and term must
  // then come from the snapshot, 40 and 3, while the term at 39 is no longer known.
  ASSERT_TRUE(store().truncate_log_from(41).ok());
  EXPECT_EQ(*store().last_log_seq(), 40);
  EXPECT_EQ(*store().log_term_at(40), 3);
  EXPECT_EQ(*store().log_term_at(39), std::nullopt);
  EXPECT_EQ(*store().last_log_term(), 3);
  // Every committed row is compacted away: the snapshot still marks the commit point.
  EXPECT_EQ(*store().load_committed_seq(), 40);
  ASSERT_TRUE(store().append_log_entries(entries(41, 43, 3), 1).ok());
  ASSERT_TRUE(store().mark_committed_through(42).ok());
  EXPECT_EQ(*store().load_committed_seq(), 42);
  auto tail = store().load_log_entries_from(1, 100);
  ASSERT_EQ(tail->size(), 3u);
  EXPECT_EQ(tail->front().seq, 41);
  run("UPDATE lan_raft_snapshot SET document = 'not json'");
  // A document that does not parse still gives a snapshot, with a null document, so the caller has
  // to check for null.
  EXPECT_TRUE((*store().load_snapshot())->document.is_null());
}

// A received snapshot and the wiped log are one transaction: when the wipe fails, the old log
// stays and no snapshot claims the entries it was to replace.
TEST_F(ConsensusStore, ASnapshotReplacesTheLogWholeOrNotAtAll) {
  ASSERT_TRUE(store().append_log_entries(entries(1, 12, 2), 1).ok());
  run("CREATE TRIGGER refuse_wipe BEFORE DELETE ON lan_alloc_log BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // The state is applied through 90 while the snapshot covers the log through 70. The store goes
  // by the second number, as the last seq of 70 further down shows.
  EXPECT_FALSE(store().replace_log_with_snapshot(OrderedJson{{"appliedSeq", 90}}, 70, 3, 1).ok());
  EXPECT_EQ(*store().load_snapshot(), std::nullopt);
  EXPECT_EQ(*store().last_log_seq(), 12);
  EXPECT_EQ(*store().log_term_at(70), std::nullopt);

  run("DROP TRIGGER refuse_wipe");
  ASSERT_TRUE(store().replace_log_with_snapshot(OrderedJson{{"appliedSeq", 90}}, 70, 3, 1).ok());
  EXPECT_EQ(store().load_log_entries_from(1, 100)->size(), 0u);
  EXPECT_EQ(*store().last_log_seq(), 70);
  EXPECT_EQ(*store().log_term_at(70), 3);
  EXPECT_EQ((*store().load_snapshot())->document, (Json{{"appliedSeq", 90}}));
}

TEST_F(ConsensusStore, BatchesAreWholeAndFailedReadsAreErrors) {
  run("CREATE TRIGGER refuse_seven BEFORE INSERT ON lan_alloc_log WHEN NEW.seq = 7 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Entry 6 is accepted before the trigger refuses 7, so a last seq of 0 proves that the whole
  // batch was rolled back.
  EXPECT_FALSE(store().append_log_entries(entries(6, 8), 1).ok());
  EXPECT_EQ(*store().last_log_seq(), 0);

  ASSERT_TRUE(store().save_raft_state(RaftStateRow{4, "t1", 0, 0}).ok());
  run("DROP TABLE lan_alloc_log");
  run("DROP TABLE lan_raft_state");
  EXPECT_FALSE(store().load_raft_state().ok());
  EXPECT_FALSE(store().last_log_seq().ok());
  EXPECT_FALSE(store().last_log_term().ok());
  EXPECT_FALSE(store().log_term_at(3).ok());
  EXPECT_FALSE(store().load_log_entries_from(1, 10).ok());
  EXPECT_FALSE(store().load_log_entry(1).ok());
  EXPECT_FALSE(store().load_committed_seq().ok());
  // This helper hides the failed read: it gives the zero row, not the term 4 saved above.
  EXPECT_EQ(raft_state_or_zero(store()), RaftStateRow{});
}

TEST(ConsensusStoreStatements, LogAppendText) {
  auto statements = build_log_append_statements({LogEntry{5, 2, 3, "k", Json{{"a", 1}}}}, -7);
  ASSERT_EQ(statements.size(), 1u);
  // The conflict branch leaves out committed and created_at, which is why a replaced entry keeps
  // both. A new row starts with a literal 0 for committed, so ?6 is the time, here -7.
  EXPECT_EQ(statements[0].sql,
            "INSERT INTO lan_alloc_log (seq, term, entry_version, kind, payload, committed, "
            "created_at)\nVALUES (?1, ?2, ?3, ?4, ?5, 0, ?6)\nON CONFLICT(seq) DO UPDATE SET\n"
            "term = excluded.term,\nentry_version = excluded.entry_version,\nkind = "
            "excluded.kind,\npayload = excluded.payload");
  EXPECT_EQ(statements[0].params,
            (WriteParams{"5", "2", "3", "k", R"({"a":1})", "-7"}));
}

}  // namespace
}  // namespace pos
