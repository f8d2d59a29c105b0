/*
 * Applies hand-numbered log entries to an AllocState and checks both the outcome returned and the
 * state left behind. One sequence counter guards the whole state: an entry at or below it is
 * skipped, and one above it moves it on even when its kind is unknown. Leases, stock, sequence
 * numbers and roster are each tested for repeated or late entries, which must not undo earlier
 * ones. The later tests write the state to JSON, read it back whole or damaged, and query its
 * stock leases.
 */
#include "core/lan/leases/alloc_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace pos {
namespace {

// The term matters only where a test checks issued_term, so it comes last with a default. The
// third member of the entry is fixed at 1.
LogEntry entry(int64_t seq, std::string kind, Json payload, int64_t term = 1) {
  return LogEntry{seq, term, 1, std::move(kind), std::move(payload)};
}

// Returns a reference into the outcome, which is mostly a temporary. Callers that keep the result
// must copy it with plain auto, because a reference would dangle after the statement. On a wrong
// alternative the index is printed first, then std::get throws and ends the test.
template <typename T>
const T& as(const ApplyOutcome& outcome) {
  EXPECT_TRUE(std::holds_alternative<T>(outcome)) << outcome.index();
  return std::get<T>(outcome);
}

TEST(AllocState, SkipsOldSequencesAndAdvancesOnUnknownKinds) {
  AllocState state;
  // The state starts at 0 and takes sequence 3 at once, so a gap is accepted.
  as<apply_outcome::UnknownKind>(apply_log_entry(state, entry(3, "price_change", Json())));
  AllocState before = state;
  // Sequence 3 is already applied, so the entry is dropped before its kind matters. Otherwise
  // lease L would appear in the state.
  as<apply_outcome::Skipped>(apply_log_entry(state, entry(3, "lease_grant", {{"leaseId", "L"}})));
  EXPECT_EQ(state, before);
  // The payload is a bare number here, which does no harm because the payload of an unknown kind
  // need not be an object.
  EXPECT_EQ(as<apply_outcome::UnknownKind>(apply_log_entry(state, entry(4, "price_change", 1))).kind,
            "price_change");
  EXPECT_EQ(state.applied_seq, 4);
}

TEST(AllocState, LeaseGrantReturnAndFence) {
  AllocState state;
  // The "fenced" status is planted to show that a grant ignores it and always starts the lease as
  // active.
  Json first = {{"leaseId", "L1"}, {"terminalId", "t1"}, {"kind", "receipt_number"},
                {"scope", "receipt_number"}, {"rangeStart", 1}, {"rangeEnd", 500},
                {"status", "fenced"}, {"ttlMs", 1.5}};
  auto granted = as<apply_outcome::LeaseGranted>(apply_log_entry(state, entry(1, "lease_grant", first, 7)));
  EXPECT_EQ(granted.lease.status, "active");
  EXPECT_EQ(granted.lease.ttl_ms, 0);  // a fraction is no integer member
  // Same lease id, another terminal: the outcome still reads as granted, but the first lease stays
  // untouched, so a repeated grant cannot move a block to a new owner.
  Json other = first;
  other["terminalId"] = "t2";
  as<apply_outcome::LeaseGranted>(apply_log_entry(state, entry(2, "lease_grant", other)));
  ASSERT_EQ(state.leases.size(), 1u);
  EXPECT_EQ(state.leases[0].terminal_id, "t1");
  // Term 7 and sequence 1 come from the log entry itself, not from its payload.
  EXPECT_EQ(state.leases[0].issued_term, 7);
  EXPECT_EQ(state.leases[0].issued_at_seq, 1);

  // The lease covers 1..500 and comes back unused from 121, so 1..120 count as spent. The fence
  // after it must keep that 121.
  apply_log_entry(state, entry(3, "lease_return", {{"leaseId", "L1"}, {"unusedFrom", 121}}));
  apply_log_entry(state, entry(4, "lease_fence", {{"leaseId", "L1"}, {"reason", "lost"}}));
  EXPECT_EQ(state.leases[0].status, "fenced");
  EXPECT_EQ(state.leases[0].unused_from, 121);
  EXPECT_EQ(state.leases[0].fence_reason, "lost");
  // A return is accepted even after a fence, and the latest one wins: without an unusedFrom it
  // clears the earlier 121.
  apply_log_entry(state, entry(5, "lease_return", {{"leaseId", "L1"}}));
  EXPECT_EQ(state.leases[0].status, "returned");
  EXPECT_EQ(state.leases[0].unused_from, std::nullopt);
}

TEST(AllocState, StockDecrementsAreIdempotentAndSeededByAvailable) {
  AllocState state;
  // No level exists for p:l yet, so "available" seeds it: 5 - 2 = 3.
  apply_log_entry(state, entry(1, "stock_decrement",
                               {{"productId", "p"}, {"locationId", "l"}, {"qty", 2},
                                {"changeId", "c1"}, {"available", 5}}));
  // The change id c1 is already spent, so the new quantity of 5 is ignored. The answer repeats the
  // first spend, 2 taken and 3 remaining, which lets a till safely ask again after a lost reply.
  auto again = as<apply_outcome::StockDecremented>(apply_log_entry(
      state, entry(2, "stock_decrement",
                   {{"productId", "p"}, {"locationId", "l"}, {"qty", 5}, {"changeId", "c1"}})));
  EXPECT_TRUE(again.duplicate);
  EXPECT_EQ(again.quantity, 2.0);
  EXPECT_EQ(again.remaining, 3.0);
  EXPECT_EQ(state.stock.at("p:l"), 3.0);
  // With neither a level nor "available" the count starts from 0 and goes to -2. The level is not
  // held at zero.
  apply_log_entry(state, entry(3, "stock_decrement",
                               {{"productId", "q"}, {"locationId", "l"}, {"qty", 2}}));
  EXPECT_EQ(state.stock.at("q:l"), -2.0);
  EXPECT_TRUE(state.stock_spends.size() == 1);  // an empty change id is never recorded
}

TEST(AllocState, SequenceBatchesKeepNumbersAndNeverOverflow) {
  AllocState state;
  // The 7 is no string, so it is passed over and uses up no number: A gets 10, B gets 11 and the
  // next free one is 12.
  auto assigned = as<apply_outcome::SequencesAssigned>(apply_log_entry(
      state, entry(1, "seq_assign_batch",
                   {{"firstBranchSequence", 10}, {"changeIds", Json::array({"A", 7, "B"})}})));
  EXPECT_EQ(assigned.assigned.size(), 2u);
  EXPECT_EQ(state.sequence_assignments.at("A"), 10);
  EXPECT_EQ(state.sequence_assignments.at("B"), 11);
  EXPECT_EQ(state.next_branch_sequence, 12);
  // A batch starting at 5 may neither pull the counter back from 12 nor renumber A, or numbers
  // would be given out twice.
  apply_log_entry(state, entry(2, "seq_assign_batch",
                               {{"firstBranchSequence", 5}, {"changeIds", Json::array({"A"})}}));
  EXPECT_EQ(state.next_branch_sequence, 12);
  EXPECT_EQ(state.sequence_assignments.at("A"), 10);

  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // X takes the largest 64-bit number. There is none left for Y, so Y goes unassigned and the
  // counter stays at the maximum instead of wrapping to a negative one.
  apply_log_entry(state, entry(3, "seq_assign_batch",
                               {{"firstBranchSequence", kMax},
                                {"changeIds", Json::array({"X", "Y"})}}));
  EXPECT_EQ(state.sequence_assignments.at("X"), kMax);
  EXPECT_FALSE(state.sequence_assignments.contains("Y"));
  EXPECT_EQ(state.next_branch_sequence, kMax);
}

TEST(AllocState, RosterChangesFollowTheEpochAndCarryVoters) {
  AllocState state;
  apply_log_entry(state, entry(1, "roster_change",
                               {{"rosterEpoch", 3}, {"document", {{"n", 1}}},
                                {"voters", {"t1", "t2"}}}));
  EXPECT_EQ(state.roster_voters, (std::vector<std::string>{"t1", "t2"}));
  // The epoch is again 3, and an equal epoch still replaces both document and voters. Only a lower
  // one is turned away.
  apply_log_entry(state, entry(2, "roster_change",
                               {{"rosterEpoch", 3}, {"document", {{"n", 2}}},
                                {"voters", {"t1", "t2", "t4"}}}));
  EXPECT_EQ(state.roster_voters, (std::vector<std::string>{"t1", "t2", "t4"}));
  EXPECT_EQ(state.roster_document, (Json{{"n", 2}}));
  AllocState before = state;
  // Epoch 2 is behind 3. The outcome names the epoch it was given, yet the roster stays as it was.
  auto changed = as<apply_outcome::RosterChanged>(apply_log_entry(
      state, entry(3, "roster_change", {{"rosterEpoch", 2}, {"voters", {"t9"}}})));
  EXPECT_EQ(changed.epoch, 2);
  // The stale entry still counts as applied, so the sequence is the one difference to allow for
  // before comparing whole states.
  before.applied_seq = 3;
  EXPECT_EQ(state, before);
  apply_log_entry(state, entry(4, "roster_change", {{"rosterEpoch", 4}}));
  EXPECT_EQ(state.roster_voters.size(), 3u);  // no voters member leaves them
}

TEST(AllocState, JsonFormRoundTrips) {
  // Compared as exact text, because the order of the members is part of the form: the array form
  // tested further down has nothing else to tell them apart.
  EXPECT_EQ(serialize_alloc_state(AllocState{}).dump(),
            R"({"leases":[],"stock":{},"stockSpends":{},"rosterEpoch":0,"rosterDocument":null,)"
            R"("sequenceAssignments":{},"nextBranchSequence":0,"sharedConfig":[],"appliedSeq":0,)"
            R"("rosterVoters":[]})");
  EXPECT_EQ(alloc_state_from_json(Json::parse(serialize_alloc_state(AllocState{}).dump())),
            AllocState{});

  AllocState state;
  // Mixes set and empty optional members with a fractional quantity, so that a lost null or a
  // rounded number shows up in the round trip.
  state.leases.push_back(AllocLease{"L1", "t1", "stock", "p:l", std::nullopt, std::nullopt, 2.5,
                                    1000, 2, 9, "fenced", std::nullopt, "holder_removed_from_roster"});
  state.stock["p:l"] = 3.0;
  state.shared_config.push_back({"product", "p1", "c1"});
  state.roster_voters = {"t1"};
  OrderedJson written = serialize_alloc_state(state);
  std::string text = written.dump();
  // Members without a value are written as null and not left out.
  EXPECT_NE(text.find(R"("unusedFrom":null,"fenceReason":"holder_removed_from_roster"})"),
            std::string::npos);
  // A whole quantity keeps its ".0", so it reads back as a floating-point number.
  EXPECT_NE(text.find(R"("stock":{"p:l":3.0})"), std::string::npos);
  EXPECT_EQ(written["leases"][0].begin().key(), "leaseId");
  EXPECT_EQ(alloc_state_from_json(Json::parse(text)), state);

  // The same state as a plain array: the ten values in written order, without their names.
  Json positional = Json::array();
  for (const auto& [key, value] : written.items()) positional.push_back(Json::parse(value.dump()));
  EXPECT_EQ(alloc_state_from_json(positional), state);
  // Drops the last of the ten, rosterVoters. A list of nine is still readable and simply has no
  // voters.
  positional.erase(positional.size() - 1);
  AllocState nine = state;
  nine.roster_voters.clear();
  EXPECT_EQ(alloc_state_from_json(positional), nine);
}

TEST(AllocState, DamagedFormsReadAsEmptyAndNameTheMember) {
  Json missing = Json::parse(serialize_alloc_state(AllocState{}).dump());
  // A value other than the default is planted, so that a half-read state would differ from an
  // empty one.
  missing["appliedSeq"] = 4;
  missing.erase("sharedConfig");
  EXPECT_EQ(alloc_state_from_json(missing), AllocState{});
  // The strict reader reports which member is missing, where alloc_state_from_json above quietly
  // gives an empty state.
  auto read = read_alloc_state(missing);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().message.find("sharedConfig"), std::string::npos);

