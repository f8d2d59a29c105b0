/*
 * Exercises receipt-number leases from grant to spend against a real lan_leases table, a scripted
 * cloud and a clock the test controls. Tests insert or grant blocks, spend numbers from them, then
 * read the rows back to see how next_unused, status and the spend records moved. Refills are tried
 * both in the background and at sale time, when an empty till asks the cloud before it refuses.
 * Lease age is measured on the monotonic clock, so tests change expiry by moving mono_ms_ or by
 * choosing issued_at relative to t0_.
 */
#include "core/lan/leases/receipt_number_lease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/api_runtime/orders/receipt_numbers.h"
#include "core/base/time_ids.h"
#include "core/lan/leases/leader_actions.h"
#include "tests/lan/pki/lan_pki_fixture.h"

namespace pos {
namespace {

using testing_support::LanCloudOperation;
using testing_support::LanPkiTill;
using testing_support::stub_reply;

class ReceiptLeases : public LanPkiTill {
 protected:
  void SetUp() override {
    LanPkiTill::SetUp();
    // The monotonic clock stands still unless a test moves it; t0_ is its reading now.
    (void)monotonic_now_ms();
    const uint64_t base = platform::system_monotonic_ns();
    // The lambda fixes base by value, so time moves only through mono; the factor turns its
    // milliseconds into nanoseconds. It holds its own shared pointer and so does not depend on the
    // fixture's lifetime.
    platform::set_monotonic_clock_for_tests([base, mono = mono_ms_] { return base + mono->load() * 1'000'000ULL; });
    t0_ = static_cast<int64_t>(monotonic_now_ms());
  }
  void TearDown() override {
    // The clock override is global to the process, so it is removed before the base fixture shuts
    // down and before another test starts.
    platform::set_monotonic_clock_for_tests({});
    LanPkiTill::TearDown();
  }
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(upsert_tenant_setting(state_, key, value, now_unix_ms(), "owner").ok());
  }
  // A receipt-number lease issued at monotonic `issued_at` with a day to live.
  void hold(const std::string& id, int64_t start, int64_t end, int64_t next_unused, int64_t issued_at,
            const std::string& prefix = "BR", int64_t ttl_ms = 86'400'000) {
    // The values are joined into the SQL text, so ids and prefixes passed here must not contain a
    // single quote.
    run("INSERT INTO lan_leases (lease_id, kind, scope, range_start, range_end, next_unused, issued_at_mono, ttl_ms, "
        "status, branch_prefix) VALUES ('" + id + "', 'receipt_number', 'receipt_number', " + std::to_string(start) +
        ", " + std::to_string(end) + ", " + std::to_string(next_unused) + ", " + std::to_string(issued_at) + ", " +
        std::to_string(ttl_ms) + ", 'active', '" + prefix + "')");
  }
  // Returns "none" when no lease can supply a number. A failed call returns the same text but also
  // fails the test, so an expected "none" cannot hide an error.
  std::string spend(const std::string& spend_id) {
    Result<std::optional<std::string>> number = spend_next_receipt_number(scope_, spend_id);
    EXPECT_TRUE(number.ok()) << number.error().message;
    return number.ok() && *number ? **number : std::string("none");
  }
  Json lease(const std::string& id) {
    // The id must exist: at(0) throws on an empty result.
    return rows("SELECT next_unused, status, issued_at_mono FROM lan_leases WHERE lease_id = '" + id + "'").at(0);
  }
  std::vector<std::string> lines_with(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& line : lan_lines())
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }

  std::shared_ptr<std::atomic<int64_t>> mono_ms_ = std::make_shared<std::atomic<int64_t>>(0);
  int64_t t0_ = 0;
};

