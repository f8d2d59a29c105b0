/*
 * Asks a scripted cloud for blocks of receipt numbers and hands them back, checking the requests
 * sent, the rows in lan_leases and the log lines. A grant becomes an active row, next_unused
 * records how far it is spent, and a return sends that mark to the cloud and closes the row. When
 * a return fails the row keeps its status, so a later call tries it again. The tests script
 * special replies before the call that needs them, on a monotonic clock that stands still. The
 * last one checks that a factory reset returns blocks before it deletes the store.
 */
#include "core/lan/leases/cloud_receipt_leases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/api_runtime/auth_settings/system_routes.h"
#include "core/base/time_ids.h"
#include "core/local_db/document_layer.h"
#include "core/sync/device_credential.h"
#include "tests/lan/pki/lan_pki_fixture.h"

namespace pos {
namespace {

using testing_support::LanCloudOperation;
using testing_support::LanCloudRequest;
using testing_support::LanPkiTill;
using testing_support::stub_reply;

// Also carries a member the till does not know, "extra", which must not spoil the grant. Tests
// change copies of this value, never the value itself.
const Json kGrant = Json::parse(
    R"({"leaseId":"L1","rangeStart":1,"rangeEnd":500,"ttlMs":86400000,"branchPrefix":"MAIN7","extra":true})");

// Adds a frozen clock and lease-row helpers to the till fixture, which brings the store and the
// scripted cloud.
class CloudReceiptLeases : public LanPkiTill {
 protected:
  void SetUp() override {
    LanPkiTill::SetUp();
    // The monotonic clock stands still at a moment of its own, so the stored lease age is known.
    (void)monotonic_now_ms();
    // Lies 7,000,000,000 ns, or seven seconds, ahead of the real clock, so time does not step
    // backwards when the frozen clock takes over.
    const uint64_t frozen = platform::system_monotonic_ns() + 7'000'000'000ULL;
    platform::set_monotonic_clock_for_tests([frozen] { return frozen; });
    // Read through the same function the stored lease age is compared with, so both have gone
    // through the same conversion to milliseconds.
    mono_ms_ = monotonic_now_ms();
  }
  void TearDown() override {
    // The replaced clock belongs to the process, not to this object, so it is taken out before the
    // next test can see it.
    platform::set_monotonic_clock_for_tests({});
    LanPkiTill::TearDown();
  }

