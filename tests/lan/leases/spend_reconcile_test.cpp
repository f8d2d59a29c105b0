// The leader's reading of a reconcile submission and its verdicts, without a node or a store.
#include "core/lan/leases/spend_reconcile.h"

#include <gtest/gtest.h>

#include "core/lan/leases/lease_planning.h"

namespace {

using namespace pos;

// Builds the leader state the tests share. R1 and S1 belong to T2, "old-change" is already a
// recorded stock spend and "numbered" already holds branch sequence 17, so both ids must come back
// as duplicates. The order of the leases matters: the decrement test reads S1 as state.leases[2].
AllocState state_with_leases() {
  AllocState state;
  AllocLease receipt;
  receipt.lease_id = "R1";
  receipt.terminal_id = "T2";
  receipt.kind = "receipt_number";
  receipt.scope = "receipt_number";
  receipt.range_start = 101;
  receipt.range_end = 600;
  state.leases.push_back(receipt);
  AllocLease fenced = receipt;
  // R2 copies R1's terminal and range, so a value such as 150 fits it and can fail on nothing but
  // the status.
  fenced.lease_id = "R2";
  fenced.status = "fenced";
  state.leases.push_back(fenced);
  AllocLease stock;
  stock.lease_id = "S1";
  stock.terminal_id = "T2";
  stock.kind = "stock";
  stock.scope = "p:1:loc";
  stock.quantity = 5;
  state.leases.push_back(stock);
  state.stock_spends["old-change"] = 1;
  state.sequence_assignments["numbered"] = 17;
  state.next_branch_sequence = 41;
  return state;
}

// Goes through the parser instead of filling the struct by hand, so the checks see what a real
// submission yields. An unreadable spend fails the test but still returns an empty value, which
// avoids dereferencing an empty optional.
ReconcileSpend spend(const std::string& id, const std::string& lease, const Json& value) {
  std::optional<ReconcileSpend> read = parse_lease_spend(Json{{"leaseId", lease}, {"spendId", id}, {"value", value}});
  EXPECT_TRUE(read.has_value());
  return read.value_or(ReconcileSpend{});
}

// A value is read twice: as a whole number for receipt leases and as an amount for stock. Text and
// JSON numbers must give the same result. "0.5" has no whole reading and gives -1 while its
// quantity stays 0.5; "abc" gives -1 and no quantity at all.
TEST(SpendReconcile, ASpendIsReadAsAWholeNumberAndAsAnAmount) {
  struct Case {
    Json value;
    int64_t whole;
    std::optional<double> quantity;
  };
  for (const Case& row : {Case{"600", 600, 600.0}, Case{600, 600, 600.0}, Case{"-3", -3, -3.0},
                          Case{"0.5", -1, 0.5}, Case{0.5, -1, 0.5}, Case{"", -1, std::nullopt},
                          Case{"abc", -1, std::nullopt}, Case{"NaN", -1, std::nullopt}, Case{Json(), -1, std::nullopt}}) {
    ReconcileSpend read = spend("s", "L", row.value);
    EXPECT_EQ(read.value, row.whole) << row.value.dump();
    EXPECT_EQ(read.quantity, row.quantity) << row.value.dump();
    EXPECT_EQ(read.change_id, "s");
  }
  // The change id falls back to the spend id, as the loop above shows, and an explicit changeId
  // wins over it.
  EXPECT_EQ(parse_lease_spend(Json{{"leaseId", "L"}, {"spendId", "s"}, {"changeId", "c"}})->change_id, "c");
  EXPECT_FALSE(parse_lease_spend(Json{{"leaseId", "L"}}).has_value());
  // A lease id of the wrong type drops the whole spend; it is not converted to text.
  EXPECT_FALSE(parse_lease_spend(Json{{"leaseId", 4}, {"spendId", "s"}}).has_value());
  EXPECT_FALSE(parse_lease_spend(Json::array()).has_value());

  EXPECT_EQ(parse_reconcile_entry(Json{{"seq", 7}, {"term", 2}, {"kind", "lease_grant"}})->term, 2);
  // An unusable term is read as 0 and the entry is kept, while an unusable seq loses the entry.
  EXPECT_EQ(parse_reconcile_entry(Json{{"seq", 7}, {"term", 2.5}})->term, 0);
  EXPECT_FALSE(parse_reconcile_entry(Json{{"seq", 7.5}}).has_value());
  // This is 2^64 - 1, above the int64_t maximum, so it must be rejected instead of wrapping to -1.
  EXPECT_FALSE(parse_reconcile_entry(Json{{"seq", 18446744073709551615ULL}}).has_value());
}

TEST(SpendReconcile, EachSpendGetsTheFirstVerdictThatApplies) {
  const AllocState state = state_with_leases();
  // R1 covers 101 to 600 with both ends included, so 600 passes and 601 does not. The second "a"
  // repeats a change accepted earlier in the same submission. "numbered" carries 7, which is
  // outside the range, yet counts as a duplicate, so that check comes before the range check. On
  // S1 the amounts 2 and 0.5 fit into 5, while "abc" has no amount and 0 is not a positive one.
  std::vector<ReconcileSpend> spends{spend("a", "R1", "600"), spend("b", "R1", "601"),   spend("c", "R1", ""),
                                     spend("a", "R1", "150"), spend("d", "R9", "150"),   spend("e", "R2", "150"),
                                     spend("numbered", "R1", "7"), spend("f", "S1", "2"), spend("g", "S1", "0.5"),
                                     spend("h", "S1", "abc"), spend("old-change", "S1", "1"), spend("i", "S1", "0")};
  ReconcileCheck check = validate_reconcile_submission(state, 3, {}, "T2", spends, {});
  std::vector<std::string> seen;
  // Folds each verdict into one word, using the reason where the spend was neither accepted nor a
  // duplicate, so the whole order can be compared at once.
  for (const SpendVerdict& verdict : check.verdicts) {
    seen.push_back(verdict.status == SpendStatus::accepted    ? "accepted"
                   : verdict.status == SpendStatus::duplicate ? "duplicate"
                                                              : verdict.reason);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"accepted", "spend_out_of_range", "spend_out_of_range", "duplicate",
                                            "unknown_lease", "spend_on_fenced_lease", "duplicate", "accepted",
                                            "accepted", "spend_out_of_range", "duplicate", "spend_out_of_range"}));
  // Accepted spends are split by lease kind: the receipt "a" lands here, the stock spends "f" and
  // "g" in accepted_stock_spends.
  EXPECT_EQ(check.accepted_change_ids, (std::vector<std::string>{"a"}));
  ASSERT_EQ(check.accepted_stock_spends.size(), 2u);
  EXPECT_EQ(check.accepted_stock_spends[1].quantity, 0.5);
  EXPECT_EQ(check.accepted_stock_spends[1].scope, "p:1:loc");
  EXPECT_EQ(check.first_branch_sequence, 41);

  // The same spend that T2 could make is refused when T3 submits it, because R1 names T2.
  ReconcileCheck foreign = validate_reconcile_submission(state, 3, {}, "T3", {spend("a", "R1", "150")}, {});
  EXPECT_EQ(foreign.verdicts[0].reason, "lease_belongs_to_another_terminal");

  // Only a committed assignment is told: "old-change" is a duplicate whose number is not committed.
  Json results = build_reconcile_results(check.verdicts, {{"a", 41}, {"numbered", 17}});
  EXPECT_EQ(results[0], (Json{{"accepted", true}, {"branchSequence", 41}, {"changeId", "a"}, {"spendId", "a"}}));
  EXPECT_EQ(results[1], (Json{{"accepted", false}, {"changeId", "b"}, {"reason", "spend_out_of_range"}, {"spendId", "b"}}));
  // A repeat is answered as accepted with the number of its first occurrence, here 41, and marked
  // as a duplicate.
  EXPECT_EQ(results[3], (Json{{"accepted", true}, {"branchSequence", 41}, {"changeId", "a"}, {"duplicate", true},
                              {"spendId", "a"}}));
  EXPECT_EQ(results[6]["branchSequence"], 17);
  // "f" was accepted, but the map passed in holds no number for it.
  EXPECT_EQ(results[7]["branchSequence"], nullptr);
  EXPECT_EQ(results[10]["duplicate"], true);
  EXPECT_EQ(results[10]["branchSequence"], nullptr);
}