// The expired block starts at 0, ahead of both others, so it would be served first if expiry were
// not checked. Its age is 86,400,001 ms, one more than its lifetime.
TEST_F(ReceiptLeases, SpendsInBlockOrderOnceEachAndSkipsWhatIsSpentOrExpired) {
  // Stored first, but the block starting at 1 goes first.
  hold("later", 501, 1000, 501, t0_);
  // With next_unused at 499 and the end at 500, exactly two numbers are left, enough to test the
  // inclusive end and the move to the next block.
  hold("first", 1, 500, 499, t0_);
  hold("expired", 0, 0, 0, t0_ - 86'400'001);

  EXPECT_EQ(spend("o1"), "BR-000499");
  EXPECT_EQ(spend("o1"), "BR-000499") << "the same spend id keeps its number";
  EXPECT_EQ(lease("first")["nextUnused"], 500) << "and moves the block once";
  EXPECT_EQ(spend("o2"), "BR-000500") << "the last number of a block is handed out";
  EXPECT_EQ(lease("first")["status"], "exhausted");
  EXPECT_EQ(spend("o3"), "BR-000501");
  EXPECT_EQ(lease("expired"), (Json{{"issuedAtMono", t0_ - 86'400'001}, {"nextUnused", 0}, {"status", "active"}}))
      << "an expired lease is passed over unchanged";
  // After o3 the block "later" stands at 502, which leaves 1000 - 502 + 1 = 499.
  EXPECT_EQ(remaining_receipt_numbers(state_), 499) << "the expired lease counts nothing";
  EXPECT_EQ(rows("SELECT spend_id, lease_id, value, synced FROM lan_lease_spends ORDER BY spend_id"),
            Json::parse(R"([{"leaseId":"first","spendId":"o1","synced":0,"value":"499"},
                            {"leaseId":"first","spendId":"o2","synced":0,"value":"500"},
                            {"leaseId":"later","spendId":"o3","synced":0,"value":"501"}])"));
}

// A monotonic clock can restart with the machine, so a stored stamp may lie in the future. The
// first spend must move it to the current reading, or the lease would outlive its ttl.
TEST_F(ReceiptLeases, ALeaseStampedByAnEarlierRunIsRestampedOnItsFirstSpend) {
  hold("ahead", 1, 500, 1, t0_ + 5'000'000);
  EXPECT_EQ(remaining_receipt_numbers(state_), 500) << "a lease ahead of the clock counts as live";
  EXPECT_EQ(spend("o1"), "BR-000001");
  EXPECT_EQ(lease("ahead")["issuedAtMono"], t0_);
  // Counted from the spend, the age is now 1 ms over the lifetime. Counted from the old stamp it
  // would be 81,400,001 ms and the lease would still be live, so "none" proves the restamp.
  mono_ms_->store(86'400'001);
  EXPECT_EQ(spend("o2"), "none") << "it serves one lifetime from the spend";
}

TEST_F(ReceiptLeases, TheBackgroundRefillRunsBelowItsShareAndNeverTwiceAtOnce) {
  set("lan.receiptSequence.enabled", "true");
  int refills = 0;
  // The callback starts another refill while it is still running itself, and that inner call must
  // return without invoking its own callback. It stores no new block, so the numbers left change
  // only through the SQL below.
  ReceiptLeaseRefill refill = [&](const ApiState& state) {
    ++refills;
    refill_receipt_lease_in_background(state, [&](const ApiState&) {
      ADD_FAILURE() << "a second refill ran while the first did";
      return Status{};
    });
    return Status{};
  };
  hold("l", 1, 500, 302, t0_);  // 199 left
  // The default share is 40 percent of 500, which is 200. A refill needs strictly fewer numbers
  // left: 199 starts one, 200 does not.
  refill_receipt_lease_in_background(state_, refill);
  EXPECT_EQ(refills, 1);
  run("UPDATE lan_leases SET next_unused = 301");  // 200 left
  refill_receipt_lease_in_background(state_, refill);
  EXPECT_EQ(refills, 1);

  // Values outside the accepted form or range fall back to 40. Taken literally, "95" would put the
  // limit at 475 and start a refill with 200 left.
  for (const char* unread : {"0", "95", "40.5", " 40"}) {
    set("lan.lease.refillAtPct", unread);
    refill_receipt_lease_in_background(state_, refill);
    EXPECT_EQ(refills, 1) << unread << " reads as 40";
  }
  set("lan.lease.refillAtPct", "41");
  // At 41 percent the limit is 205, so the same 200 numbers now call for a refill.
  refill_receipt_lease_in_background(state_, refill);
  EXPECT_EQ(refills, 2);

  // Zero, a size above the limit and trailing space give the default of 500, while a leading plus
  // sign is accepted.
  for (const char* unread : {"0", "6000", "1 "}) {
    set("lan.lease.receiptBlockSize", unread);
    EXPECT_EQ(receipt_block_size(state_), 500) << unread;
  }
  set("lan.lease.receiptBlockSize", "+5000");
  EXPECT_EQ(receipt_block_size(state_), 5000);

  set("lan.receiptSequence.enabled", "True");
  // 200 left is still below the 41 percent limit, so the switch alone stops this refill.
  refill_receipt_lease_in_background(state_, refill);
  EXPECT_EQ(refills, 2) << "off unless exactly \"true\"";
}

