// The witness step against the LAN test cloud: a till of a two-till branch whose partner is away
// asks the cloud for its vote, and as a witness-backed leader for attestations.
#include <gtest/gtest.h>

#include "core/lan/consensus/cloud_witness.h"
#include "core/lan/consensus/consensus_pass.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "tests/lan/consensus/lan_cluster_fixture.h"
#include "tests/lan/consensus/node_fixture.h"
#include "tests/support/lan_test_cloud.h"
#include "tests/support/settable_clock.h"

namespace consensus_test {
namespace {

using namespace pos;
using namespace pos::testing_support;

// Node time that moves only when the test moves it.
class ScopedNodeClock {
 public:
  // The clock starts at the real monotonic time and then stands still: only `advance` moves it, so
  // waits can be tested to the millisecond.
  ScopedNodeClock() : base_ns_(platform::system_monotonic_ns()), offset_ms_(std::make_shared<std::atomic<int64_t>>(0)) {
    // The lambda holds its own copy of the base and shares the offset, so it reads no member of
    // this object. The offset is in milliseconds and the clock in nanoseconds, hence the factor of
    // 1,000,000.
    platform::set_monotonic_clock_for_tests(
        [base = base_ns_, offset = offset_ms_] { return base + static_cast<uint64_t>(offset->load()) * 1'000'000; });
  }
  // The clock override is process-wide, so it is given up here rather than left in place for the
  // next test.
  ~ScopedNodeClock() { platform::set_monotonic_clock_for_tests({}); }
  void advance(int64_t ms) { *offset_ms_ += ms; }

 private:
  uint64_t base_ns_;
  std::shared_ptr<std::atomic<int64_t>> offset_ms_;
};

// A till T1 whose only partner, T2, is never started, so the witness is the one other vote it can
// get. A test makes the node, lets it campaign, scripts the cloud's answer and then runs the
// witness step, in that order.
class CloudWitness : public LanCluster {
 protected:
  void SetUp() override {
    cloud_ = std::make_unique<LanTestCloud>(env_.root() / "cloud");
    t1_ = &add_till("T1", {"T1", "T2"}, {{"lan.witness.enabled", "true"}});
    // The 40-character key is what the cloud must later see as the bearer of the request.
    ASSERT_TRUE(execute_sql(t1_->scope, "UPDATE tenants SET onboarding_token_plain = '" + std::string(40, 'k') + "'", {}).ok());
    point_at(cloud_->api_url());
  }

  // Changes the one field of the stored onboarding document and writes the rest back as it was.
  // The document must exist before this is called.
  void point_at(const std::string& api_url) {
    Json onboarding = *read_document(t1_->scope, "onboarding").value_or(std::nullopt);
    onboarding["draft"]["posApiUrl"] = api_url;
    ASSERT_TRUE(write_document(t1_->scope, "onboarding", onboarding).ok());
  }

  // The node made by a pass, with `term` − 1 stored as its last term and `entries` log entries.
  void make_node(int64_t term, int64_t log_entries = 0) {
    // The raft state and log must be stored before the pass below, because the node starts from
    // them. With `make_node(7)` the stored term is 6, so the first campaign is for term 7.
    StoreConsensusStore store(t1_->scope);
    ASSERT_TRUE(store.save_raft_state(RaftStateRow{term - 1, std::nullopt, 1, 0}).ok());
    if (log_entries > 0) {
      // The entries carry the stored term, one below the term the node will campaign for.
      ASSERT_TRUE(store.append_log_entries(entries(1, log_entries, term - 1), 0).ok());
    }
    ConsensusCourier courier(t1_->state, std::chrono::seconds(2));
    ASSERT_EQ(run_consensus_pass(t1_->state, courier), PassEnd::next_pass);
    ASSERT_TRUE(view_node(*t1_).has_value());
  }

  // The node's election deadline passes: it campaigns and, T2 being away, wants the witness.
  void campaign(int64_t at_ms = 10'000) {
    // The lock is held until this helper returns, so a test calls `run_witness_step` only after
    // the node is free again.
    ConsensusRuntime& runtime = t1_->consensus();
    auto guard = runtime.node_lock.lock();
    LanOutbox sent;
    // The tick is given a time ahead of the node clock, which itself stays put. A test that
    // campaigns again needs a later time than before, since the last campaign set a new deadline:
    // hence 10,000, 20,000 and 30,000 in the test of unreadable votes.
    runtime.node->tick(node_now_ms() + at_ms, sent);
    ASSERT_TRUE(runtime.node->pending_witness_vote().has_value());
  }

