/*
 * Drives lan_pki_upkeep over a local store, a test cloud and a settable clock, and judges a pass
 * by the requests the cloud recorded and the lines the store logged. A pass sends an enrolment, a
 * roster fetch or nothing, depending on the setting, the stored certificate state and the time.
 * The stored state carries over between passes of one test, while the memory of the last attempt
 * lives in the LanRuntime. Tests of the choice therefore give each pass a fresh runtime, and the
 * test of the waiting time keeps one.
 */
#include "core/lan/pki/lan_pki_upkeep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/lan/pki/lan_enrolment.h"
#include "core/lan/pki/signed_roster.h"
#include "tests/lan/pki/lan_pki_fixture.h"

namespace pos {
namespace {

using testing_support::kJan2026Ms;
using testing_support::LanCloudOperation;
using testing_support::LanPkiTill;
using testing_support::signed_roster_document;
using testing_support::stub_reply;

constexpr int64_t kT = kJan2026Ms;

class LanPkiUpkeep : public LanPkiTill {
 protected:
  // "METHOD target" of every request the cloud saw, in order.
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    for (const auto& request : cloud_->requests()) out.push_back(request.method + " " + request.target);
    return out;
  }
  // A stored state valid from T to T + 1 000 000 ms.
  void enrol_for_a_thousand_seconds() {
    // The window must be set before enrolling, because the certificate issued by that call takes
    // its validity from it.
    cloud_->set_validity(kT, kT + 1'000'000);
    ASSERT_TRUE(enroll_lan_certificate(state_).ok());
  }
  // What one upkeep pass at `now` sends, with a runtime that has made no attempt yet.
  std::vector<std::string> pass_at(int64_t now) {
    // The count taken before the pass cuts off earlier requests, such as the enrolment that
    // prepared the store, so the result holds this pass alone.
    const size_t before = cloud_->requests().size();
    set_now(now);
    lan_pki_upkeep(fresh_state());
    std::vector<std::string> all = seen();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }
};

const std::string kEnrol = "POST /api/branch-lan/enroll-cert";
const std::string kRoster = "GET /api/branch-lan/roster?branchId=b1";

TEST_F(LanPkiUpkeep, OnlyTheExactSettingStartsIt) {
  // Upper case, a number and a leading blank are refused: the value is neither folded nor trimmed
  // before it is compared.
  for (const char* value : {"TRUE", "1", " true"}) {
    set_lan_enabled(value);
    lan_pki_upkeep(fresh_state());
  }
  EXPECT_TRUE(seen().empty());
  set_lan_enabled("true");
  lan_pki_upkeep(fresh_state());
  EXPECT_EQ(seen(), std::vector<std::string>{kEnrol});
}

TEST_F(LanPkiUpkeep, TheHalfLifeDecidesBetweenRosterAndRenewal) {
  enrol_for_a_thousand_seconds();
  // The lifetime is 1 000 000 ms, so its midpoint is T + 500 000. One millisecond earlier the pass
  // still asks for the roster; the midpoint itself already belongs to renewal.
  EXPECT_EQ(pass_at(kT + 499'999), std::vector<std::string>{kRoster});
  EXPECT_EQ(pass_at(kT + 500'000), std::vector<std::string>{kEnrol});
  EXPECT_EQ(pass_at(kT + 2'000'000), std::vector<std::string>{kEnrol});

  enrol_for_a_thousand_seconds();
  // With notAfter equal to notBefore the midpoint is T itself, so T + 1 is already due for
  // renewal.
  change_pki([](Json& document) { document["notAfter"] = document["notBefore"]; });
  EXPECT_EQ(pass_at(kT + 1), std::vector<std::string>{kEnrol});

  enrol_for_a_thousand_seconds();
  // By time alone this pass would fetch the roster, but the stored state belongs to b0 while the
  // draft names b1, so a new certificate is requested.
  change_pki([](Json& document) { document["branchId"] = "b0"; });
  EXPECT_EQ(pass_at(kT + 1), std::vector<std::string>{kEnrol});
}

TEST_F(LanPkiUpkeep, TheRosterFetchAdoptsWhatIsNewer) {
  enrol_for_a_thousand_seconds();
  EXPECT_EQ(pass_at(kT + 1), std::vector<std::string>{kRoster});
  cloud_->set_roster(signed_roster_document(cloud_->ca(), "t1", "b1", 6, {{"T1", "fp1"}}));
  EXPECT_EQ(pass_at(kT + 2), std::vector<std::string>{kRoster});
  EXPECT_EQ(current_roster_epoch(scope_), 6);
  // Epoch 7 is newer than 6, yet the bar in its signing time is also the separator of the signed
  // text, so it is refused and epoch 6 stays current.
  cloud_->set_roster(signed_roster_document(cloud_->ca(), "t1", "b1", 7, {{"T1", "fp1"}}, "2026|x"));
  EXPECT_EQ(pass_at(kT + 3), std::vector<std::string>{kRoster});
  EXPECT_EQ(current_roster_epoch(scope_), 6);
  const auto requests = cloud_->requests(LanCloudOperation::roster);
  EXPECT_EQ(requests.back().bearer, kOnboardingKey);
  EXPECT_EQ(requests.back().terminal_id, "T1");
  const std::vector<std::string> lines = lan_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "adopted roster epoch 6 (1 terminals)"), 1);
  EXPECT_EQ(lines.back(), "LAN PKI upkeep deferred: roster: ambiguous signed text");
  // A reply without a roster is a success and says nothing.
  const size_t said = lines.size();
  cloud_->set_roster(std::nullopt);
  EXPECT_EQ(pass_at(kT + 4), std::vector<std::string>{kRoster});
  EXPECT_EQ(lan_lines().size(), said);
}

TEST_F(LanPkiUpkeep, TheBranchIdIsPercentEncoded) {
  // The draft changes before the enrolment so that the stored branch matches it; otherwise the
  // pass would enrol again instead of fetching the roster.
  set_draft("a b/c&d", "T1");
  cloud_->set_validity(kT, kT + 1'000'000);
  ASSERT_TRUE(enroll_lan_certificate(state_).ok());
  EXPECT_EQ(pass_at(kT + 1), std::vector<std::string>{"GET /api/branch-lan/roster?branchId=a%20b%2Fc%26d"});
  EXPECT_EQ(cloud_->requests().back().query.at("branchId"), "a b/c&d");
}

TEST_F(LanPkiUpkeep, OneAttemptPerQuarterHourAndAFailureIsOneLine) {
  // The transport already flattens the body's line breaks; its other control characters are escaped.
  cloud_->script(LanCloudOperation::enroll_cert, stub_reply(500, "x\ny\x1b"));
  // state_ keeps one runtime through the whole test, so the failed attempt counts and holds back
  // the next pass.
  lan_pki_upkeep(state_);
  set_now(kT + 899'999);
  lan_pki_upkeep(state_);
  EXPECT_EQ(seen(), std::vector<std::string>{kEnrol});
  const std::vector<std::string> lines = lan_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "LAN PKI upkeep deferred: cloud rejected the request with HTTP 500: x y\\u001b");

  // 900 000 ms is 15 * 60 * 1000: the wait ends exactly at the quarter hour, not one millisecond
  // after it.
  set_now(kT + 900'000);
  lan_pki_upkeep(state_);
  EXPECT_EQ(seen().size(), 2u);
  // A clock that went back waits as if no time had passed.
  set_now(kT);
  lan_pki_upkeep(state_);
  EXPECT_EQ(seen().size(), 2u);
}

TEST_F(LanPkiUpkeep, ManyThreadsAtOnceMakeOneAttempt) {
  // The threads share one LanRuntime, which is what lets a single attempt be claimed among them;
  // the latch releases them together to make them compete.
  const ApiState state = fresh_state();
  std::latch start(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      lan_pki_upkeep(state);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen(), std::vector<std::string>{kEnrol});
  EXPECT_TRUE(pki_document().has_value());
}

TEST_F(LanPkiUpkeep, WithoutACloudItLogsWhy) {
  // This SyncRuntime has no build_cloud_context step set, unlike the one from SetUp, so the pass
  // has no cloud to call and ends in a log line.
  state_.sync = std::make_shared<SyncRuntime>();
  lan_pki_upkeep(state_);
  EXPECT_EQ(lan_lines(), std::vector<std::string>{"LAN PKI upkeep deferred: POS API URL is not configured"});
}

}  // namespace
}  // namespace pos
