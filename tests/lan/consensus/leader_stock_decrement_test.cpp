// The leader's stock decrement on a lone leader and a follower, and its action's answers.
#include <gtest/gtest.h>

#include "core/lan/consensus/branch_leader_calls.h"
#include "core/lan/consensus/leader_stock_decrement.h"
#include "core/lan/consensus/lan_leader_actions.h"
#include "core/lan/leases/alloc_state.h"
#include "tests/lan/consensus/lan_cluster_fixture.h"

namespace consensus_test {
namespace {

using namespace pos;
using namespace std::chrono_literals;

// Ten election timeouts of 500 ms fit in the 5 s that lone_leader waits, so a first election that
// comes to nothing still leaves time for others.
const std::map<std::string, std::string> kQuick{{"lan.electionTimeoutMs", "500"}, {"lan.heartbeatMs", "100"}};

// The location is fixed, so a product "p" is counted under the stock key "p:loc", the one the
// tests read back. Leaving out the last two arguments gives a line with an empty change id and a
// hint of 0.
DecrementLine decrement_line(const std::string& product, double qty, const std::string& change_id = {},
                             double hint = 0) {
  return DecrementLine{product, "loc", qty, change_id, hint};
}

class LeaderStockDecrement : public LanCluster {
 protected:
  // T1 alone in its roster, leading itself: every proposal commits inside propose.
  ClusterTill& lone_leader() {
    start_cluster({"T1"}, kQuick);
    std::string leader;
    // EXPECT rather than ASSERT, since a fatal assertion needs a void function and this one
    // returns a reference. A cluster that never settles is recorded as a failure, and the test
    // runs on.
    EXPECT_TRUE(eventually([&] { return settled({"T1"}, &leader); }, 5s));
    return till("T1");
  }
  // decrement_stock_as_leader under the node lock, with the log's last seq before and after.
  DecrementResult decrement(ClusterTill& till, const std::vector<DecrementLine>& lines, int64_t* before = nullptr,
                            int64_t* after = nullptr) {
    DecrementResult result;
    // Both readings are taken in the same callback as the decrement, so no other work on the node
    // can add an entry between them. Equal readings therefore mean that this call appended
    // nothing.
    on_node(till, [&](ConsensusNode& node, int64_t now, LanOutbox& sent) {
      if (before) *before = node.projected_state()->applied_seq;
      result = decrement_stock_as_leader(node, lines, now, sent);
      if (after) *after = node.projected_state()->applied_seq;
    });
    return result;
  }
  AllocState committed(ClusterTill& till) {
    AllocState state;
    // The state is copied out, so the caller can examine it after the callback has ended without
    // holding the node.
    on_node(till, [&](ConsensusNode& node, int64_t, LanOutbox&) { state = node.state(); });
    return state;
  }
  // A batch that went through has no error to give: the failure is recorded and a default error
  // returned, so the callers' field comparisons need no null check.
  static DecrementError error_of(const DecrementResult& result) {
    const DecrementError* error = std::get_if<DecrementError>(&result);
    EXPECT_TRUE(error);
    return error ? *error : DecrementError{};
  }
};

TEST_F(LeaderStockDecrement, RefusesTheWholeBatchBeforeProposingAnything) {
  ClusterTill& t1 = lone_leader();
  struct Case {
    const char* name;
    std::vector<DecrementLine> lines;
    DecrementError expected;
  };
  // In the first case the hint puts "p" at 4 and the first line takes 3, so the second finds 1 and
  // asks for 2. The first line would fit alone, yet it must not be proposed either. In the second
  // case a good line stands ahead of the bad one for the same reason.
  const std::vector<Case> cases = {
      {"3 and 2 of 4", {decrement_line("p", 3, "a", 4), decrement_line("p", 2, "b", 4)},
       {"ERR_INSUFFICIENT", "p", 1, 2}},
      {"qty 0", {decrement_line("p", 1, "a", 4), decrement_line("q", 0, "b", 4)}, {"ERR_INVALID_QTY", "q", 0, 0}},
      {"qty -1", {decrement_line("q", -1, "b", 4)}, {"ERR_INVALID_QTY", "q", 0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t before = 0, after = 0;
    DecrementError error = error_of(decrement(t1, c.lines, &before, &after));
    EXPECT_EQ(error.code, c.expected.code);
    EXPECT_EQ(error.product_id, c.expected.product_id);
    EXPECT_EQ(error.available, c.expected.available);
    EXPECT_EQ(error.requested, c.expected.requested);
    EXPECT_EQ(after, before) << "nothing proposed";
  }

  // The hint of a key without a level counts the leases out of it too.
  on_node(t1, [](ConsensusNode& node, int64_t now, LanOutbox& sent) {
    // The assertion leaves only this lambda, so after a refused grant the decrement below still
    // runs. The 60 s lifetime keeps the lease in force for it.
    ASSERT_TRUE(node.propose("lease_grant",
                             Json{{"kind", "stock"}, {"leaseId", "S1"}, {"quantity", 5}, {"scope", "h:loc"},
                                  {"terminalId", "T2"}, {"ttlMs", 60000}},
                             now, sent)
                    .ok());
  });
  // The hint of 5 less the 5 units leased to T2 leaves 0, so even one unit is refused.
  DecrementError leased = error_of(decrement(t1, {decrement_line("h", 1, "c", 5)}));
  EXPECT_EQ(leased.code, "ERR_INSUFFICIENT");
  EXPECT_EQ(leased.available, 0);
}

TEST_F(LeaderStockDecrement, ProposesOneEntryPerLineAndSkipsWhatItRecordedBefore) {
  ClusterTill& t1 = lone_leader();
  int64_t before = 0;
  DecrementResult result =
      decrement(t1, {decrement_line("p", 1, "o1:p", 10), decrement_line("p", 2, "o2:p", 10),
                     decrement_line("p", 3, "o3:p", 10)},
                &before);
  const auto* outcomes = std::get_if<std::vector<DecrementOutcome>>(&result);
  ASSERT_TRUE(outcomes);
  ASSERT_EQ(outcomes->size(), 3u);
  // Every line carries the hint 10, but it sets the level only once: 10 - 1 = 9, 9 - 2 = 7, 7 - 3
  // = 4. Applying the hint afresh to each line would give 9, 8 and 7.
  const double remaining[] = {9, 7, 4};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*outcomes)[i].seq, before + 1 + static_cast<int64_t>(i));
    EXPECT_EQ((*outcomes)[i].remaining, remaining[i]);
    EXPECT_FALSE((*outcomes)[i].duplicate);
  }
  EXPECT_EQ(highest_entry_seq(*outcomes), before + 3);
  AllocState state = committed(t1);
  EXPECT_EQ(state.applied_seq, before + 3) << "each applied on return";
  EXPECT_EQ(state.stock.at("p:loc"), 4);