// The log passed in holds seq 7 in term 3, so the entry for 7 in term 2 diverges, and 8 in term 2
// is not in the log at all. Entry 9 is not there either, but its term equals the 3 given as second
// argument, and it is not listed.
TEST(SpendReconcile, EntriesTheLeadersLogDoesNotHoldInTheirTermAreDiscarded) {
  const AllocState state = state_with_leases();
  std::vector<ReconcileLogEntry> entries{{7, 2, "lease_grant"}, {8, 2, "lease_grant"}, {9, 3, "lease_grant"}};
  ReconcileCheck check = validate_reconcile_submission(state, 3, {{7, 3}}, "T2", {}, entries);
  EXPECT_EQ(check.divergent_seqs, (std::vector<int64_t>{7, 8}));
  EXPECT_EQ(check.first_divergent_seq, 7);
}

TEST(SpendReconcile, TheTillReportsEachSpendWithItsTexts) {
  // The second item shows the fallback: a null lease id and a numeric value both turn into empty
  // text, and the change id is taken from the spend id.
  Json items = build_spend_report_items({Json{{"spendId", "s1"}, {"leaseId", "L"}, {"value", "12"}},
                                         Json{{"spendId", "s2"}, {"leaseId", nullptr}, {"value", 3}}});
  EXPECT_EQ(items, Json::parse(R"([{"changeId":"s1","leaseId":"L","spendId":"s1","value":"12"},
                                   {"changeId":"s2","leaseId":"","spendId":"s2","value":""}])"));
  EXPECT_EQ(format_reconcile_runtime_error("no threads"), "reconcile runtime: no threads");
}

TEST(SpendReconcile, ADecrementFromAShareLowersTheShareOnceAndNotBelowZero) {
  AllocState state = state_with_leases();
  state.stock["p:1:loc"] = 5;
  // Applies one committed decrement against S1. The seq and the change id are separate arguments
  // so that a change can be repeated under a new seq.
  auto decrement = [&](int64_t seq, const std::string& change, double qty) {
    LogEntry entry;
    entry.seq = seq;
    entry.term = 1;
    entry.kind = "stock_decrement";
    entry.payload = Json{{"changeId", change}, {"leaseId", "S1"}, {"locationId", "loc"}, {"productId", "p:1"}, {"qty", qty}};
    apply_log_entry(state, entry);
  };
  // 5 - 2 - 0.5 leaves 2.5 in both the stock and the share. The third call has a new seq but
  // repeats change "c2", so it must take nothing.
  decrement(1, "c1", 2);
  decrement(2, "c2", 0.5);
  decrement(3, "c2", 0.5);
  EXPECT_EQ(state.stock["p:1:loc"], 2.5);
  EXPECT_EQ(state.leases[2].quantity, 2.5);
  // Taking 4 from 2.5 stops the share at 0, while the stock level records the full sale and falls
  // to -1.5.
  decrement(4, "c3", 4);
  EXPECT_EQ(state.leases[2].quantity, 0.0);
  EXPECT_EQ(state.stock["p:1:loc"], -1.5);
}

}  // namespace
