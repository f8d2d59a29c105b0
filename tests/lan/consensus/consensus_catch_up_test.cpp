// A till catching up from the leader's snapshot, restarted at any step of it: it must end up
// holding every entry after the snapshot, so it can lead a till that starts from nothing.
#include <set>

#include "tests/lan/consensus/node_fixture.h"

namespace consensus_test {
namespace {

using namespace pos;

// A leader's snapshot holds the state applied through 400 but replaces only the log through 100,
// as compaction leaves the newest committed entries in the log; its log runs on to 460. A till
// takes the entries between in appends of 64.
void store_compacted_leader(FlakyStore& store) {
  AllocState state;
  state.applied_seq = 400;
  state.stock["p1:l1"] = 400.0;
  ASSERT_TRUE(store.save_snapshot(serialize_alloc_state(state), 100, 1, 0).ok());
  ASSERT_TRUE(store.append_log_entries(entries(101, 460, 1), 0).ok());
  ASSERT_TRUE(store.mark_committed_through(460).ok());
}

class CatchUp : public ConsensusNode {
 protected:
  // `leader` leads the next term with the vote of `voter`; what it sends first is dropped.
  void elect(const std::string& leader, const std::string& voter) {
    LanOutbox outbox;
    node(leader).tick(now_, outbox);
    now_ = std::max(now_, node(leader).election_deadline());
    node(leader).tick(now_, outbox);
    int64_t term = row(leader).current_term;
    node(leader).handle_consensus_message(voter, VoteResponse{Envelope{1, term, 1, voter}, true, std::nullopt}, now_,
                                          outbox);
    ASSERT_EQ(node(leader).role(), NodeRole::leader);
  }

  // Carries the leader's appends to `follower` and the answers back, one exchange at a time, and
  // restarts the follower after exchange `restart_after` (0: never). Ends when the leader knows
  // the follower holds its whole log.
  void catch_up(const std::string& leader, const std::string& follower, const Voters& roster, int restart_after) {
    LanOutbox to_follower;
    for (int exchange = 1; exchange <= 60; ++exchange) {
      if (node(leader).match_seq(follower) == *store(leader).real().last_log_seq()) return;
      if (to_follower.empty()) {
        // Nothing on its way (a restart lost it): the leader's heartbeat asks again.
        now_ += 1000;
        LanOutbox beat;
        node(leader).tick(now_, beat);
        to_follower = filter(beat, follower);
      }
      LanOutbox answers;
      for (OutgoingLanMessage& message : to_follower)
        node(follower).handle_consensus_message(leader, message.message, now_, answers);
      to_follower.clear();
      if (exchange == restart_after) {
        open(follower, roster);
        continue;
      }
      LanOutbox next;
      for (OutgoingLanMessage& message : answers)
        if (message.to == leader) node(leader).handle_consensus_message(follower, message.message, now_, next);
      to_follower = filter(next, follower);
    }
    FAIL() << follower << " did not catch up";
  }

  static LanOutbox filter(const LanOutbox& outbox, const std::string& to) {
    LanOutbox kept;
    for (const OutgoingLanMessage& message : outbox)
      if (message.to == to) kept.push_back(message);
    return kept;
  }

  // The sequences after the snapshot that the log of `id` lacks, up to `through`.
  std::vector<int64_t> holes(const std::string& id, int64_t through) {
    auto snapshot = store(id).real().load_snapshot();
    int64_t from = *snapshot ? (*snapshot)->last_included_seq + 1 : 1;
    std::set<int64_t> held;
    Result<std::vector<LogEntry>> rows = store(id).real().load_log_entries_from(from, through);
    EXPECT_TRUE(rows.ok());
    if (rows.ok())
      for (const LogEntry& entry : *rows) held.insert(entry.seq);
    std::vector<int64_t> missing;
    for (int64_t seq = from; seq <= through; ++seq)
      if (!held.contains(seq)) missing.push_back(seq);
    return missing;
  }
};

// The snapshot and its entries arrive in appends of 64 entries (exchanges 2 to 7, after the
// heartbeat that finds the till empty); a restart after any of them leaves no entry out.
TEST_F(CatchUp, ARestartAtAnyStepOfCatchingUpLeavesNoHole) {
  const std::string leader = "L";
  store_compacted_leader(store(leader));
  for (int restart_after = 2; restart_after <= 7; ++restart_after) {
    SCOPED_TRACE(restart_after);
    const std::string follower = "F" + std::to_string(restart_after);
    const Voters roster{leader, follower, "X"};
    open(leader, roster);
    open(follower, roster);
    elect(leader, "X");
    catch_up(leader, follower, roster, restart_after);
    EXPECT_EQ(holes(follower, 460), std::vector<int64_t>{});
    // The next heartbeat carries the commit point: the till applies through it.
    now_ += 1000;
    LanOutbox beat;
    node(leader).tick(now_, beat);
    LanOutbox answers;
    for (OutgoingLanMessage& message : filter(beat, follower))
      node(follower).handle_consensus_message(leader, message.message, now_, answers);
    // 461 is the entry the leader opened its term with.
    EXPECT_EQ(node(follower).commit_seq(), 461);
    EXPECT_EQ(node(follower).state().applied_seq, 461);
  }
}

// The till restarted during its catch-up leads next, with a till that has nothing: it brings that
// till its whole log, and a new entry commits.
TEST_F(CatchUp, ATillRestartedWhileCatchingUpLeadsATillThatHasNothing) {
  const Voters roster{"t1", "t2", "t3"};
  store_compacted_leader(store("t1"));
  open("t1", roster);
  open("t2", roster);
  elect("t1", "t3");
  catch_up("t1", "t2", roster, 3);
  down_.insert("t1");

  open("t3", roster);
  campaign("t2");
  ASSERT_EQ(node("t2").role(), NodeRole::leader);
  LanOutbox outbox;
  auto seq = node("t2").propose("shared_config", Json{{"changeId", "new"}, {"entityId", "e"}, {"entityType", "product"}},
                                now_, outbox);
  ASSERT_TRUE(seq.ok());
  EXPECT_EQ(*seq, 463);  // after the entries t1's and t2's terms opened with
  deliver(std::move(outbox), now_);
  // The commit point reaches t3 with the heartbeat after it.
  for (int beat = 0; beat < 30 && node("t3").state().applied_seq < 463; ++beat) tick_all(now_ + 500);
  EXPECT_EQ(node("t2").commit_seq(), 463);
  EXPECT_EQ(node("t3").state().applied_seq, 463);
  EXPECT_EQ(holes("t3", 463), std::vector<int64_t>{});
}

}  // namespace
}  // namespace consensus_test