  int64_t again_before = 0, again_after = 0;
  // The change id "o2:p" is already recorded, so the line takes nothing. What it answers is the
  // present level, 4, and not the 7 that was left when it was first applied.
  DecrementResult again = decrement(t1, {decrement_line("p", 2, "o2:p", 10)}, &again_before, &again_after);
  const auto* repeated = std::get_if<std::vector<DecrementOutcome>>(&again);
  ASSERT_TRUE(repeated);
  ASSERT_EQ(repeated->size(), 1u);
  EXPECT_TRUE((*repeated)[0].duplicate);
  EXPECT_EQ((*repeated)[0].status, DecrementOutcome::Status::duplicate);
  EXPECT_EQ((*repeated)[0].remaining, 4);
  EXPECT_EQ(again_after, again_before) << "no entry";
  // A duplicate has no entry of its own, so a batch made only of duplicates has no highest seq to
  // wait for.
  EXPECT_FALSE(highest_entry_seq(*repeated));
}

TEST_F(LeaderStockDecrement, TheActionAnswersEachCaseOfItsBody) {
  ClusterTill& t1 = lone_leader();
  struct Case {
    const char* name;
    Json body;
    uint16_t status;
    Json answer;
  };
  const Json line{{"changeId", "o1:p"}, {"locationId", "loc"}, {"productId", "p"}, {"qty", 2}, {"availableHint", 5}};
  // The cases run in order on one leader and build on each other. The line with hint 5 and qty 2
  // leaves 3, its repeat still reports 3, and the request for 4 is then measured against that 3
  // without a hint. Missing lines are an error, while an empty array is a valid batch that commits
  // nothing.
  const std::vector<Case> cases = {
      {"no lines", Json{{"v", 1}}, 400, Json{{"error", "lines is required"}}},
      {"a line without locationId", Json{{"lines", {Json{{"productId", "p"}, {"qty", 1}}}}}, 400,
       Json{{"error", "ERR_MALFORMED"}}},
      {"empty lines", Json{{"lines", Json::array()}}, 200, Json{{"committed", Json::array()}, {"v", 1}}},
      {"a line", Json{{"lines", {line}}}, 200,
       Json{{"committed", {Json{{"duplicate", false}, {"remaining", 3}}}}, {"v", 1}}},
      {"the same line again", Json{{"lines", {line}}}, 200,
       Json{{"committed", {Json{{"duplicate", true}, {"remaining", 3}}}}, {"v", 1}}},
      {"too many", Json{{"lines", {Json{{"changeId", "o2:p"}, {"locationId", "loc"}, {"productId", "p"}, {"qty", 4}}}}},
       409, Json{{"available", 3}, {"error", "ERR_INSUFFICIENT"}, {"productId", "p"}, {"requested", 4}, {"v", 1}}},
      {"qty 0", Json{{"lines", {Json{{"changeId", "o3:p"}, {"locationId", "loc"}, {"productId", "p"}, {"qty", 0}}}}},
       503, Json{{"available", 0}, {"error", "ERR_INVALID_QTY"}, {"productId", "p"}, {"requested", 0}, {"v", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LanActionAnswer answer = run_lan_action(t1.state, "T2", "stock_decrement", c.body);
    EXPECT_EQ(answer.status, c.status);
    // Whole bodies are compared, so an added or dropped field fails the case as much as a wrong
    // value does.
    EXPECT_EQ(answer.body, c.answer);
  }

  // T5 shares its roster with T4, so it is not the lone voter that T1 is. The refusal names the
  // first line of the batch, "first" with qty 2.
  ClusterTill& follower = add_till_with_node("T5", {"T4", "T5"});
  DecrementError error = error_of(decrement(follower, {decrement_line("first", 2), decrement_line("second", 1)}));
  EXPECT_EQ(error.code, "ERR_NOT_LEADER");
  EXPECT_EQ(error.product_id, "first");
  EXPECT_EQ(error.requested, 2);
  // The leader answered 200 to this same empty array, so the 409 shows that leadership is checked
  // before the lines are looked at.
  LanActionAnswer not_leader = decrement_guarded_stock(follower.state, Json{{"lines", Json::array()}});
  EXPECT_EQ(not_leader.status, 409);
  EXPECT_EQ(not_leader.body["error"], "ERR_NOT_LEADER");
  // Only the key's presence is checked; its value is left open.
  EXPECT_TRUE(not_leader.body.contains("leaderId"));
}

TEST_F(LeaderStockDecrement, ATillLeadingItselfIsAskedInProcess) {
  ClusterTill& t1 = lone_leader();
  BranchLeaderView view = read_branch_leader(t1.state);
  ASSERT_TRUE(std::holds_alternative<BranchLeader>(view));
  EXPECT_EQ(std::get<BranchLeader>(view).terminal_id, "T1");
  // With the listener stopped before the call, a request sent over the network to T1 could not be
  // answered, so an answer proves the in-process path.
  stop_listener(t1);
  LeaderCallOutcome own = call_branch_leader(t1.state, "T1", "T1", "stock_decrement", Json{{"lines", Json::array()}});
  ASSERT_TRUE(std::holds_alternative<LanActionAnswer>(own)) << "no network call";
  EXPECT_EQ(std::get<LanActionAnswer>(own).body, (Json{{"committed", Json::array()}, {"v", 1}}));
  LeaderCallOutcome elsewhere = call_branch_leader(t1.state, "T1", "T7", "stock_decrement", Json::object());
  ASSERT_TRUE(std::holds_alternative<LeaderCallFailure>(elsewhere));
  EXPECT_EQ(std::get<LeaderCallFailure>(elsewhere).kind, LeaderCallFailure::Kind::no_address);
  // T8 is added without a consensus node, unlike T5 above, which is what separates "not started"
  // from a node that knows no leader.
  BranchLeaderView none = read_branch_leader(add_till("T8", {"T8"}).state);
  ASSERT_TRUE(std::holds_alternative<LeaderUnknown>(none));
  EXPECT_EQ(std::get<LeaderUnknown>(none), LeaderUnknown::node_not_started);
}

}  // namespace
}  // namespace consensus_test
