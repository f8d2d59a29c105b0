// The fake sync cloud itself, reached through the till's own cloud senders and answer readers.
#include "tests/support/fake_sync_cloud.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/cloud/cloud_senders.h"
#include "core/cloud/cloud_trust.h"
#include "core/sync/sync_endpoints.h"
#include "core/sync/sync_wire.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

using testing_support::ChangeRefusal;
using testing_support::FakeSyncCloud;
using testing_support::FakeSyncCloudOptions;
using testing_support::FakeSyncFaults;
using testing_support::FakeSyncHook;
using testing_support::FakeSyncRequest;
using testing_support::ScopedEnv;
using testing_support::stub_reply;
using testing_support::SyncOperation;
using testing_support::TempStoreEnv;

// The fake serves this one branch and answers 404 for another.
constexpr const char* kBranch = "branch-1";

// Builds an upsert in the form the push body carries. The entity is written "type:id" and split at
// the first colon, so "product:p1" gives type product and id p1. The colon is required: without it
// both parts would be the whole text.
Json change(const std::string& change_id, const std::string& entity, const Json& payload) {
  const size_t colon = entity.find(':');
  return Json{{"changeId", change_id},
              {"entityType", entity.substr(0, colon)},
              {"entityId", entity.substr(colon + 1)},
              {"operation", "upsert"},
              {"payload", payload}};
}

// Gives each test a fake cloud of its own, and helpers that reach it through the till's senders
// and answer readers, so a mismatch between the fake and the till's parsing shows up as a failed
// call. Pushes go out as terminal R2 and pulls as R1 unless a test says otherwise.
class FakeSyncCloudTest : public ::testing::Test {
 protected:
  FakeSyncCloudTest() : fake_(env_.root() / "fake", options()) {}
  // Static because it is called while fake_ is still being built; tests also start from it when
  // they need a fake with one setting changed.
  static FakeSyncCloudOptions options() {
    FakeSyncCloudOptions chosen;
    chosen.branch_id = kBranch;
    return chosen;
  }

  std::string url(const std::string& operation) const { return sync_endpoint_url(fake_.api_url(), operation); }

  // An empty bearer stands for the target's own sync key, and a null fake for the fixture's. The
  // dead letter list is sent empty, so a test that needs letters builds its body itself.
  SyncResult<SyncPushResponse> push(const std::vector<Json>& changes, const std::string& terminal = "R2",
                                    const std::string& bearer = {}, const FakeSyncCloud* fake = nullptr) {
    const FakeSyncCloud& target = fake != nullptr ? *fake : fake_;
    Json body{{"branchId", kBranch}, {"changes", changes}, {"deadLetters", Json::array()}, {"terminalId", terminal}};
    return send_cloud_request<SyncPushResponse>("POST", sync_endpoint_url(target.api_url(), "push"),
                                                bearer.empty() ? target.sync_key() : bearer, terminal, body,
                                                read_sync_push_response);
  }
  // The query is appended after the branch id and so must begin with "&".
  SyncResult<SyncPullResponse> pull(const std::string& query) {
    return send_cloud_request<SyncPullResponse>("GET", url("pull?branchId=" + std::string(kBranch) + query),
                                                fake_.sync_key(), "R1", std::nullopt, read_sync_pull_response);
  }
  static std::vector<int64_t> sequences(const SyncPullResponse& page) {
    std::vector<int64_t> found;
    // A change without a sequence shows as -1, which no expected list contains.
    for (const SyncPulledChange& pulled : page.changes) found.push_back(pulled.branch_sequence.value_or(-1));
    return found;
  }
  // Pushes `count` changes, each of an entity of its own.
  void push_many(int count, const std::string& prefix = "c") {
    // On a fresh fake, entity p1 gets sequence 1, p2 gets 2 and so on. A failed ASSERT leaves this
    // helper but not the test that called it.
    for (int i = 1; i <= count; ++i) {
      ASSERT_TRUE(push({change(prefix + std::to_string(i), "product:p" + std::to_string(i), Json{{"n", i}})}).ok());
    }
  }

  // Must stay declared before fake_: members are built in order and destroyed in reverse, and the
  // fake's folder lies under this root.
  TempStoreEnv env_;
  FakeSyncCloud fake_;
};

