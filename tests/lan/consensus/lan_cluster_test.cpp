// Three tills of one branch in one process, each with its own store, listener and node thread,
// talking over mutual TLS on loopback.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <thread>

#include "core/base/time_ids.h"
#include "core/lan/consensus/consensus_config.h"
#include "core/lan/consensus/consensus_dispatch.h"
#include "core/lan/consensus/consensus_pass.h"
#include "core/lan/consensus/consensus_thread.h"
#include "core/lan/pki/lan_tls_credentials.h"
#include "core/lan/transport/lan_peer_client.h"
#include "core/local_db/sql_helpers.h"
#include "tests/lan/consensus/node_fixture.h"
#include "core/sync/sync_runtime.h"
#include "desktop/till_routes.h"
#include "tests/lan/consensus/lan_cluster_fixture.h"

namespace consensus_test {
namespace {

using namespace pos;
using namespace std::chrono_literals;

// With three members a majority is two, so the branch can still elect and commit after losing one
// till, and a candidate needs just one vote besides its own.
const std::vector<std::string> kRoster{"T1", "T2", "T3"};
const std::map<std::string, std::string> kQuick{{"lan.electionTimeoutMs", "500"}, {"lan.heartbeatMs", "100"}};

TEST_F(LanCluster, ElectsOneLeaderAndAnotherWhenItIsSwitchedOff) {
  start_cluster(kRoster, kQuick);
  std::string leader;
  // `settled` fills `leader` as it succeeds, so the name may be used only after this assertion has
  // passed.
  ASSERT_TRUE(eventually([&] { return settled(kRoster, &leader); }, 5s)) << "no settled leader within 5 s";
  const int64_t first_term = view_node(till(leader))->term;
  // The leader's roster publishing: a follower that holds the branch log may campaign itself.
  ASSERT_TRUE(publish_roster(till(leader)));
  ASSERT_TRUE(eventually(
      [&] {
        // The leader's own commit is not enough: a follower learns the commit position from a
        // later append, so each till is polled until its own `commit_seq` has moved off 0.
        for (const std::string& id : kRoster)
          if (view_node(till(id))->commit_seq < 1) return false;
        return true;
      },
      5s));

  // Both must stop. The node thread sends the heartbeats that keep the followers from campaigning,
  // and the listener would still take messages from the other two.
  stop_node(till(leader));
  stop_listener(till(leader));
  std::vector<std::string> rest;
  for (const std::string& id : kRoster)
    if (id != leader) rest.push_back(id);
  std::string next;
  // Only the two tills left are looked at. They still form a majority of the roster of three, but
  // just barely: the winner needs the other one's vote as well as its own.
  ASSERT_TRUE(eventually([&] { return settled(rest, &next) && next != leader; }, 5s)) << "no new leader within 5 s";
  // Raft allows one leader a term, so a different leader must have won in a later one.
  EXPECT_GT(view_node(till(next))->term, first_term);
}

TEST_F(LanCluster, ASilentFollowerDoesNotHoldUpTheHeartbeats) {
  // A pass that waited for the silent peer would leave the live follower at least the peer limit
  // (2 s) without an append, and it would campaign. The bounds sit well between that and the
  // 100 ms heartbeat, so a loaded machine's scheduling does not decide the outcome.
  start_cluster(kRoster, {{"lan.electionTimeoutMs", "1500"}, {"lan.heartbeatMs", "100"}});
  std::string leader;
  ASSERT_TRUE(eventually([&] { return settled(kRoster, &leader); }, 5s));
  std::vector<std::string> followers;
  for (const std::string& id : kRoster)
    if (id != leader) followers.push_back(id);
  const std::string silent = followers[0];
  const std::string live = followers[1];
  // The real listener goes first, then the leader is pointed at a port that accepts and stays
  // mute. Its connections to this follower therefore open but never get through the TLS handshake,
  // unlike a closed port, which would refuse at once.
  stop_node(till(silent));
  stop_listener(till(silent));
  SilentPeer hung;
  record_peer(till(leader), silent, hung.endpoint());

  const int64_t term = view_node(till(leader))->term;
  int64_t longest_gap = 0;
  // Ten seconds span five peer limits of 2 s and more than six election timeouts of 1.5 s, so a
  // pass that waits for the mute peer would show up several times.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    {
      // The inner block lets go of the live follower's lock before the sleep. Holding it across
      // the loop would keep the follower from recording appends and create the very gap being
      // measured.
      ConsensusRuntime& runtime = till(live).consensus();
      auto guard = runtime.node_lock.lock();
      ASSERT_TRUE(runtime.node.has_value());
      auto heard = runtime.node->last_contact().find(leader);
      ASSERT_NE(heard, runtime.node->last_contact().end());
      // Both values come from the node's clock. With an append every 100 ms the reading climbs to
      // about 100 and drops back; a leader stuck for one peer limit would push it to about 2000.
      longest_gap = std::max(longest_gap, node_now_ms() - heard->second);
    }
    std::optional<NodeView> lead = view_node(till(leader));
    ASSERT_TRUE(lead.has_value());
    ASSERT_EQ(lead->role, NodeRole::leader);
    // An election raises the term even when the same till wins it again, so comparing roles alone
    // would miss one.
    ASSERT_EQ(lead->term, term) << "an election was held";
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LT(longest_gap, 1000) << "the live follower went " << longest_gap << " ms without an append";
}

TEST_F(LanCluster, AnotherTillAtAPeersAddressIsNeverAskedNorCounted) {
  // T1 is told of no address but T3's, and its roster of three needs two votes. A single forged
  // vote counted for T3 would thus be enough to make it leader.
  ClusterTill& t1 = add_till("T1", kRoster, kQuick);
  ClusterTill& t2 = add_till("T2", kRoster);
  start_listener(t1);
  // T2's certificate at the address T1 holds for T3, answering as T3 would: every vote granted,
  // every append taken.
  std::atomic<int> asked{0};
  LanRouteHooks forged;
  // The hook runs on the listener's side while the test reads the count, hence the atomic. It
  // repeats the asker's term, because an answer from another term would not count.
  forged.consensus_hook = [&asked](const ApiState&, const PeerIdentity&, const LanMessage& message) {
    ++asked;
    if (const auto* vote = std::get_if<VoteRequest>(&message)) {
      return std::optional<LanMessage>(VoteResponse{Envelope{1, vote->envelope.term, 1, "T3"}, true, std::nullopt});
    }
    // The acknowledged position is the last entry sent: `prev_seq` 4 with two entries gives 6.
    const auto& append = std::get<AppendRequest>(message);
    return std::optional<LanMessage>(AppendResponse{Envelope{1, append.envelope.term, 1, "T3"}, true,
                                                    append.prev_seq + static_cast<int64_t>(append.entries.size()),
                                                    std::nullopt});
  };
  // The listener must be bound before its endpoint can be recorded, and the record must be there
  // before the node starts looking for T3.
  start_listener(t2, forged);
  record_peer(t1, "T3", t2.endpoint());
  start_node(t1);

  // T1's courier finds T2's certificate where it looks for T3 and stops there, before a word is
  // written; the address is then no longer used.
  ASSERT_TRUE(eventually(
      [&] {
        for (const PeerRecord& record : list_known_peers(t1.lan->peers))
          if (record.terminal_id == "T3") return record.refused_address == std::optional<tcp::endpoint>(t2.endpoint());
        return false;
      },
      20s))
      << "T1 never tried T3's address";
  // The refusal has been recorded by now, so a count of 0 means the connection was tried and
  // dropped without the hook being reached.
  EXPECT_EQ(asked.load(), 0);
  ConsensusRuntime& runtime = t1.consensus();
  auto guard = runtime.node_lock.lock();
  ASSERT_TRUE(runtime.node.has_value());
  // The history also shows a leadership that was won and lost again before this look, which the
  // present role would hide.
  for (const auto& [at, role] : runtime.node->role_history()) EXPECT_NE(role, NodeRole::leader);
  EXPECT_FALSE(runtime.node->votes().contains("T3"));
}

TEST_F(LanCluster, AFlagNotExactlyTrueEndsTheThreadAndTrueStartsANewOne) {
  ClusterTill& t1 = add_till("T1", kRoster, kQuick);
  start_listener(t1);
  start_node(t1);
  ASSERT_TRUE(eventually([&] { return view_node(t1).has_value(); }, 10s));
  std::vector<std::string> lines = new_lan_lines(t1);
  // Many passes may have run by now, but the line belongs to the making of the node and is written
  // once.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "branch-raft node started as T1"), 1);

  // The thread reads the setting itself and ends without being stopped from here. The node goes
  // with it, so a till that is switched off holds no role or term in memory.
  set_setting(t1, "lan.enabled", "TRUE");
  ASSERT_TRUE(eventually([&] { return !t1.consensus().started.load(); }, 10s)) << "the thread did not end";
  EXPECT_FALSE(view_node(t1).has_value());
  // With the flag still "TRUE" the call returns without starting anything, and `started` stays
  // false.
  start_consensus_thread(t1.state);
  EXPECT_FALSE(t1.consensus().started.load());

  set_setting(t1, "lan.enabled", "true");
  start_node(t1);
  ASSERT_TRUE(eventually([&] { return view_node(t1).has_value(); }, 10s));
}

TEST_F(LanCluster, TheTillsSyncRuntimeStartsTheNodeThread) {
  ClusterTill& t1 = add_till("T1", kRoster, kQuick);
  std::shared_ptr<const SyncRuntime> sync = till_sync_runtime();
  sync->lan->start_consensus_thread(t1.state);
  EXPECT_FALSE(t1.consensus().started.load()) << "no listener yet";
  start_listener(t1);
  sync->lan->start_consensus_thread(t1.state);
  // `started` is set by the time the call returns, so it needs no waiting; the node itself appears
  // only with a later pass.
  EXPECT_TRUE(t1.consensus().started.load());
  EXPECT_TRUE(eventually([&] { return view_node(t1).has_value(); }, 10s));
}

TEST_F(LanCluster, WithoutARosterNoNodeIsMadeAndTheVoteRouteIsNotReady) {
  ClusterTill& t1 = add_till("T1", kRoster);
  ClusterTill& t2 = add_till("T2", kRoster);
  start_listener(t1);
  auto tls = load_lan_client_tls(t2.scope);
  ASSERT_TRUE(tls.ok());
  VoteRequest vote{Envelope{1, 1, 1, "T2"}, 0, 0};
  // T2 calls with its own certificate and expects T1's at the other end, so the 503 below comes
  // from the route and not from a failed handshake.
  Result<LanPeerReply> answer = call_lan_peer(t1.endpoint(), "T1", *tls, "POST", "/lan/v1/vote", serialize_vote_request(vote), 10s);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(answer->reply_status, 503);
  EXPECT_EQ(answer->reply_body, (Json{{"error", "ERR_NOT_READY"}, {"v", 1}}));

  // Until here the roster was stored and merely no node was running; from here on there is nothing
  // to make a node from.
  ASSERT_TRUE(execute_sql(t1.scope, "DELETE FROM lan_roster", {}).ok());
  start_consensus_thread(t1.state);
  EXPECT_FALSE(t1.consensus().started.load()) << "no roster: nothing to start";
  ConsensusCourier courier(t1.state, 2s);
  // A missing roster does not end the thread: the pass reports `next_pass`, so a later one looks
  // again.
  EXPECT_EQ(run_consensus_pass(t1.state, courier), PassEnd::next_pass);
  EXPECT_FALSE(view_node(t1).has_value());
  EXPECT_FALSE(lan_has_live_quorum(t1.state));
  EXPECT_FALSE(dispatch_consensus_message(t1.state, identity_of(t2), vote).has_value());
}

TEST_F(LanCluster, AnUnreadableSnapshotMakesNoNodeAndIsReportedOnce) {
  ClusterTill& t1 = add_till("T1", kRoster);
  StoreConsensusStore store(t1.scope);
  // `leases` holds a text here. Saving succeeds all the same, and the fault shows only when a pass
  // tries to build the node from the snapshot.
  ASSERT_TRUE(store.save_snapshot(OrderedJson{{"leases", "none"}}, 4, 1, 0).ok());
  ConsensusCourier courier(t1.state, 2s);
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(run_consensus_pass(t1.state, courier), PassEnd::next_pass);
  EXPECT_FALSE(view_node(t1).has_value());
  std::vector<std::string> errors = lan_lines(t1.scope, "ERROR");
  ASSERT_EQ(errors.size(), 1u);
  // `rfind` with position 0 is a prefix test; the reason after the colon is left open.
  EXPECT_EQ(errors[0].rfind("branch log snapshot unreadable: ", 0), 0u) << errors[0];
  EXPECT_TRUE(new_lan_lines(t1).empty());
}

TEST_F(LanCluster, OnlyAFollowerOrLeaderThatKnowsItsLeaderHasALiveQuorum) {
  ClusterTill& t1 = add_till("T1", {"T1", "T2"});
  ConsensusCourier courier(t1.state, 2s);
  ASSERT_EQ(run_consensus_pass(t1.state, courier), PassEnd::next_pass);
  ConsensusRuntime& runtime = t1.consensus();
  // Each step changes the node under its lock and checks that the node itself counts a live
  // quorum. A false answer from `lan_has_live_quorum` must then come from the role or the unknown
  // leader. The guard ends before that call, which finds the lock free.
  auto quorum_of = [&](const std::function<void(pos::ConsensusNode&, int64_t)>& change) {
    {
      auto guard = runtime.node_lock.lock();
      change(*runtime.node, node_now_ms());
      EXPECT_TRUE(runtime.node->has_live_quorum(node_now_ms()));
    }
    return lan_has_live_quorum(t1.state);
  };
  LanOutbox sent;
  EXPECT_FALSE(quorum_of([](pos::ConsensusNode& node, int64_t now) { node.note_peer_contact("T2", now); }))
      << "discovering";
  EXPECT_FALSE(quorum_of([&](pos::ConsensusNode& node, int64_t now) {
    // Past the first election deadline, while T2 still counts as heard from.
    node.tick(now + 4000, sent);
    ASSERT_EQ(node.role(), NodeRole::candidate);
  })) << "candidate";
  EXPECT_FALSE(quorum_of([](pos::ConsensusNode& node, int64_t now) {
    // Stepping down to the term it already holds makes the candidate a follower without naming
    // anyone as leader.
    node.step_down(*node.stored_current_term(), now);
    ASSERT_FALSE(node.leader_id().has_value());
  })) << "follower without a leader";
  EXPECT_TRUE(quorum_of([&](pos::ConsensusNode& node, int64_t now) {
    // An empty append one term ahead is a heartbeat from a newer leader: a node at term 1 gets one
    // of term 2 and takes T2 as its leader.
    node.handle_consensus_message("T2", append("T2", *node.stored_current_term() + 1, 0, 0, {}, 0), now, sent);
    ASSERT_EQ(node.leader_id(), std::optional<std::string>("T2"));
  })) << "follower of T2";
  // The node is still T2's follower with a live quorum; the trailing space in the setting alone
  // turns the answer to false.
  set_setting(t1, "lan.enabled", "true ");
  EXPECT_FALSE(lan_has_live_quorum(t1.state)) << "the LAN switched off";
}

}  // namespace
}  // namespace consensus_test