  Json huge = Json::parse(serialize_alloc_state(AllocState{}).dump());
  // The largest unsigned 64-bit value does not fit a signed one, so it is refused and not wrapped
  // to -1.
  huge["appliedSeq"] = Json(std::numeric_limits<uint64_t>::max());
  EXPECT_NE(read_alloc_state(huge).error().message.find("appliedSeq"), std::string::npos);
  EXPECT_FALSE(read_alloc_state(Json("text")).ok());
}

TEST(AllocState, StockLeaseQueries) {
  AllocState state;
  // The leases here share the scope p:l, so only terminal, status and quantity decide what the
  // queries count.
  auto lease = [](std::string id, std::string terminal, std::string status, double qty) {
    return AllocLease{id, terminal, "stock", "p:l", std::nullopt, std::nullopt, qty, 0, 1, 1,
                      status, std::nullopt, std::nullopt};
  };
  state.leases = {lease("a", "t2", "active", 3), lease("b", "t1", "active", 1),
                  lease("c", "t2", "active", 1), lease("d", "t3", "fenced", 9),
                  lease("e", "t4", "returned", 9)};
  // t2 holds two active leases and is listed once, and the result is sorted although t2 comes
  // first in the list.
  EXPECT_EQ(stock_lease_holders(state, "p", "l"), (std::vector<std::string>{"t1", "t2"}));
  // Only active leases count: 3 + 1 + 1 = 5. The fenced 9 and the returned 9 stay out.
  EXPECT_EQ(leased_stock_quantity(state, "p", "l"), 5.0);
  // No level is recorded for p:l, so it counts as 0 and the result is 0 - 5 = -5, not cut off at
  // zero.
  EXPECT_EQ(stock_available_to_allot(state, "p", "l"), -5.0);
  EXPECT_NE(lease_by_id(state, "c"), nullptr);
  EXPECT_EQ(lease_by_id(state, "z"), nullptr);
}

}  // namespace
}  // namespace pos