  // The HTTP status is 200 for refusals and unreadable replies too, so the tests turn on what the
  // body says.
  void answer(LanCloudOperation operation, const std::string& body) {
    cloud_->script(operation, stub_reply(200, body), 1);
  }

  // Reads the node under its lock and returns the result by value. Callers must name `T`, as it
  // cannot be deduced from a lambda passed for a `std::function`.
  template <typename T>
  T with_node(const std::function<T(pos::ConsensusNode&)>& read) {
    ConsensusRuntime& runtime = t1_->consensus();
    auto guard = runtime.node_lock.lock();
    return read(*runtime.node);
  }

  // Declared before `cloud_`, so it is destroyed after it and the cloud never outlives the test's
  // clock.
  ScopedNodeClock clock_;
  std::unique_ptr<LanTestCloud> cloud_;
  ClusterTill* t1_ = nullptr;
};

// The campaign leaves a request in the node, the witness step carries it to the cloud, and the
// reply comes back as a vote from "@cloud-witness". With T1's own vote that makes two of two, so
// T1 leads without T2.
TEST_F(CloudWitness, AGrantedVoteCountsTheWitness) {
  make_node(7);
  campaign();
  answer(LanCloudOperation::witness_vote, R"({"granted":true})");
  run_witness_step(t1_->state);
  EXPECT_EQ(lan_lines(t1_->scope).back(), "witness vote term 7: granted (-)");
  EXPECT_TRUE(with_node<bool>([](pos::ConsensusNode& node) { return node.votes().contains("@cloud-witness"); }));
  EXPECT_EQ(view_node(*t1_)->role, NodeRole::leader);
  std::vector<LanCloudRequest> asked = cloud_->requests(LanCloudOperation::witness_vote);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/api/branch-lan/witness/vote");
  // An empty log is reported as sequence 0 of term 0. The term is 7, one more than the stored 6.
  EXPECT_EQ(asked[0].body, (Json{{"branchId", "b1"}, {"lastLogSeq", 0}, {"lastLogTerm", 0}, {"rosterEpoch", 1},
                                 {"term", 7}, {"terminalId", "T1"}}));
  EXPECT_EQ(asked[0].bearer, std::string(40, 'k'));
}

// The `\n` in the raw string is a JSON escape, so the parsed reason holds a real line break. The
// log must show it as a backslash and an n, or one refusal would spread over two lines.
TEST_F(CloudWitness, ARefusalReasonStaysOnOneLine) {
  make_node(7);
  campaign();
  answer(LanCloudOperation::witness_vote, R"({"granted":false,"reason":"R\nX"})");
  run_witness_step(t1_->state);
  EXPECT_EQ(lan_lines(t1_->scope).back(), "witness vote term 7: refused (R\\nX)");
  EXPECT_NE(view_node(*t1_)->role, NodeRole::leader);
}

// A `granted` of the wrong type is neither a grant nor a refusal: the vote is logged as
// unavailable, and the next call to the cloud has to wait 1000 ms.
TEST_F(CloudWitness, AnUnreadableVoteHoldsBackWitnessCallsForASecond) {
  make_node(7);
  campaign();
  answer(LanCloudOperation::witness_vote, R"({"granted":"yes"})");
  run_witness_step(t1_->state);
  const std::string line = lan_lines(t1_->scope).back();
  EXPECT_EQ(line.rfind("witness vote term 7 unavailable: ", 0), 0u) << line;
  EXPECT_NE(line.find("struct WitnessVoteReply"), std::string::npos) << line;

  // One millisecond short of the wait: the step makes no call, yet it uses up the node's request,
  // so a new campaign is needed to raise another.
  clock_.advance(999);
  campaign(20'000);
  run_witness_step(t1_->state);
  EXPECT_EQ(cloud_->requests(LanCloudOperation::witness_vote).size(), 1u) << "held back";
  EXPECT_FALSE(with_node<bool>([](pos::ConsensusNode& node) { return node.pending_witness_vote().has_value(); }))
      << "the request is taken all the same";

  clock_.advance(1);
  campaign(30'000);
  // An empty object is readable: `granted` defaults to false, so this counts as a refusal, unlike
  // the "yes" above.
  answer(LanCloudOperation::witness_vote, R"({})");
  run_witness_step(t1_->state);
  EXPECT_EQ(cloud_->requests(LanCloudOperation::witness_vote).size(), 2u);
  // Three campaigns were held, for terms 7, 8 and 9, though the cloud was asked only for 7 and 9.
  EXPECT_EQ(lan_lines(t1_->scope).back(), "witness vote term 9: refused (-)");
}

TEST_F(CloudWitness, AttestationsRecordTheLeadersSeqAndARefusalWithdrawsTheWitness) {
  make_node(9, 100);
  campaign();
  answer(LanCloudOperation::witness_vote, R"({"granted":true})");
  // The cloud claims 120, beyond the leader's log of 101 entries; the node must record the 101 it
  // sent.
  answer(LanCloudOperation::witness_attest, R"({"ok":true,"attestedLogSeq":120})");
  run_witness_step(t1_->state);
  ASSERT_EQ(view_node(*t1_)->role, NodeRole::leader);
  run_witness_step(t1_->state);
  std::vector<LanCloudRequest> attests = cloud_->requests(LanCloudOperation::witness_attest);
  ASSERT_EQ(attests.size(), 1u);
  // The leader's log ends with the entry that opened its term.
  EXPECT_EQ(attests[0].body, (Json{{"branchId", "b1"}, {"lastLogSeq", 101}, {"lastLogTerm", 9}, {"term", 9},
                                   {"terminalId", "T1"}}));
  EXPECT_EQ(with_node<int64_t>([](pos::ConsensusNode& node) { return node.witness_attested_seq(); }), 101);

  clock_.advance(2000);
  answer(LanCloudOperation::witness_attest, R"({"ok":false,"reason":"R"})");
  run_witness_step(t1_->state);
  EXPECT_EQ(lan_lines(t1_->scope).back(), "witness withdrawn at term 9: R");
  // Neither trace of the witness may remain, the backing of the term or its vote.
  EXPECT_FALSE(with_node<bool>([](pos::ConsensusNode& node) {
    return node.witness_backs_current_term() || node.votes().contains("@cloud-witness");
  }));
}

TEST_F(CloudWitness, TheUrlUnderAnApiBaseAndABareOrigin) {
  make_node(7);
  for (const std::string& base : {cloud_->origin() + "/api/", cloud_->origin()}) {
    point_at(base);
    // Moves the clock on so that the second round's tick comes 10 seconds after the first's and
    // passes the new election deadline.
    clock_.advance(10'000);
    campaign();
    answer(LanCloudOperation::witness_vote, R"({"granted":false})");
    run_witness_step(t1_->state);
    ASSERT_FALSE(cloud_->requests(LanCloudOperation::witness_vote).empty()) << base;
    EXPECT_EQ(cloud_->requests(LanCloudOperation::witness_vote).back().target, "/api/branch-lan/witness/vote") << base;
  }
  // One request for each base. Without this count, the second round could pass on the request left
  // by the first.
  EXPECT_EQ(cloud_->requests(LanCloudOperation::witness_vote).size(), 2u);
}

TEST(WitnessReplies, ReadAsTheirStructs) {
  EXPECT_FALSE(read_witness_vote_reply(Json::object())->granted);
  EXPECT_FALSE(read_witness_vote_reply(Json{{"granted", true}, {"reason", nullptr}})->reason.has_value());
  // Fields may be missing, but one of the wrong type fails the whole reply, and the error names
  // the struct.
  for (const Json& bad : {Json::array(), Json{{"granted", "yes"}}, Json{{"reason", 3}}}) {
    auto read = read_witness_vote_reply(bad);
    ASSERT_FALSE(read.ok()) << bad.dump();
    EXPECT_NE(read.error().message.find("struct WitnessVoteReply"), std::string::npos) << read.error().message;
  }
  auto attest = read_witness_attest_reply(Json{{"ok", true}});
  ASSERT_TRUE(attest.ok());
  EXPECT_EQ(attest->attested_log_seq, 0);
  // No value is converted: 1 is not a boolean, 1.5 is not rounded and "9" is not parsed.
  for (const Json& bad : {Json(7), Json{{"ok", 1}}, Json{{"attestedLogSeq", 1.5}}, Json{{"attestedLogSeq", "9"}}}) {
    auto read = read_witness_attest_reply(bad);
    ASSERT_FALSE(read.ok()) << bad.dump();
    EXPECT_NE(read.error().message.find("struct WitnessAttestReply"), std::string::npos) << read.error().message;
  }
}

}  // namespace
}  // namespace consensus_test