TEST_F(FakeSyncCloudTest, ALaterChangeOfAnEntityReplacesTheEarlierAndBurnsItsSequence) {
  auto first = push({change("c1", "product:p1", Json{{"name", "A"}})});
  auto second = push({change("c2", "product:p1", Json{{"name", "B"}})});
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value().results[0].branch_sequence, 1);
  EXPECT_EQ(second.value().results[0].branch_sequence, 2);
  EXPECT_EQ(second.value().branch_id, kBranch);

  std::vector<Json> feed = fake_.feed();
  // The feed holds one row per entity, so the row with sequence 1 is gone and its number is not
  // used again.
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0]["branchSequence"], 2);
  EXPECT_EQ(feed[0]["payload"], Json({{"name", "B"}}));
  EXPECT_EQ(feed[0]["terminalId"], "R2");
  EXPECT_EQ(fake_.head(), 2);

  auto page = pull("&since=0&limit=200");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(sequences(page.value()), std::vector<int64_t>{2});
  EXPECT_EQ(page.value().last_branch_sequence, 2);
  EXPECT_EQ(page.value().changes[0].change_id, "c2");

  // Sequences burned on purpose are passed over the same way.
  fake_.burn_sequences(3);
  auto third = push({change("c3", "product:p2", Json{{"name", "C"}})});
  ASSERT_TRUE(third.ok());
  // The head stood at 2 and 3, 4 and 5 were burned, so the next change gets 6.
  EXPECT_EQ(third.value().results[0].branch_sequence, 6);
}

TEST_F(FakeSyncCloudTest, ARepeatedChangeIdAnswersItsFirstResultAndIsAppendedOnce) {
  auto first = push({change("c1", "product:p1", Json{{"name", "A"}})});
  auto again = push({change("c1", "product:p1", Json{{"name", "A"}})});
  ASSERT_TRUE(first.ok() && again.ok());
  ASSERT_EQ(again.value().results.size(), 1u);
  EXPECT_TRUE(again.value().results[0].accepted);
  // The repeat is answered with the sequence given the first time; arrivals counts both pushes,
  // while feed and head show one.
  EXPECT_EQ(again.value().results[0].branch_sequence, first.value().results[0].branch_sequence);
  EXPECT_EQ(fake_.arrivals("c1"), 2u);
  EXPECT_EQ(fake_.feed().size(), 1u);
  EXPECT_EQ(fake_.head(), 1);
}

TEST_F(FakeSyncCloudTest, PullPagesLeaveOutTheExcludedTerminalAndEndAtTheLastExamined) {
  // Sequences 1 to 5 belong to these terminals in turn, so leaving out R1 removes 2 and 4.
  const char* terminals[] = {"R2", "R1", "R3", "R1", "R2"};
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i + 1);
    ASSERT_TRUE(push({change("c" + n, "customer:u" + n, Json{{"n", i}})}, terminals[i]).ok());
  }
  auto page = pull("&since=0&limit=2&excludeTerminalId=R1");
  ASSERT_TRUE(page.ok());
  // The limit counts the changes returned, not those examined: 2 is skipped and 3 still fits on
  // the page.
  EXPECT_EQ(sequences(page.value()), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(page.value().last_branch_sequence, 3);

  // The page that is not full ends at the head.
  auto next = pull("&since=3&limit=2&excludeTerminalId=R1");
  ASSERT_TRUE(next.ok());
  // 4 belongs to R1 and is passed over, which leaves one change on a page of two.
  EXPECT_EQ(sequences(next.value()), std::vector<int64_t>{5});
  EXPECT_EQ(next.value().last_branch_sequence, 5);

  // Back-fill asks without the exclusion.
  auto backfill = pull("&since=1&limit=2");
  ASSERT_TRUE(backfill.ok());
  EXPECT_EQ(sequences(backfill.value()), (std::vector<int64_t>{2, 3}));

  auto bootstrap = send_cloud_request<SyncPullResponse>(
      "GET", url("bootstrap?branchId=" + std::string(kBranch) + "&limitPerEntity=2"), fake_.sync_key(), "R1",
      std::nullopt, read_sync_pull_response);
  ASSERT_TRUE(bootstrap.ok());
  EXPECT_EQ(sequences(bootstrap.value()), (std::vector<int64_t>{1, 2}));
  // Two customers are returned, yet the cursor is the head, 5, rather than the last returned
  // sequence, 2.
  EXPECT_EQ(bootstrap.value().last_branch_sequence, 5);
}

