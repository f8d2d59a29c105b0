// The leader's actions and the till's receipt-number leases on tills of branch b1 in one process:
// a till leading itself alone, and tills that ask their leader over the LAN routes.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/base/time_ids.h"
#include "core/lan/consensus/consensus_dispatch.h"
#include "core/lan/consensus/consensus_transport.h"
#include "core/lan/consensus/lan_leader_actions.h"
#include "core/lan/consensus/receipt_lease_refill.h"
#include "core/lan/leases/receipt_number_lease.h"
#include "core/lan/leases/sale_lan_answers.h"
#include "core/lan/pki/lan_tls_credentials.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "tests/lan/consensus/lan_cluster_fixture.h"
#include "desktop/till_routes.h"
#include "core/sync/sync_runtime.h"
#include "tests/support/lan_test_cloud.h"

namespace consensus_test {
namespace {

using namespace pos;
using namespace std::chrono_literals;

const std::map<std::string, std::string> kQuick{{"lan.electionTimeoutMs", "500"}, {"lan.heartbeatMs", "100"}};

class LeaderActions : public LanCluster {
 protected:
  // T1 alone in its roster, leading itself.
  ClusterTill& lone_leader() {
    // In a roster of one the till is its own majority, so it elects itself and its grants commit
    // without another till answering.
    start_branch({"T1"});
    std::string leader;
    EXPECT_TRUE(eventually([&] { return settled({"T1"}, &leader); }, 5s));
    return till("T1");
  }
  // Tills `ids` listening with the leader's actions behind their routes (or `action`).
  void start_branch(const std::vector<std::string>& ids,
                    std::function<LanActionAnswer(const ApiState&, const PeerIdentity&, const std::string&,
                                                  const Json&)> action = handle_lan_action) {
    // The order of the loops matters. A listener's port is known only once it has bound, so the
    // registries are seeded after every listener is up, and the nodes start last, when each till
    // can already reach the others.
    for (const std::string& id : ids) add_till(id, ids, kQuick);
    for (const std::string& id : ids) {
      LanRouteHooks hooks;
      hooks.consensus_hook = dispatch_consensus_message;
      hooks.action_hook = action;
      start_listener(till(id), hooks);
    }
    seed_registries();
    for (const std::string& id : ids) start_node(till(id));
  }
  // The request goes to the leader in process, with `from` as the asker's id. No certificate or
  // connection is involved, so T2, T3 and T4 can ask without existing as tills.
  static LanActionAnswer ask(const ClusterTill& leader, const std::string& from, const std::string& action,
                             const Json& body) {
    return run_lan_action(leader.state, from, action, body);
  }
  // Column names come back in camel case: `range_start` is read as `rangeStart`.
  Json rows(const ClusterTill& till, const std::string& sql) {
    Result<std::vector<Json>> found = query_rows_json(till.scope, sql, {});
    EXPECT_TRUE(found.ok());
    return found.ok() ? Json(*found) : Json();
  }
  static std::vector<std::string> lines_with(const ClusterTill& till, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& line : new_lan_lines(till))
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }
};

TEST_F(LeaderActions, GrantsAdjacentBlocksSizedByTheRequestOrTheSettings) {
  ClusterTill& t1 = lone_leader();
  // An empty body names no size, so the block takes the 500 from the settings.
  LanActionAnswer first = ask(t1, "T2", "request", Json::object());
  ASSERT_EQ(first.status, 200) << first.body.dump();
  std::vector<std::string> members;
  for (const auto& [key, value] : first.body.items()) members.push_back(key);
  // The whole list is compared, so an added member fails the test as much as a missing one.
  EXPECT_EQ(members, (std::vector<std::string>{"branchPrefix", "leaseId", "rangeEnd", "rangeStart", "term", "ttlMs", "v"}));
  EXPECT_EQ(first.body["branchPrefix"], "B1");
  EXPECT_EQ(first.body["rangeStart"], 1);
  EXPECT_EQ(first.body["rangeEnd"], 500);
  // 72 hours: 72 × 3,600,000 ms.
  EXPECT_EQ(first.body["ttlMs"], 259'200'000);
  EXPECT_GE(first.body["term"].get<int64_t>(), 1);

  int64_t next = 501;
  // Only a whole number within the range is taken as asked: 5000 is, while 0, -1, 5001, 12.5 and
  // the text "100" fall back to 500 instead of being refused. Starting at 501, the blocks are
  // 501..1000, 1001..1500, 1501..2000, 2001..2500, 2501..7500 and 7501..8000, with no gap between
  // them.
  const std::vector<std::pair<Json, int64_t>> sizes{
      {0, 500}, {5001, 500}, {12.5, 500}, {"100", 500}, {5000, 5000}, {-1, 500}};
  for (const auto& [asked, size] : sizes) {
    LanActionAnswer granted = ask(t1, "T2", "request", Json{{"blockSize", asked}});
    ASSERT_EQ(granted.status, 200) << asked.dump();
    EXPECT_EQ(granted.body["rangeStart"], next) << asked.dump();
    EXPECT_EQ(granted.body["rangeEnd"], next + size - 1) << asked.dump();
    next += size;
  }
  // A leading space, zero and 8761, one hour more than 365 days, are unusable and leave the 72
  // hours in force. "+24" does parse and gives 24 × 3,600,000 = 86,400,000 ms.
  const std::vector<std::pair<std::string, int64_t>> ttls{
      {" 24", 259'200'000}, {"0", 259'200'000}, {"8761", 259'200'000}, {"+24", 86'400'000}};
  for (const auto& [hours, ttl] : ttls) {
    set_setting(t1, "lan.lease.numberTtlHours", hours);
    EXPECT_EQ(ask(t1, "T2", "request", Json::object()).body["ttlMs"], ttl) << hours;
  }
}

TEST_F(LeaderActions, AReturnMustFitTheLeaseAndItsTailIsGrantedAgain) {
  ClusterTill& t1 = lone_leader();
  // T3's block moves T2's away from 1, so that a position can lie below T2's lease and still be a
  // number that was granted.
  ASSERT_EQ(ask(t1, "T3", "request", Json{{"blockSize", 100}}).status, 200);  // 1..100, T3's
  LanActionAnswer granted = ask(t1, "T2", "request", Json::object());         // 101..600
  ASSERT_EQ(granted.body["rangeStart"], 101);
  const std::string lease = granted.body["leaseId"];

  struct Case {
    std::string from;
    Json body;
    uint16_t status;
    Json answer;
  };
  // The lease is 101..600, so 99 and 602 miss it on either side. T3 names a position that would
  // fit and is refused for not holding the lease. An id of the wrong type counts as none, while an
  // unknown text is a lease not found.
  const std::vector<Case> refused{
      {"T2", Json{{"unusedFrom", 120}}, 400, Json{{"error", "leaseId is required"}}},
      {"T2", Json{{"leaseId", 7}}, 400, Json{{"error", "leaseId is required"}}},
      {"T2", Json{{"leaseId", "nope"}}, 404, Json{{"error", "lease_not_found"}}},
      {"T3", Json{{"leaseId", lease}, {"unusedFrom", 120}}, 403, Json{{"error", "ERR_NOT_YOUR_LEASE"}}},
      {"T2", Json{{"leaseId", lease}, {"unusedFrom", 99}}, 400, Json{{"error", "unusedFrom is out of range"}}},
      {"T2", Json{{"leaseId", lease}, {"unusedFrom", 602}}, 400, Json{{"error", "unusedFrom is out of range"}}},
      {"T2", Json{{"leaseId", lease}, {"unusedFrom", -5}}, 400, Json{{"error", "unusedFrom is out of range"}}},
  };
  for (const Case& c : refused) {
    LanActionAnswer answer = ask(t1, c.from, "return", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body.dump();
    EXPECT_EQ(answer.body, c.answer) << c.body.dump();
  }
  // T2 keeps 101..119 and gives back 120..600. That this succeeds also shows that none of the
  // refusals above touched the lease.
  LanActionAnswer returned = ask(t1, "T2", "return", Json{{"leaseId", lease}, {"unusedFrom", 120}});
  EXPECT_EQ(returned.status, 200);
  EXPECT_EQ(returned.body, (Json{{"ok", true}, {"v", 1}}));
  // 130 lies within the block, but the lease ended with the first return, so a repeated return
  // cannot free numbers twice.
  LanActionAnswer again = ask(t1, "T2", "return", Json{{"leaseId", lease}, {"unusedFrom", 130}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, (Json{{"error", "lease_not_active"}}));

  LanActionAnswer tail = ask(t1, "T4", "request", Json::object());
  // The returned tail goes out before fresh numbers and as it is: 481 numbers, although 500 is the
  // configured size. Only the request after it continues at 601, behind the highest number granted
  // so far.
  EXPECT_EQ(tail.body["rangeStart"], 120);
  EXPECT_EQ(tail.body["rangeEnd"], 600);
  EXPECT_EQ(ask(t1, "T4", "request", Json::object()).body["rangeStart"], 601);
}

TEST_F(LeaderActions, OtherActionsAndAFollowerAnswerAsTheyMust) {
  ClusterTill& t1 = lone_leader();
  // Action names are matched with their case, so "Request" is unknown although "request" exists.
  LanActionAnswer unknown = handle_lan_action(t1.state, identity_of(t1), "Request", Json::object());
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, (Json{{"error", "ERR_UNKNOWN_ACTION"}}));
  // With neither a location nor a hint there is no quantity to divide, which is a conflict (409)
  // and not a malformed request.
  LanActionAnswer no_stock = ask(t1, "T2", "stock_lease", Json{{"productId", "p"}});
  EXPECT_EQ(no_stock.status, 409);
  EXPECT_EQ(no_stock.body, (Json{{"error", "ERR_NO_STOCK_TO_ALLOT"}, {"v", 1}}));
  EXPECT_EQ(ask(t1, "T2", "stock_lease", Json::object()).body, (Json{{"error", "productId is required"}}));
  // Quantities may be fractions, unlike receipt numbers: the hint of 0.5 is allotted whole. The
  // scope joins product and location with a colon.
  LanActionAnswer stock = ask(t1, "T2", "stock_lease", Json{{"productId", "p"}, {"locationId", "l"}, {"availableHint", 0.5}});
  ASSERT_EQ(stock.status, 200) << stock.body.dump();
  EXPECT_EQ(stock.body["quantity"], 0.5);
  EXPECT_EQ(stock.body["scope"], "p:l");
  EXPECT_EQ(stock.body["ttlMs"], 86'400'000);
  EXPECT_EQ(ask(t1, "T2", "stock_decrement", Json::object()).body, (Json{{"error", "lines is required"}}));

  // This till is T9 in spite of the variable's name. It has been seeded but no node was made for
  // it, hence 503 and no hint at a leader.
  ClusterTill& t2 = add_till("T9", {"T1", "T9"});
  LanActionAnswer no_node = ask(t2, "T1", "request", Json::object());
  EXPECT_EQ(no_node.status, 503);
  EXPECT_EQ(no_node.body, (Json{{"error", "ERR_NOT_READY"}}));
}

TEST_F(LeaderActions, ThreeTillsAskTheirLeaderOverTheRoutes) {
  const std::vector<std::string> ids{"T1", "T2", "T3"};
  start_branch(ids);
  std::string leader;
  ASSERT_TRUE(eventually([&] { return settled(ids, &leader); }, 10s));
  ASSERT_TRUE(publish_roster(till(leader)));
  // T2 is taken unless it leads, then T3, so the follower is never T1 and T1 can stand as the
  // asker further down.
  std::string follower = leader == "T2" ? "T3" : "T2";

  auto tls = load_lan_client_tls(till(follower).scope);
  ASSERT_TRUE(tls.ok());
  // This request takes the whole way over mutual TLS with the follower's certificate and uses up
  // the first block, 1..500.
  Result<LanPeerReply> reply =
      send_lease_request_to_leader({leader, till(leader).endpoint()}, *tls, Json{{"sequenceName", "receipt_number"}});
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  ASSERT_EQ(reply->reply_status, 200) << reply->reply_body.dump();
  EXPECT_EQ(reply->reply_body.size(), 7u);

  // Two requests at once get adjacent blocks, the second planned while the first replicates.
  std::vector<LanActionAnswer> both(2);
  std::thread other([&] { both[1] = ask(till(leader), "T3", "request", Json::object()); });
  both[0] = ask(till(leader), "T2", "request", Json::object());
  other.join();
  ASSERT_EQ(both[0].status, 200);
  ASSERT_EQ(both[1].status, 200);
  // Either request may be planned first, so the starts are compared as a set. Had the second been
  // planned without regard to the first, still uncommitted one, both would start at 501 and the
  // set would hold one value.
  std::set<int64_t> starts{both[0].body["rangeStart"].get<int64_t>(), both[1].body["rangeStart"].get<int64_t>()};
  EXPECT_EQ(starts, (std::set<int64_t>{501, 1001}));

  LanActionAnswer not_leader = ask(till(follower), "T1", "request", Json::object());
  EXPECT_EQ(not_leader.status, 409);
  // A follower grants nothing itself and names the leader, so that the asker can turn to it.
  EXPECT_EQ(not_leader.body, (Json{{"error", "ERR_NOT_LEADER"}, {"leaderId", leader}, {"v", 1}}));

  // The till takes its numbers from its leader's block.
  set_setting(till(follower), "lan.receiptSequence.enabled", "true");
  // The till has no lease yet, so the sale calls the refill, which asks the leader. Three blocks
  // of 500 are gone, so the fourth starts at 1501.
  Result<std::string> number = take_receipt_number(till(follower).state, "order-1", refill_receipt_lease);
  ASSERT_TRUE(number.ok()) << number.error().message;
  EXPECT_EQ(*number, "B1-001501");

  // With both followers gone the leader is one of three and cannot commit. The request made
  // straight afterwards ends in 504, and no range is handed out for an entry that a majority does
  // not hold.
  for (const std::string& id : ids) {
    if (id == leader) continue;
    stop_node(till(id));
    stop_listener(till(id));
  }
  LanActionAnswer silent = ask(till(leader), "T2", "request", Json::object());
  EXPECT_EQ(silent.status, 504);
  EXPECT_EQ(silent.body, (Json{{"error", "ERR_NOT_COMMITTED"}, {"v", 1}}));
}

class ReceiptLeases : public LeaderActions {};

TEST_F(ReceiptLeases, ALoneLeaderSellsFromItsOwnBlock) {
  ClusterTill& t1 = lone_leader();
  set_setting(t1, "lan.receiptSequence.enabled", "true");
  // No lease is stored at this point; the refill passed in obtains one during the sale, and the
  // first number is taken from it.
  Result<std::string> first = take_receipt_number(t1.state, "order-1", refill_receipt_lease);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(*first, "B1-000001");
  Json lease = rows(t1, "SELECT lease_id, range_start, range_end, next_unused, status, issued_term FROM lan_leases");
  ASSERT_EQ(lease.size(), 1u);
  EXPECT_EQ(lease[0]["rangeStart"], 1);
  EXPECT_EQ(lease[0]["rangeEnd"], 500);
  // `next_unused` is the next number to sell, so it stands at 2 after 1 has been sold.
  EXPECT_EQ(lease[0]["nextUnused"], 2);
  EXPECT_EQ(lease[0]["status"], "active");
  EXPECT_GE(lease[0]["issuedTerm"].get<int64_t>(), 1);
  const std::string id = lease[0]["leaseId"];
  // The order id is kept as the spend's id beside the lease and the value, which is stored as
  // text. `synced` stays 0 until the spend has been passed on.
  EXPECT_EQ(rows(t1, "SELECT spend_id, lease_id, value, synced FROM lan_lease_spends"),
            (Json::array({Json{{"leaseId", id}, {"spendId", "order-1"}, {"synced", 0}, {"value", "1"}}})));
  EXPECT_EQ(lines_with(t1, "leader granted receipt lease " + id + " range 1..500").size(), 1u);
  // 499 is what is left of 1..500 after one sale. The text is compared, so the member order counts
  // too.
  EXPECT_EQ(receipt_sequence_status(t1.state).dump(),
            R"({"receipt_number":{"block":500,"enabled":true,"remaining":499}})");

  // Eight request threads at once, refilling at sale time as they run dry.
  constexpr int kThreads = 8;
  // 8 × 200 = 1600 sales against 499 numbers left: at least three more blocks of 500 must be
  // fetched while the threads compete for them.
  constexpr int kSales = 200;
  std::vector<std::vector<std::string>> sold(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int s = 0; s < kSales; ++s) {
        Result<std::string> number =
            take_receipt_number(t1.state, "o-" + std::to_string(t) + "-" + std::to_string(s), refill_receipt_lease);
        // A failed sale is stored as a text that misses the "B1-" prefix, so it is reported with
        // its reason after the threads have joined.
        sold[t].push_back(number.ok() ? *number : "failed: " + number.error().message);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& numbers : sold)
    for (const std::string& number : numbers) {
      EXPECT_EQ(number.rfind("B1-", 0), 0u) << number;
      distinct.insert(number);
    }
  // Two threads given the same number would make the set smaller than 1600.
  EXPECT_EQ(distinct.size(), size_t{kThreads * kSales});
  EXPECT_FALSE(distinct.count("B1-000001"));
  // Lease and value are counted together, and the first sale makes it 1601. Equal counts mean that
  // the store, too, holds no number of a lease twice.
  EXPECT_EQ(rows(t1, "SELECT COUNT(DISTINCT lease_id || ':' || value) AS n, COUNT(*) AS m FROM lan_lease_spends"),
            (Json::array({Json{{"m", kThreads * kSales + 1}, {"n", kThreads * kSales + 1}}})));
}

TEST_F(ReceiptLeases, ALeaderRefusingInProcessIsReportedWithItsBody) {
  ClusterTill& t2 = add_till("T2", {"T1", "T2"});
  // Without a node there is no leader to ask, so the call fails at once with an error of its own
  // instead of a refusal.
  EXPECT_EQ(request_receipt_lease_from_leader(t2.state).error().message, "consensus node not started");
  // T1 leads T2, which never answers: the grant cannot commit, and no call goes out.
  ClusterTill& t1 = add_till_with_node("T1", {"T1", "T2"});
  // The node leads on T2's earlier vote and has no thread, so the grant it proposes is never
  // acknowledged by the second member.
  lead_with(t1, 0);
  EXPECT_EQ(request_receipt_lease_from_leader(t1.state).error().message,
            R"(leader refused the lease request: {"error":"ERR_NOT_COMMITTED","v":1})");
}

TEST_F(ReceiptLeases, AFollowerWhoseLeaderRefusesFallsBackToTheCloud) {
  const std::vector<std::string> ids{"T1", "T2"};
  // Only the action route is replaced. Votes and appends are still handled normally, so the tills
  // elect a leader that then refuses each lease request.
  start_branch(ids, [](const ApiState&, const PeerIdentity&, const std::string&, const Json&) {
    return LanActionAnswer{409, Json{{"error", "ERR_NOT_COMMITTED"}, {"v", 1}}};
  });
  std::string leader;
  ASSERT_TRUE(eventually([&] { return settled(ids, &leader); }, 10s));
  ClusterTill& follower = till(leader == "T1" ? "T2" : "T1");
  testing_support::LanTestCloud cloud(follower.scope / "cloud");
  ASSERT_TRUE(execute_sql(follower.scope, "UPDATE tenants SET onboarding_token_plain = ?1 WHERE id = 't1'",
                          {"onboarding-key-" + std::string(25, 'o')})
                  .ok());
  const Json draft{{"state", "LocalDraft"},
                   {"tenantId", "t1"},
                   {"draft", Json{{"posApiUrl", cloud.api_url()}, {"storeId", "b1"}, {"terminalId", follower.id}}}};
  ASSERT_TRUE(write_document(follower.scope, "onboarding", draft).ok());
  // The cloud's block starts at 1 just as a leader's first block would.
  cloud.script(testing_support::LanCloudOperation::lease_request,
               testing_support::stub_reply(
                   200, R"({"leaseId":"C1","rangeStart":1,"rangeEnd":500,"ttlMs":86400000,"branchPrefix":"B1"})"),
               1);
  set_setting(follower, "lan.receiptSequence.enabled", "true");
  Result<std::string> number = take_receipt_number(follower.state, "order-1", refill_receipt_lease);
  ASSERT_TRUE(number.ok()) << number.error().message;
  // The "C" keeps numbers from the cloud apart from those of a leader: both ranges can hold 1, but
  // "B1-C-000001" never equals "B1-000001".
  EXPECT_EQ(*number, "B1-C-000001");
  EXPECT_EQ(lines_with(follower, "leader refill failed (leader answered 409: {\"error\":\"ERR_NOT_COMMITTED\",\"v\":1}) "
                                 "— falling back to the cloud allocator")
                .size(),
            1u);
  // Term 0 marks a lease that no leader issued; one granted by a leader carries its term, which is
  // at least 1.
  EXPECT_EQ(rows(follower, "SELECT issued_term FROM lan_leases"), Json::parse(R"([{"issuedTerm":0}])"));
}

TEST_F(ReceiptLeases, TheStartUpHandsTheLeaseAnswersToTheWorkerAndTheSale) {
  ClusterTill& fresh = add_till("T5", {"T5"});
  std::shared_ptr<const SyncRuntime> runtime = till_sync_runtime();
  // The status answers even while the feature is off: the block size comes from the settings, and
  // nothing remains because no lease is held.
  EXPECT_EQ(runtime->lan->receipt_sequence_status(fresh.state).dump(),
            R"({"receipt_number":{"block":500,"enabled":false,"remaining":0}})");
  runtime->lan->refill_receipt_lease_in_background(fresh.state);  // off: asks nobody
  EXPECT_TRUE(rows(fresh, "SELECT lease_id FROM lan_leases").empty());
  SaleServices sale = till_sale_services();
  // The sale services must carry the leased-number function, or a sale would have no way to reach
  // the till's lease.
  ASSERT_TRUE(sale.lan && sale.lan->leased_receipt_number);
}

}  // namespace
}  // namespace consensus_test