  void grant_next(const Json& reply) {
    // The last argument is how many calls get this reply, here a single one.
    cloud_->script(LanCloudOperation::lease_request, stub_reply(200, reply.dump()), 1);
  }
  // Sorted by lease id, so the tests can pick rows by index.
  Json lease_rows() {
    return rows("SELECT lease_id, kind, scope, range_start, range_end, next_unused, issued_term, issued_at_mono, ttl_ms, "
                "status, branch_prefix FROM lan_leases ORDER BY lease_id");
  }
  // next_unused is put into the SQL as text, which lets a test pass "NULL". The block is 1..40, so
  // "41" is one past the end and means that it is used up.
  void hold(const std::string& lease_id, const std::string& status, const std::string& next_unused) {
    run("INSERT INTO lan_leases (lease_id, kind, scope, range_start, range_end, next_unused, issued_at_mono, ttl_ms, "
        "status) VALUES ('" + lease_id + "', 'receipt_number', 'receipt_number', 1, 40, " + next_unused +
        ", 0, 1000, '" + status + "')");
  }
  std::vector<LanCloudRequest> returns() const { return cloud_->requests(LanCloudOperation::lease_return); }
  std::vector<std::string> lines_with(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& line : lan_lines()) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  uint64_t mono_ms_ = 0;
};

TEST_F(CloudReceiptLeases, AGrantIsStoredAsAnActiveLeaseOnce) {
  grant_next(kGrant);
  Status granted = request_receipt_lease_from_cloud(state_);
  ASSERT_TRUE(granted.ok()) << granted.error().message;

  const auto sent = cloud_->requests(LanCloudOperation::lease_request);
  ASSERT_EQ(sent.size(), 1u);
  // The request is compared down to its raw text, as the cloud receives it.
  EXPECT_EQ(sent[0].target, "/api/leases/request");
  EXPECT_EQ(sent[0].raw_body, R"({"branchId":"b1","sequenceName":"receipt_number","terminalId":"T1"})");
  EXPECT_EQ(sent[0].bearer, kOnboardingKey);
  // A new block starts with nextUnused at its rangeStart. The term is 0 here, and the age is the
  // frozen clock's moment.
  const Json expected = Json::array({Json{{"leaseId", "L1"},
                                          {"kind", "receipt_number"},
                                          {"scope", "receipt_number"},
                                          {"rangeStart", 1},
                                          {"rangeEnd", 500},
                                          {"nextUnused", 1},
                                          {"issuedTerm", 0},
                                          {"issuedAtMono", mono_ms_},
                                          {"ttlMs", 86400000},
                                          {"status", "active"},
                                          {"branchPrefix", "MAIN7"}}});
  EXPECT_EQ(lease_rows(), expected);
  EXPECT_EQ(lines_with("receipt lease granted"), std::vector<std::string>{"receipt lease granted: L1 range 1..500"});

  // The same lease granted again leaves its row, already partly spent, as it is.
  run("UPDATE lan_leases SET next_unused = 41");
  Json again = kGrant;
  // A different end shows that the second grant overwrites nothing. Were next_unused set back to 1
  // as well, receipts 1..40 would be numbered twice.
  again["rangeEnd"] = 900;
  grant_next(again);
  ASSERT_TRUE(request_receipt_lease_from_cloud(state_).ok());
  EXPECT_EQ(lease_rows()[0]["nextUnused"], 41);
  EXPECT_EQ(lease_rows()[0]["rangeEnd"], 500);
  // The grant is logged again although no row changed, so the log line alone does not prove that a
  // block was new.
  EXPECT_EQ(lines_with("receipt lease granted").size(), 2u);
}

TEST_F(CloudReceiptLeases, AnUnreadableGrantStoresNothing) {
  // The prefix is the one member that may be left out, and it is then stored as empty text. Given
  // as a number it is an error, as a case below shows.
  Json no_prefix = kGrant;
  no_prefix.erase("branchPrefix");
  grant_next(no_prefix);
  ASSERT_TRUE(request_receipt_lease_from_cloud(state_).ok());
  EXPECT_EQ(lease_rows()[0]["branchPrefix"], "");
  // The cases below expect an empty table after a failure, so the row just stored has to go.
  run("DELETE FROM lan_leases");

  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
    std::string reason;
  };
  // Each case spoils one member, so the message can name exactly that one. The last end is
  // 9223372036854775808, one more than a signed 64-bit number can hold.
  const std::vector<Case> cases{
      {"no ttlMs", [](Json& reply) { reply.erase("ttlMs"); }, "missing field `ttlMs`"},
      {"a fractional start", [](Json& reply) { reply["rangeStart"] = 1.5; }, "invalid type for `rangeStart`, expected i64"},
      {"no leaseId", [](Json& reply) { reply.erase("leaseId"); }, "missing field `leaseId`"},
      {"a numeric prefix", [](Json& reply) { reply["branchPrefix"] = 7; }, "invalid type for `branchPrefix`, expected a string"},
      {"an end past 64 bits", [](Json& reply) { reply["rangeEnd"] = 9223372036854775808ULL; },
       "invalid type for `rangeEnd`, expected i64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a fresh copy, so one case's damage does not carry over into the next.
    Json reply = kGrant;
    c.spoil(reply);
    grant_next(reply);
    Status failed = request_receipt_lease_from_cloud(state_);
    ASSERT_FALSE(failed.ok());
    // The prefix is the same for all the cases, and only the reason after it changes.
    EXPECT_EQ(failed.error().message, "unusable cloud response: response shape mismatch: " + c.reason);
    EXPECT_TRUE(lease_rows().empty());
  }
  // Calls the reader directly with a reply that is no object. There is no member to blame, so the
  // message names the expected type.
  Result<LeaseGrantResponse> not_object = deserialize_lease_grant_response(Json::array());
  ASSERT_FALSE(not_object.ok());
  EXPECT_EQ(not_object.error().message, "invalid type, expected struct LeaseGrantResponse");
}

TEST_F(CloudReceiptLeases, TheServiceAddressFollowsTheBase) {
  // Trailing slashes are dropped and a path already holding /api is kept: "/api//" and an empty
  // base both lead to /api/leases/request, while "/api/v2" keeps its version.
  const struct {
    std::string base;
    std::string target;
  } cases[] = {
      {"/api//", "/api/leases/request"},
      {"/api/v2", "/api/v2/leases/request"},
      {"", "/api/leases/request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    set_draft("b1", "T1", cloud_->origin() + c.base);
    // The cloud keeps the requests of earlier cases, so each case checks for one more than before.
    // Whether the grant succeeds does not matter, only where it was sent.
    const size_t before = cloud_->requests().size();
    (void)request_receipt_lease_from_cloud(state_);
    ASSERT_EQ(cloud_->requests().size(), before + 1);
    EXPECT_EQ(cloud_->requests().back().target, c.target);
  }
}

TEST_F(CloudReceiptLeases, ARefusedCredentialIsHandledByItsKind) {
  // A device credential is revoked and the request not sent again.
  const std::string device = "dvc_" + std::string(64, 'd');
  // With a device credential stored, the till uses it in place of the onboarding key, so refusing
  // this bearer reaches the device path.
  ASSERT_TRUE(store_device_credential(scope_, {"d1", device, false}).ok());
  cloud_->refuse_bearer(device);
  Status refused = request_receipt_lease_from_cloud(state_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "This till's cloud access was revoked. Ask your administrator for a new setup code.");
  // Exactly one request: a refused device credential has no substitute here, so sending again
  // would be pointless.
  ASSERT_EQ(cloud_->requests(LanCloudOperation::lease_request).size(), 1u);
  // The revocation is written to the store, so it outlasts this call.
  EXPECT_TRUE(read_device_credential(state_)->revoked);
  EXPECT_TRUE(lease_rows().empty());
  run("DELETE FROM device_credential_state");
  // The row was deleted by direct SQL, behind the document layer's back. Without this the till
  // could still be served the revoked credential from memory.
  invalidate_document_scope(scope_, "device.credential");

  // The onboarding key is replaced through the login session and the request sent once more.
  cloud_->refuse_bearer(kOnboardingKey);
  // The signed-in session is what lets the till fetch a new key. It has to exist before the
  // request is refused.
  sign_in("session-lan");
  ASSERT_TRUE(request_receipt_lease_from_cloud(state_).ok());
  const auto sent = cloud_->requests(LanCloudOperation::lease_request);
  // One request from the device part above, then two here: first the old key, then the newly
  // issued one.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].bearer, kOnboardingKey);
  EXPECT_EQ(sent[2].bearer, cloud_->issued_key());
  // No grant was scripted for this test, so the fixture's cloud grants by default.
  EXPECT_EQ(lease_rows().size(), 1u);
}

TEST_F(CloudReceiptLeases, EveryHeldBlockGoesBackAndAFailedOneStays) {
  // Holding no blocks is a success with a count of 0, and the cloud is not contacted at all.
  Result<uint64_t> none = return_receipt_leases_to_cloud(state_);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  EXPECT_TRUE(cloud_->requests().empty());

  // Covers the states a block can be in: spent to the end, marked exhausted, never marked, and
  // already returned. The stock lease S1 is there to show that only receipt blocks are sent.
  hold("L1", "active", "41");
  hold("L2", "exhausted", "41");
  hold("L3", "active", "NULL");
  hold("L4", "returned", "5");
  run("INSERT INTO lan_leases (lease_id, kind, scope, quantity, issued_at_mono, ttl_ms) "
      "VALUES ('S1', 'stock', 'p1:loc', 3, 0, 1000)");
  // The store lists the active blocks before the exhausted one; the cloud fails the last, L2.
  cloud_->script(LanCloudOperation::lease_return, stub_reply(200, "{}"), 2);
  // Replies are used in the order they were scripted: two successes for L1 and L3, then the
  // failure for L2.
  cloud_->script(LanCloudOperation::lease_return, stub_reply(500, R"({"error":"down"})"), 1);
  Result<uint64_t> returned = return_receipt_leases_to_cloud(state_);
  // One failed block does not fail the whole call. The count below covers only the blocks the
  // cloud took back.
  ASSERT_TRUE(returned.ok()) << returned.error().message;
  EXPECT_EQ(*returned, 2u);

  std::vector<std::string> bodies;
  for (const auto& request : returns()) bodies.push_back(request.raw_body);
  // A block without a mark sends null, which leaves the cloud to see that the till does not know
  // how much was spent.
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"leaseId":"L1","unusedFrom":41})", R"({"leaseId":"L3","unusedFrom":null})",
                                              R"({"leaseId":"L2","unusedFrom":41})"}));
  EXPECT_EQ(returns()[0].target, "/api/leases/return");
  // Only L1 and L3 change. L2 keeps "exhausted" rather than "returned", and that is what makes the
  // next call pick it up again.
  EXPECT_EQ(rows("SELECT lease_id, status FROM lan_leases ORDER BY lease_id"),
            Json::parse(R"([{"leaseId":"L1","status":"returned"},{"leaseId":"L2","status":"exhausted"},
                            {"leaseId":"L3","status":"returned"},{"leaseId":"L4","status":"returned"},
                            {"leaseId":"S1","status":"active"}])"));
  const auto skipped = lines_with("lease return skipped");
  ASSERT_EQ(skipped.size(), 1u);
  // Checks only the start of the line, since what follows the last colon comes from the cloud's
  // reply.
  EXPECT_EQ(skipped[0].rfind("lease return skipped for L2: cloud rejected the request with HTTP 500: ", 0), 0u)
      << skipped[0];

  // The second call sends L2 alone, making four returns in all. No failure is scripted any more,
  // so it goes through with the same mark of 41.
  ASSERT_EQ(*return_receipt_leases_to_cloud(state_), 1u);
  ASSERT_EQ(returns().size(), 4u);
  EXPECT_EQ(returns()[3].raw_body, R"({"leaseId":"L2","unusedFrom":41})");
}

TEST_F(CloudReceiptLeases, AFactoryResetHandsTheBlocksBackBeforeTheStoreGoes) {
  // One block in use, spent through 40, so that the reset has something to hand back.
  hold("L1", "active", "41");
  ApiRequest request{"POST", "/api/system/factory-reset", {}, R"({"confirm":"RESET"})"};
  ApiResponse reset = factory_reset(state_, request, {});
  ASSERT_EQ(reset.status, 200) << reset.body;
  // The lease rows live in the store the reset deletes, so a return sent with mark 41 proves that
  // they were read beforehand.
  ASSERT_EQ(returns().size(), 1u);
  EXPECT_EQ(returns()[0].raw_body, R"({"leaseId":"L1","unusedFrom":41})");
  EXPECT_FALSE(std::filesystem::exists(scope_ / "pos-local.sqlite"));
}

}  // namespace
}  // namespace pos