TEST_F(FakeSyncCloudTest, AStaleBaseIsAcceptedAndListedAsAConflictUntilReviewed) {
  ASSERT_TRUE(push({change("c1", "product:p1", Json{{"name", "A"}, {"price", 1}})}).ok());
  Json stale = change("c2", "product:p1", Json{{"name", "C"}});
  // The cloud holds name A and price 1, so this base does not match and c2 becomes a conflict. c3
  // carries no base and is not listed as one.
  stale["base"] = Json{{"name", "old"}};
  Json current = change("c3", "product:p2", Json{{"name", "D"}});
  auto pushed = push({stale, current});
  ASSERT_TRUE(pushed.ok());
  EXPECT_TRUE(pushed.value().results[0].accepted);
  // The conflict does not hold the change back: the newer payload is already in the feed.
  EXPECT_EQ(fake_.feed()[0]["payload"], Json({{"name", "C"}}));

  // A base equal to the current payload, its keys in another order, is no conflict.
  Json agreeing = change("c4", "product:p1", Json{{"name", "E"}});
  agreeing["base"] = Json::parse(R"({"name":"C"})");
  ASSERT_TRUE(push({agreeing}).ok());

  const std::string session = "session-token";
  auto status = send_cloud_json_request("GET", url("status?branchId=" + std::string(kBranch)), session, "R1",
                                        std::nullopt);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value()["ok"], true);
  EXPECT_TRUE(status.value()["serverTime"].is_string());
  // c2 alone is listed; c4, whose base matched, added nothing.
  ASSERT_EQ(status.value()["recentConflicts"].size(), 1u);
  const Json conflict = status.value()["recentConflicts"][0];
  EXPECT_EQ(conflict["entityKey"], "product:p1");
  EXPECT_EQ(conflict["entityType"], "product");
  EXPECT_EQ(conflict["entityId"], "p1");
  EXPECT_EQ(conflict["status"], "needs_review");
  EXPECT_TRUE(conflict["message"].is_string());
  EXPECT_EQ(status.value()["unreviewedConflictCount"], 1);

  // The id is made by the fake, so it has to be taken from the list before it can go into the
  // path.
  const std::string id = conflict["conflictId"];
  auto resolved = send_cloud_json_request("POST", url("conflicts/" + id + "/keep-cloud"), session, "R1",
                                          Json{{"branchId", kBranch}});
  ASSERT_TRUE(resolved.ok());
  auto after = send_cloud_json_request("GET", url("status?branchId=" + std::string(kBranch)), session, "R1",
                                       std::nullopt);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.value()["recentConflicts"], Json::array());
  EXPECT_EQ(after.value()["unreviewedConflictCount"], 0);
  auto unknown = send_cloud_json_request("POST", url("conflicts/cfl_none/ignore"), session, "R1",
                                         Json{{"branchId", kBranch}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().status, 404);
}

// Sends the same 16 pushes to two fakes with the same seed and compares which of them got an
// answer.
TEST_F(FakeSyncCloudTest, ASeededDropRateDropsTheSameRepliesEveryRun) {
  FakeSyncFaults faults;
  faults.seed = 42;
  faults.drop_after_apply = 0.5;
  std::vector<std::vector<bool>> runs;
  for (int run = 0; run < 2; ++run) {
    FakeSyncCloudOptions chosen = options();
    chosen.faults = faults;
    // Each run has its own folder and a fresh fake, so both start from an empty feed and the start
    // of the seed's sequence.
    FakeSyncCloud fake(env_.root() / ("run" + std::to_string(run)), chosen);
    std::vector<bool> answered;
    for (int i = 0; i < 16; ++i) {
      auto sent = push({change("c" + std::to_string(i), "product:p" + std::to_string(i), Json::object())}, "R2", {},
                       &fake);
      answered.push_back(sent.ok());
    }
    // A reply dropped after the change was applied: the feed holds every change all the same.
    EXPECT_EQ(fake.feed().size(), 16u);
    for (const FakeSyncRequest& seen : fake.requests()) {
      // A request ends as 200 or, with its reply dropped, is recorded with status 0.
      EXPECT_TRUE(seen.status == 0 || seen.status == 200) << seen.status;
    }
    runs.push_back(answered);
  }
  EXPECT_EQ(runs[0], runs[1]);
  // Two runs with no drops, or with nothing but drops, would also be equal, so both outcomes have
  // to occur.
  EXPECT_NE(std::count(runs[0].begin(), runs[0].end(), false), 0);
  EXPECT_NE(std::count(runs[0].begin(), runs[0].end(), true), 0);
}

