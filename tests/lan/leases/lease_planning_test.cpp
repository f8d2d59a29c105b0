/*
 * Checks the planning that decides which receipt numbers or how much stock a till is given, and
 * which reported spends are accepted. The planners only read the leases and the state, and a plan
 * takes effect once it is applied as a log entry. Fixed examples pin the ranges, the limits and
 * the failures. The last test feeds plans back through apply_log_entry together with random
 * returns and fences, and checks after every step that no receipt number belongs to two leases.
 */
#include "core/lan/leases/lease_planning.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

namespace pos {
namespace {

// unused_from is the first number the holder did not use. Left out, the lease claims its whole
// range.
AllocLease receipt_lease(std::string id, int64_t start, int64_t end, std::string status = "active",
                         std::optional<int64_t> unused_from = std::nullopt,
                         std::string terminal = "t1", std::string scope = "receipt_number") {
  return AllocLease{id, terminal, "receipt_number", scope, start, end, std::nullopt, 0, 1, 1,
                    status, unused_from, std::nullopt};
}

// On a failure the check is recorded and an empty plan returned, so the caller's comparison fails
// too instead of throwing.
ReceiptLeasePlan planned(const std::vector<AllocLease>& leases, int64_t block = 500,
                         std::string id = "N") {
  auto plan = plan_receipt_lease(leases, id, "receipt_number", block);
  EXPECT_TRUE(std::holds_alternative<ReceiptLeasePlan>(plan));
  return std::holds_alternative<ReceiptLeasePlan>(plan) ? std::get<ReceiptLeasePlan>(plan)
                                                         : ReceiptLeasePlan{};
}

TEST(LeasePlanning, ReceiptRanges) {
  // The fields are the new id, the lease whose remainder is reused, if any, and the first and last
  // number. With no leases a block of 500 is 1..500.
  EXPECT_EQ(planned({}), (ReceiptLeasePlan{"N", std::nullopt, 1, 500}));
  // A block size of 0 or less still yields one number, 1..1, so a plan is never empty.
  EXPECT_EQ(planned({}, 0).range_end, 1);
  EXPECT_EQ(planned({}, -3).range_end, 1);
  // A fenced lease keeps its numbers, since its holder may have printed them. The next block
  // starts after B, at 1001.
  EXPECT_EQ(planned({receipt_lease("A", 1, 500), receipt_lease("B", 501, 1000, "fenced")}).range_start,
            1001);

  // The remainder 121..500 is given out before any new numbers. It stays at 380 numbers even
  // though a block of 500 was asked for.
  std::vector<AllocLease> leases = {receipt_lease("A", 1, 500, "returned", 121)};
  EXPECT_EQ(planned(leases), (ReceiptLeasePlan{"N", "A", 121, 500}));
  // Once N holds that remainder it is no longer free, so the next plan goes on behind the highest
  // end, at 501.
  leases.push_back(receipt_lease("N", 121, 500));
  EXPECT_EQ(planned(leases, 500, "M"), (ReceiptLeasePlan{"M", std::nullopt, 501, 1000}));

  // Two remainders are open, 300..500 and 600..1000. A's is taken, and the two are not joined.
  EXPECT_EQ(planned({receipt_lease("A", 1, 500, "returned", 300),
                     receipt_lease("B", 501, 1000, "returned", 600)}),
            (ReceiptLeasePlan{"N", "A", 300, 500}));
  // 501 is one past the end, so nothing was left over and a new block begins.
  EXPECT_EQ(planned({receipt_lease("A", 1, 500, "returned", 501)}).range_start, 501);
  // A mark far outside the range is not believed: the new block starts at 501, not at 9999.
  EXPECT_EQ(planned({receipt_lease("A", 1, 500, "returned", 9999)}).range_start, 501);
  // A lease returned again after its tail went out does not hand the tail out twice.
  EXPECT_EQ(planned({receipt_lease("L1", 1, 500, "returned", 200), receipt_lease("L2", 121, 500)}),
            (ReceiptLeasePlan{"N", std::nullopt, 501, 1000}));
}

TEST(LeasePlanning, ReceiptPlanFailures) {
  std::vector<AllocLease> leases = {receipt_lease("A", 1, 500),
                                    receipt_lease("B", 1, 9, "active", std::nullopt, "t1", "other")};
  EXPECT_EQ(std::get<PlanFailure>(plan_receipt_lease(leases, "A", "receipt_number", 5)),
            PlanFailure::duplicate_lease_id);
  // Lease B belongs to the scope "other", so neither its id nor its range 1..9 stands in the way
  // here.
  EXPECT_TRUE(std::holds_alternative<ReceiptLeasePlan>(
      plan_receipt_lease(leases, "B", "receipt_number", 5)));
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The next start would be the maximum minus 9, which leaves room for 10 numbers where 500 are
  // wanted. The plan is refused instead of overflowing.
  auto near_max = plan_receipt_lease({receipt_lease("A", 1, kMax - 10)}, "N", "receipt_number", 500);
  EXPECT_EQ(std::get<PlanFailure>(near_max), PlanFailure::overlapping_range);
  EXPECT_STREQ(plan_failure_code(PlanFailure::overlapping_range), "overlapping_range");
}

AllocLease stock_lease(std::string terminal, double qty) {
  return AllocLease{"S" + terminal, terminal, "stock", "p:l", std::nullopt, std::nullopt, qty, 0, 1,
                    1, "active", std::nullopt, std::nullopt};
}

TEST(LeasePlanning, StockAllotment) {
  AllocState state;
  state.stock["p:l"] = 10;
  state.leases = {stock_lease("A", 4)};
  // Stock 10 less A's 4 leaves 6, shared between A and the asking B: 6 / 2 = 3. The hint of 0 is
  // ignored because a level is recorded.
  auto allotment = plan_stock_allotment(state, "B", "p", "l", 0);
  ASSERT_TRUE(allotment);
  EXPECT_EQ(allotment->quantity, 3.0);
  EXPECT_EQ(allotment->available, 6.0);
  EXPECT_EQ(allotment->holders, 2);
  state.leases.clear();
  state.stock["p:l"] = 0.5;
  // With B alone the share is all that is left. Half a unit is given as it is, not rounded to a
  // whole one.
  EXPECT_EQ(plan_stock_allotment(state, "B", "p", "l", 0)->quantity, 0.5);
  state.stock["p:l"] = 0;
  // Nothing left means no allotment at all, not one with a quantity of 0.
  EXPECT_FALSE(plan_stock_allotment(state, "B", "p", "l", 0));
  // Without a replicated level the leases out count against the hint.
  AllocState hinted;
  hinted.leases = {stock_lease("A", 10)};
  // The hint of 10 stands in for the missing level, and A's 10 use it up.
  EXPECT_FALSE(plan_stock_allotment(hinted, "B", "p", "l", 10));
  // A hint of 14 less A's 10 leaves 4, and two holders make that 2 each.
  EXPECT_EQ(plan_stock_allotment(hinted, "B", "p", "l", 14)->quantity, 2.0);
}

TEST(ReconcileCheck, SpendsAndDivergence) {
  AllocState state;
  // "short" allows 1..100, and "back" allows 1..120 because it was returned unused from 121.
  // "foreign" belongs to terminal t9 while t1 is the one submitting.
  state.leases = {receipt_lease("short", 1, 100), receipt_lease("back", 1, 500, "returned", 121),
                  receipt_lease("foreign", 1, 500, "fenced", std::nullopt, "t9")};
  state.sequence_assignments["sequenced"] = 44;
  state.next_branch_sequence = 0;
  // Number 120 is too high for "short" and the last good one for "back", where 121 is already
  // given back. The second s2 is a duplicate by its spend id although its change id is new, and s5
  // is one because its change already has number 44.
  std::vector<ReconcileSpend> spends = {
      {"s1", "c1", "short", 120},   {"s2", "c2", "back", 120},   {"s3", "c3", "back", 121},
      {"s2", "c4", "back", 50},     {"s5", "sequenced", "back", 5}, {"s6", "c6", "foreign", 5},
      {"s7", "c7", "nowhere", 5}};
  // The known log has sequence 5 at term 2, so the first entry matches. Sequence 9 is unknown and
  // older than term 3, so it diverges. Sequence 7 is unknown too, but carries the current term and
  // is not reported.
  ReconcileCheck check = validate_reconcile_submission(state, 3, {{5, 2}}, "t1", spends,
                                                       {{5, 2, "x"}, {9, 2, "x"}, {7, 3, "x"}});
  struct Expected {
    SpendStatus status;
    std::string reason;
    std::optional<int64_t> sequence;
  };
  std::vector<Expected> expected = {{SpendStatus::rejected, "spend_out_of_range", {}},
                                    {SpendStatus::accepted, "", {}},
                                    {SpendStatus::rejected, "spend_out_of_range", {}},
                                    {SpendStatus::duplicate, "", {}},
                                    {SpendStatus::duplicate, "", 44},
                                    {SpendStatus::rejected, "lease_belongs_to_another_terminal", {}},
                                    {SpendStatus::rejected, "unknown_lease", {}}};
  // There is one verdict per spend, in the order submitted, and the loop below relies on that.
  ASSERT_EQ(check.verdicts.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(spends[i].spend_id);
    EXPECT_EQ(check.verdicts[i].status, expected[i].status);
    EXPECT_EQ(check.verdicts[i].reason, expected[i].reason);
    EXPECT_EQ(check.verdicts[i].branch_sequence, expected[i].sequence);
  }
  // Duplicates and rejected spends are left out, so only c2 goes on to receive a branch number.
  EXPECT_EQ(check.accepted_change_ids, (std::vector<std::string>{"c2"}));
  EXPECT_EQ(check.divergent_seqs, (std::vector<int64_t>{9}));
  EXPECT_EQ(check.first_divergent_seq, 9);
  // A counter of 0 means that none was given out yet, and numbering begins at 1.
  EXPECT_EQ(check.first_branch_sequence, 1);
  // With term 2 as the current one, the same entry 9 is no longer from an older term, so it does
  // not diverge.
  EXPECT_TRUE(validate_reconcile_submission(state, 2, {}, "t1", {}, {{9, 2, "x"}})
                  .divergent_seqs.empty());
  state.next_branch_sequence = 12;
  // A counter already in use is taken as it is, without adding one.
  EXPECT_EQ(validate_reconcile_submission(state, 2, {}, "t1", {}, {}).first_branch_sequence, 12);
}

TEST(LeasePlanning, ThresholdAndReceiptNumberText) {
  // Spaces are trimmed and a single sign is accepted. A negative number becomes 0, while text that
  // is no number, or one too large for 64 bits, falls back to 10.
  std::vector<std::pair<std::optional<std::string>, int64_t>> cases = {
      {" 25 ", 25}, {"-4", 0}, {"+7", 7}, {"12a", 10}, {"", 10}, {"-", 10},
      {std::nullopt, 10}, {"+-3", 10}, {"99999999999999999999", 10}};
  for (const auto& [text, threshold] : cases)
    EXPECT_EQ(parse_constrained_threshold(text), threshold) << text.value_or("<none>");
  // Padded to six digits but never cut: a seventh digit makes the text longer. Negative numbers
  // print as zero.
  EXPECT_EQ(format_receipt_number("BR", 42), "BR-000042");
  EXPECT_EQ(format_receipt_number("BR", 1234567), "BR-1234567");
  EXPECT_EQ(format_receipt_number("BR", -5), "BR-000000");
}

// The numbers a receipt lease claims: up to its unused remainder, else its whole range.
std::pair<int64_t, int64_t> claim(const AllocLease& lease) {
  // A lease 1..500 unused from 121 claims 1..120. Unused from its first number it claims nothing,
  // since the last then lies one below the first. The status plays no part, so a fenced lease
  // still counts.
  return {*lease.range_start, lease.unused_from ? *lease.unused_from - 1 : *lease.range_end};
}

TEST(LeasePlanning, SeededGrantsReturnsAndFencesNeverShareANumber) {
  // The seed is fixed, so a failing step comes up again on the next run.
  std::mt19937_64 random(73);
  AllocState state;
  int64_t seq = 0;
  for (int step = 0; step < 600; ++step) {
    int action = static_cast<int>(random() % 3);
    // With no lease yet the step must be a grant, which also keeps the random choice below from
    // dividing by zero.
    if (action == 0 || state.leases.empty()) {
      std::string id = "L" + std::to_string(step);
      // Sizes run from 0 to 39, so the rule that 0 still gives one number is exercised as well.
      auto plan = plan_receipt_lease(state.leases, id, "receipt_number",
                                     static_cast<int64_t>(random() % 40));
      ASSERT_TRUE(std::holds_alternative<ReceiptLeasePlan>(plan));
      const auto& range = std::get<ReceiptLeasePlan>(plan);
      // Each entry needs a higher sequence than the one before it, or it would be skipped and the
      // state would stand still.
      apply_log_entry(state, LogEntry{++seq, 1, 1, "lease_grant",
                                      {{"leaseId", id}, {"terminalId", "t"},
                                       {"kind", "receipt_number"}, {"scope", "receipt_number"},
                                       {"rangeStart", range.range_start},
                                       {"rangeEnd", range.range_end}}});
    } else {
      // Picks from all leases, also returned and fenced ones, because late or repeated messages
      // can reach those too.
      const AllocLease& lease = state.leases[random() % state.leases.size()];
      if (action == 1) {
        // A holder gives back from any number it still holds (a lease may come back twice).
        auto [first, last] = claim(lease);
        // Runs from the first claimed number to one past the last. A claim of 5..8 gives 8 - 5 + 2
        // = 5 choices, 5 to 9, where 9 returns nothing. An empty claim leaves exactly one choice,
        // so the divisor is at least 1. The claim can shrink this way but never grow back over
        // numbers given out again.
        int64_t unused_from = first + static_cast<int64_t>(random() % (last - first + 2));
        apply_log_entry(state, LogEntry{++seq, 1, 1, "lease_return",
                                        {{"leaseId", lease.lease_id}, {"unusedFrom", unused_from}}});
      } else {
        // A fence changes no numbers: what the lease claimed before it stays claimed.
        apply_log_entry(state, LogEntry{++seq, 1, 1, "lease_fence", {{"leaseId", lease.lease_id}}});
      }
    }
    // Every pair is checked after every step, so the message points to the step that first broke
    // the rule.
    for (size_t a = 0; a < state.leases.size(); ++a)
      for (size_t b = a + 1; b < state.leases.size(); ++b) {
        auto [a_first, a_last] = claim(state.leases[a]);
        auto [b_first, b_last] = claim(state.leases[b]);
        // The first two tests leave out empty claims, which hold no number and could otherwise
        // seem to overlap. The other two are the usual test for ranges that meet.
        bool shares = a_first <= a_last && b_first <= b_last && a_last >= b_first &&
                      b_last >= a_first;
        ASSERT_FALSE(shares) << "step " << step << ": " << state.leases[a].lease_id << " and "
                             << state.leases[b].lease_id;
      }
  }
}

}  // namespace
}  // namespace pos
