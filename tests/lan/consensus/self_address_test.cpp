// A till that reaches itself at another till's address: a stale directory or multicast entry
// after the DHCP server gave that address to this till, or two tills tried on one host. Its own
// listener must never make it follow or answer itself.
#include <gtest/gtest.h>

#include "core/base/time_ids.h"
#include "core/lan/consensus/consensus_dispatch.h"
#include "core/lan/consensus/consensus_pass.h"
#include "core/lan/pki/lan_tls_credentials.h"
#include "core/lan/transport/lan_peer_client.h"
#include "core/lan/transport/peer_probe.h"
#include "tests/lan/consensus/lan_cluster_fixture.h"
#include "tests/lan/consensus/node_fixture.h"
#include "tests/lan/consensus/simulated_witness.h"

namespace consensus_test {
namespace {

using namespace pos;
using namespace std::chrono_literals;

const std::vector<std::string> kPair{"T1", "T2"};

std::optional<PeerRecord> record_of(const ClusterTill& till, const std::string& terminal_id) {
  for (const PeerRecord& record : list_known_peers(till.lan->peers))
    if (record.terminal_id == terminal_id) return record;
  return std::nullopt;
}

TEST_F(LanCluster, ALeaderWhoseRegistryListsAVoterAtItsOwnListenerKeepsLeading) {
  ClusterTill& t1 = add_till_with_node("T1", kPair);
  start_listener(t1);
  record_peer(t1, "T2", t1.endpoint());
  Result<std::shared_ptr<const LanTlsConfig>> tls = load_lan_client_tls(t1.scope);
  ASSERT_TRUE(tls.ok()) << tls.error().message;
  ConsensusCourier courier(t1.state, 2s);
  SimulatedWitness witness;

  // The node thread's pass in simulated time: tick, the witness's answers, the courier.
  int64_t start = 0;
  on_node(t1, [&](pos::ConsensusNode& node, int64_t now, LanOutbox&) {
    start = now;
    node.set_witness_enabled(true);
  });
  auto pass = [&](int64_t at) {
    LanOutbox sent;
    on_node(t1, [&](pos::ConsensusNode& node, int64_t, LanOutbox&) {
      node.tick(at, sent);
      if (auto ask = node.take_pending_witness_vote()) node.on_witness_vote(ask->term, witness.vote("T1", *ask), at, sent);
      if (auto ask = node.witness_attest_request(at))
        if (auto seq = witness.attest("T1", *ask)) node.on_witness_attest(ask->term, *seq, at);
    });
    courier.send_consensus_messages(std::move(sent), *tls);
    ASSERT_TRUE(eventually(
        [&] {
          courier.run_for(5ms);
          return courier.open_requests() == 0;
        },
        10s));
  };
  int64_t at = start + 10'000;
  pass(at);
  std::optional<NodeView> led = view_node(t1);
  ASSERT_TRUE(led.has_value());
  ASSERT_EQ(led->role, NodeRole::leader) << "the witness's vote makes T1 leader of {T1, T2}";

  for (const int64_t until = at + 30'000; at < until;) {
    at += 100;
    pass(at);
    std::optional<NodeView> view = view_node(t1);
    ASSERT_TRUE(view.has_value());
    ASSERT_EQ(view->role, NodeRole::leader) << "at " << at - start << " ms";
    ASSERT_EQ(view->leader, std::optional<std::string>("T1"));
    ASSERT_EQ(view->term, led->term) << "at " << at - start << " ms";
  }
  // The first append found T1 at T2's address, before a word was written, and the address is
  // not used again.
  std::optional<PeerRecord> t2 = record_of(t1, "T2");
  ASSERT_TRUE(t2.has_value());
  EXPECT_EQ(t2->refused_address, std::optional<tcp::endpoint>(t1.endpoint()));
  EXPECT_FALSE(resolve_peer_address(t1.lan->peers, "T2", now_unix_ms()).has_value());
  ASSERT_TRUE(t2->last_error.has_value());
  EXPECT_NE(t2->last_error->find("answered as 'T1'"), std::string::npos) << "the status shows why: " << *t2->last_error;

  PeerProbeSetup probe;
  probe.client_tls = [scope = t1.scope] { return load_lan_client_tls(scope); };
  ASSERT_TRUE(probe_peers(t1.state, probe, {{"T2", t1.endpoint()}}).ok());
  t2 = record_of(t1, "T2");
  ASSERT_TRUE(t2 && t2->last_error.has_value());
  EXPECT_NE(t2->last_error->find("answered as 'T1'"), std::string::npos) << *t2->last_error;
  EXPECT_FALSE(t2->reachable);

  // The directory's next, true address for T2 is used again.
  record_peer(t1, "T2", tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.2"), t1.port()));
  EXPECT_TRUE(resolve_peer_address(t1.lan->peers, "T2", now_unix_ms()).has_value());
}

TEST_F(LanCluster, AVoteAndAnAppendSignedWithTheTillsOwnCertificateAreRefusedAndChangeNoTerm) {
  ClusterTill& t1 = add_till_with_node("T1", kPair);
  start_listener(t1);
  const std::optional<NodeView> before = view_node(t1);
  ASSERT_TRUE(before.has_value());
  StoreConsensusStore store(t1.scope);
  const Result<RaftStateRow> row_before = store.load_raft_state();
  ASSERT_TRUE(row_before.ok());
  // T1's own client identity, as a courier with T1's address for T2 would present it. The call is
  // made to "T1", as addressed, so only the route stands between it and the node.
  Result<std::shared_ptr<const LanTlsConfig>> own = load_lan_client_tls(t1.scope);
  ASSERT_TRUE(own.ok()) << own.error().message;
  const Json refused{{"error", "ERR_IDENTITY"}, {"v", 1}};
  struct Case {
    const char* path;
    Json body;
  } cases[] = {
      {"/lan/v1/vote", serialize_vote_request(vote_request("T1", before->term + 5, 9, before->term + 4))},
      {"/lan/v1/append", serialize_append_request(append("T1", before->term + 7, 0, 0, entries(1, 2, 1), 2))},
      {"/lan/v1/lease/request", Json{{"from", "T1"}, {"count", 10}}},
      {"/lan/v1/stock/decrement", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<LanPeerReply> answer = call_lan_peer(t1.endpoint(), "T1", *own, "POST", c.path, c.body, 10s);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->reply_status, 403);
    EXPECT_EQ(answer->reply_body, refused);
  }
  const std::optional<NodeView> after = view_node(t1);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->term, before->term);
  EXPECT_EQ(after->role, before->role);
  EXPECT_EQ(after->leader, before->leader);
  EXPECT_EQ(after->commit_seq, before->commit_seq);
  EXPECT_EQ(store.last_log_seq().value_or(-1), 0);
  const Result<RaftStateRow> row_after = store.load_raft_state();
  ASSERT_TRUE(row_after.ok());
  EXPECT_EQ(row_after.value(), row_before.value());
}

}  // namespace
}  // namespace consensus_test