TEST_F(FakeSyncCloudTest, BearersAreCheckedPerOperation) {
  auto refused = push({change("c1", "product:p1", Json::object())}, "R2", "someone-else");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, SyncErrorKind::Rejected);
  EXPECT_EQ(refused.error().status, 401);
  // The bearer is refused before anything is applied, which is why c1 can be pushed again below
  // with a device credential.
  EXPECT_TRUE(fake_.feed().empty());

  // The bearer that was just refused for a push is accepted here, as health does not depend on it.
  auto health = send_cloud_json_request("GET", url("health"), "someone-else", "R1", std::nullopt);
  ASSERT_TRUE(health.ok());
  EXPECT_EQ(health.value()["ok"], true);

  const std::string device = "dvc_" + std::string(64, 'a');
  fake_.add_device_credential(device);
  EXPECT_TRUE(push({change("c1", "product:p1", Json::object())}, "R2", device).ok());

  fake_.set_key_version(3);
  auto credential = send_cloud_json_request("GET", url("credential"), "session-1", "", std::nullopt);
  ASSERT_TRUE(credential.ok());
  // The credential answer carries the key that pushes use as their bearer, together with the
  // version set above.
  EXPECT_EQ(credential.value(), Json({{"token", fake_.sync_key()}, {"version", 3}}));
  EXPECT_EQ(fake_.sync_key().size(), 64u);
  // The same session was served a moment ago; refusing it affects status as well as credential.
  fake_.refuse_session("session-1");
  auto refused_session = send_cloud_json_request("GET", url("credential"), "session-1", "", std::nullopt);
  ASSERT_FALSE(refused_session.ok());
  EXPECT_EQ(refused_session.error().status, 401);
  auto refused_status = send_cloud_json_request("GET", url("status?branchId=" + std::string(kBranch)), "session-1",
                                                "", std::nullopt);
  ASSERT_FALSE(refused_status.ok());
  EXPECT_EQ(refused_status.error().status, 401);

  // Another branch, and a path the fake does not serve.
  auto other_branch = send_cloud_json_request("GET", url("pull?branchId=elsewhere&since=0"), fake_.sync_key(), "R1",
                                              std::nullopt);
  ASSERT_FALSE(other_branch.ok());
  EXPECT_EQ(other_branch.error().status, 404);
  auto device_api = send_cloud_json_request("GET", fake_.origin() + "/api/devices/self", fake_.sync_key(), "R1",
                                            std::nullopt);
  ASSERT_FALSE(device_api.ok());
  EXPECT_EQ(device_api.error().status, 404);
}