// The draft's branch main-7 resolves to the prefix MAIN7. The cloud's first block carries that
// same prefix and its numbers gain "-C"; the second carries CLD, which cannot clash and stays as
// it is.
TEST_F(ReceiptLeases, ASaleWithoutABlockAsksTheCloudAndIsRefusedWhenItCannot) {
  set_draft("main-7", "T1");
  set("lan.receiptSequence.enabled", "true");
  cloud_->script(LanCloudOperation::lease_request, stub_reply(503, R"({"error":"busy"})"), 1);
  Result<std::string> refused = take_receipt_number(state_, "o1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().http_status, 409);
  EXPECT_EQ(refused.error().code, "receipt_numbers_exhausted");
  EXPECT_EQ(refused.error().message, kReceiptNumbersExhaustedMessage);
  EXPECT_EQ(lines_with("receipt lease refill failed at sale time: ").size(), 1u);

  // Leader and cloud numbers never meet: a cloud block under the leader's prefix gets one of its own.
  cloud_->script(LanCloudOperation::lease_request,
                 stub_reply(200, R"({"leaseId":"C1","rangeStart":1,"rangeEnd":500,"ttlMs":86400000,"branchPrefix":"MAIN7"})"), 1);
  Result<std::string> sold = take_receipt_number(state_, "o2");
  ASSERT_TRUE(sold.ok()) << sold.error().message;
  EXPECT_EQ(*sold, "MAIN7-C-000001");
  // Retires C1, which still has 499 numbers, so that the next sale has to ask the cloud again.
  run("UPDATE lan_leases SET status = 'exhausted'");
  cloud_->script(LanCloudOperation::lease_request,
                 stub_reply(200, R"({"leaseId":"C2","rangeStart":1,"rangeEnd":500,"ttlMs":86400000,"branchPrefix":"CLD"})"), 1);
  EXPECT_EQ(take_receipt_number(state_, "o3").value_or("failed"), "CLD-000001");
  // The cloud's reply has no term, and the lease is stored with term 0.
  EXPECT_EQ(rows("SELECT issued_term FROM lan_leases WHERE lease_id = 'C1'"), Json::parse(R"([{"issuedTerm":0}])"));
}

TEST_F(ReceiptLeases, TheOrderKeepsStandaloneNumbersUnlessTheSettingIsExactlyTrue) {
  for (const char* off : {"True", "true "}) {
    set("lan.receiptSequence.enabled", off);
    Result<std::string> number = assign_receipt_number(state_, "2026-12-13T00:30:00Z", std::string("o-") + off);
    ASSERT_TRUE(number.ok()) << off;
    // Seventeen characters are the 14 digits of the time plus three more, the standalone form.
    EXPECT_EQ(number->size(), 17u) << *number;
  }
  EXPECT_TRUE(cloud_->requests(LanCloudOperation::lease_request).empty());
}

TEST_F(ReceiptLeases, GrantsPrefixesAndTheStatusBlock) {
  EXPECT_EQ(receipt_sequence_status(state_).dump(), R"({"receipt_number":{"block":500,"enabled":false,"remaining":0}})");
  EXPECT_FALSE(store_receipt_lease_grant(scope_, Json{{"rangeStart", 1}, {"rangeEnd", 2}}).ok());
  EXPECT_EQ(store_receipt_lease_grant(scope_, Json{{"leaseId", "L"}, {"rangeEnd", 2}}).error().message,
            "grant is missing rangeStart");
  // A fractional bound is treated like an absent one, so a range has to be given in whole numbers.
  EXPECT_EQ(store_receipt_lease_grant(scope_, Json{{"leaseId", "L"}, {"rangeStart", 1}, {"rangeEnd", 1.5}}).error().message,
            "grant is missing rangeEnd");
  const Json grant{{"leaseId", "L"}, {"rangeStart", 1}, {"rangeEnd", 500}, {"term", 3}, {"ttlMs", 86'400'000},
                   {"branchPrefix", "B1"}};
  ASSERT_TRUE(store_receipt_lease_grant(scope_, grant).ok());
  // Repeating a lease id succeeds and is logged again, but must not reset the block, or numbers
  // already given out could be issued twice.
  ASSERT_TRUE(store_receipt_lease_grant(scope_, Json{{"leaseId", "L"}, {"rangeStart", 9}, {"rangeEnd", 9}}).ok());
  EXPECT_EQ(lines_with("leader granted receipt lease L range").size(), 2u);
  set("lan.receiptSequence.enabled", "true");
  EXPECT_EQ(spend("o1"), "B1-000001") << "the second grant left the row alone";
  EXPECT_EQ(receipt_sequence_status(state_).dump(), R"({"receipt_number":{"block":500,"enabled":true,"remaining":499}})");

  // Without a setting the prefix is the branch id in capitals, without dashes and cut to five
  // characters: store-01 becomes STORE. An id with nothing left gives BR.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"main-7", "MAIN7"}, {"store-01", "STORE"}, {"--", "BR"}, {"b1", "B1"}};
  for (const auto& [branch, prefix] : cases) {
    set_draft(branch, "T1");
    EXPECT_EQ(resolve_branch_prefix(state_), prefix) << branch;
  }
  set("lan.branchPrefix", " Front ");
  // The setting wins over the branch b1; it is trimmed but keeps its case.
  EXPECT_EQ(resolve_branch_prefix(state_), "Front");
}

// The choice goes by issue time, not by what is left: "old" still has 5 units, yet "new" is
// returned with 2 - 2 = 0.
TEST_F(ReceiptLeases, TheNewestLiveStockLeaseIsHeldEvenWhenSpent) {
  run("INSERT INTO lan_leases (lease_id, kind, scope, quantity, issued_at_mono, ttl_ms, status) VALUES "
      "('old', 'stock', 'p:l', 5, 1000, 86400000, 'active'), ('new', 'stock', 'p:l', 2, 2000, 86400000, 'active')");
  record_stock_lease_spend(scope_, "new", "s1", 2, now_unix_ms());
  record_stock_lease_spend(scope_, "new", "s1", 9, now_unix_ms());
  std::optional<HeldStockLease> held = held_stock_lease(scope_, "p:l", 1'000'000);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->lease_id, "new");
  EXPECT_EQ(held->remaining, 0);
  // At 90,000,000 the ages are 89,999,000 and 89,998,000 ms, both past the lifetime of 86,400,000.
  EXPECT_FALSE(held_stock_lease(scope_, "p:l", 90'000'000).has_value()) << "both expired";
  EXPECT_EQ(count_open_spend_quarantine(state_), 0);
}

}  // namespace
}  // namespace pos