TEST_F(FakeSyncCloudTest, RefusedChangesBudgetsScriptsAndDeadLetters) {
  // The rule is asked about each change by itself, so in one push the order is refused and the
  // customer is taken.
  fake_.refuse_changes([](const Json& pushed) -> std::optional<ChangeRefusal> {
    if (pushed["entityType"] == "order") return ChangeRefusal{"fk_pending", "customer u1 not yet synced"};
    return std::nullopt;
  });
  Json body_change = change("c1", "order:o1", Json::object());
  auto first = push({body_change, change("c2", "customer:u1", Json::object())});
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first.value().results[0].accepted);
  EXPECT_EQ(first.value().results[0].reason, "fk_pending");
  EXPECT_EQ(first.value().results[0].detail, "customer u1 not yet synced");
  EXPECT_TRUE(first.value().results[1].accepted);
  // A refusal is not remembered: the same change is taken once the rule lets it through.
  fake_.refuse_changes(nullptr);
  auto retried = push({body_change});
  ASSERT_TRUE(retried.ok());
  EXPECT_TRUE(retried.value().results[0].accepted);
  // Both arrivals are counted, although the first was refused. An accepted change, unlike this
  // one, would have been answered from its first result.
  EXPECT_EQ(fake_.arrivals("c1"), 2u);

  FakeSyncCloudOptions budgeted = options();
  // Three changes need three statements against a limit of two, so the push as a whole is refused
  // with 413 and both numbers come back in the message.
  budgeted.statement_limit = 2;
  FakeSyncCloud small(env_.root() / "small", budgeted);
  auto too_many = push({change("a", "product:a", 1), change("b", "product:b", 2), change("c", "product:c", 3)}, "R2",
                       {}, &small);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().status, 413);
  EXPECT_EQ(Json::parse(too_many.error().message), Json({{"limit", 2}, {"statementCount", 3}}));

  // A scripted answer comes first, for as many requests as asked.
  fake_.script(SyncOperation::push, stub_reply(503, R"({"error":"busy"})"), 1);
  // This push uses up the single scripted reply; the one with the dead letter below is served
  // normally again.
  auto scripted = push({change("c9", "product:p9", Json::object())});
  ASSERT_FALSE(scripted.ok());
  EXPECT_EQ(scripted.error().status, 503);
  Json with_letter{{"branchId", kBranch},
                   {"changes", Json::array()},
                   {"deadLetters", Json::array({Json{{"changeId", "dead-1"}, {"state", "dead"}}})},
                   {"terminalId", "R2"}};
  auto letters = send_cloud_json_request("POST", url("push"), fake_.sync_key(), "R2", with_letter);
  ASSERT_TRUE(letters.ok());
  ASSERT_EQ(fake_.dead_letters().size(), 1u);
  EXPECT_EQ(fake_.dead_letters()[0]["changeId"], "dead-1");
  EXPECT_EQ(fake_.requests().back().body, with_letter);
}

TEST_F(FakeSyncCloudTest, PageFaultsRepeatOnlyWhatIsStillInTheFeedAndReorder) {
  push_many(6);
  FakeSyncFaults faults;
  // A fault rate of 1 applies to each page, so the outcome does not hang on chance.
  faults.repeat_in_page = 1;
  fake_.set_faults(faults);
  auto repeated = pull("&since=0&limit=3");
  ASSERT_TRUE(repeated.ok());
  std::vector<int64_t> seen = sequences(repeated.value());
  // Three changes and one repeat. Which change is repeated is left open, hence the comparison as a
  // set, and the repeat does not move the cursor past 3.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::set<int64_t>(seen.begin(), seen.end()), (std::set<int64_t>{1, 2, 3}));
  EXPECT_EQ(repeated.value().last_branch_sequence, 3);

  faults = FakeSyncFaults{};
  faults.repeat_next_page = 1;
  fake_.set_faults(faults);
  // This page of 1 to 3 is what the fake could repeat on the next pull.
  ASSERT_TRUE(pull("&since=0&limit=3").ok());
  // Every change of that page is replaced by a newer one: nothing of it may come again.
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    // The newer versions take sequences 7 to 9, which removes 1 to 3 from the feed.
    ASSERT_TRUE(push({change("n" + n, "product:p" + n, Json{{"n", -i}})}).ok());
  }
  auto next = pull("&since=3&limit=3");
  ASSERT_TRUE(next.ok());
  // Nothing of the first page is left to repeat, so the page holds just its own three changes.
  EXPECT_EQ(sequences(next.value()), (std::vector<int64_t>{4, 5, 6}));
  auto again = pull("&since=6&limit=3");
  ASSERT_TRUE(again.ok());
  // 7, 8 and 9 plus one change repeated from the page before, where 4 to 6 are still in the feed.
  // The repeat stands first, so its sequence is at most 6.
  ASSERT_EQ(again.value().changes.size(), 4u);
  EXPECT_LE(sequences(again.value())[0], 6);

  faults = FakeSyncFaults{};
  faults.reorder_page = 1;
  faults.seed = 3;
  fake_.set_faults(faults);
  bool shuffled = false;
  // A shuffle can happen to leave the page in order, so several pulls are allowed before the test
  // fails.
  for (int attempt = 0; attempt < 5 && !shuffled; ++attempt) {
    auto page = pull("&since=0&limit=200");
    ASSERT_TRUE(page.ok());
    std::vector<int64_t> order = sequences(page.value());
    // Reordering must not lose or add changes: the feed holds 4 to 9, six in all.
    EXPECT_EQ(order.size(), 6u);
    shuffled = !std::is_sorted(order.begin(), order.end());
  }
  EXPECT_TRUE(shuffled);
}

TEST_F(FakeSyncCloudTest, HooksSeeThePushBeforeAndAfterItIsApplied) {
  std::vector<size_t> feed_sizes;
  // Both hooks call back into the fake and write to a local by reference, so the test relies on
  // them having run by the time push returns. The sizes 0 and 1 show the change applied between
  // them.
  fake_.on(FakeSyncHook::before_push, [&](const FakeSyncRequest&) { feed_sizes.push_back(fake_.feed().size()); });
  fake_.on(FakeSyncHook::after_push, [&](const FakeSyncRequest& request) {
    feed_sizes.push_back(fake_.feed().size());
    EXPECT_EQ(request.body["changes"][0]["changeId"], "c1");
  });
  ASSERT_TRUE(push({change("c1", "product:p1", Json::object())}).ok());
  EXPECT_EQ(feed_sizes, (std::vector<size_t>{0, 1}));
}

TEST_F(FakeSyncCloudTest, ServesHttpsWithTheStubsCaAndReadsGzippedBodies) {
  FakeSyncCloudOptions secure = options();
  secure.tls = true;
  FakeSyncCloud fake(env_.root() / "tls", secure);
  ScopedEnv trust;
  // Set before the push, as the client has to trust the fake's own CA for the connection to
  // succeed.
  trust.set(kCloudCaFileSetting, fake.ca_file().string());
  ASSERT_TRUE(fake.origin().starts_with("https://"));
  // Large enough that the transport sends it gzipped.
  const std::string long_name(6000, 'x');
  auto pushed = push({change("c1", "product:p1", Json{{"name", long_name}})}, "R2", {}, &fake);
  ASSERT_TRUE(pushed.ok()) << format_sync_error(pushed.error());
  const FakeSyncRequest seen = fake.requests().back();
  // The recorded body is already unpacked and parsed, so the full name here and in the feed shows
  // that nothing was lost on the way.
  EXPECT_EQ(seen.body["changes"][0]["payload"]["name"], long_name);
  EXPECT_EQ(fake.feed()[0]["payload"]["name"], long_name);
}

// Starts the fake as a separate program, reads its port from the first line it prints, asks for
// its health over HTTP and then stops it.
TEST(FakeSyncCloudTool, ListensOnTheCloudItPrints) {
  TempStoreEnv env;
  const std::string tool = std::string(POS_TEST_BINARY_DIR) + "/fake_sync_cloud";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe; it has no use for the read end.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string folder = env.root().string();
  // Port 0 lets the system choose a free port, so the printed line is the only way to learn it.
  std::vector<std::string> args = {tool, "--port", "0", "--folder", folder, "--key-version", "4"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change before the spawn, and the list
  // must end in a null pointer.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end still open, fgets would wait forever if the child ended without
  // printing.
  close(out[1]);
  FILE* output = fdopen(out[0], "r");
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, output), nullptr);
  // fgets keeps the line's newline, which must not get into the URL.
  const std::string port = std::string(line).substr(0, std::string(line).find('\n'));
  ASSERT_FALSE(port.empty());

  // Sent with an empty bearer and terminal, as health asks for neither.
  auto health = send_cloud_json_request("GET", "http://127.0.0.1:" + port + "/api/sync/health", "", "", std::nullopt);
  ASSERT_TRUE(health.ok()) << format_sync_error(health.error());
  EXPECT_EQ(health.value()["ok"], true);
  EXPECT_TRUE(health.value()["serverTime"].is_string());

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // WIFEXITED is false for a process killed by the signal, so the tool has to catch SIGTERM and
  // end with status 0 by itself.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Also closes the read end of the pipe, which fdopen took over.
  std::fclose(output);
}

}  // namespace
}  // namespace pos
