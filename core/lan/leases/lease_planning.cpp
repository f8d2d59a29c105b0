/*
 * Plans what the leader may grant and judges what a till reports back, working only on the values
 * passed in. For receipt numbers, plan_receipt_lease builds a ledger of one scope's ranges, and
 * allocate_receipt_range takes a returned remainder from it before opening new numbers past the
 * highest end. Stock is split by plan_stock_allotment into whole-unit shares among the tills
 * holding a lease and the requester. validate_reconcile_submission gives one verdict per spend, in
 * the order submitted, and marks the log entries that conflict with the leader's. Callers have to
 * apply the results themselves, so two plans made from the same state can name the same range.
 */
#include "core/lan/leases/lease_planning.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/base/text_helpers.h"

namespace pos {
namespace {

// Both ends count, so 1..100 and 100..150 share number 100. An empty range such as 1..0 shares
// with nothing, not even a range that surrounds it.
struct NumberRange {
  int64_t first = 0;
  int64_t last = 0;  // inclusive; below `first` when empty
  bool shares_with(const NumberRange& other) const {
    return first <= last && other.first <= other.last && other.last >= first &&
           last >= other.first;
  }
};

// A remainder needs at least one number: for 1..100, unused_from 100 still leaves one, while 101
// means the lease was used up.
bool reissue_candidate(const ReceiptRangeEntry& entry) {
  return entry.returned && !entry.reissued && entry.unused_from &&
         *entry.unused_from <= entry.range_end;
}

// The numbers an entry still holds: a returned remainder not yet reissued is free.
NumberRange occupied(const ReceiptRangeEntry& entry) {
  // A lease 1..100 returned from 41 occupies 1..40 here. Once the tail is reissued the entry
  // counts with its full range again.
  if (entry.returned && !entry.reissued && entry.unused_from) {
    // Subtracting 1 from the smallest value would overflow, so this case gives an empty range
    // instead.
    if (*entry.unused_from == std::numeric_limits<int64_t>::min()) return {1, 0};
    // A lease never holds numbers past its own range, whatever its return said.
    return {entry.range_start, std::min(*entry.unused_from - 1, entry.range_end)};
  }
  return {entry.range_start, entry.range_end};
}

// `except` is compared by address, so it must point into this same ledger and not at a copy of an
// entry.
bool overlaps(const ReceiptRangeLedger& ledger, const NumberRange& range,
              const ReceiptRangeEntry* except = nullptr) {
  return std::any_of(ledger.entries.begin(), ledger.entries.end(), [&](const auto& entry) {
    return &entry != except && occupied(entry).shares_with(range);
  });
}

}  // namespace

// Anything but duplicate_lease_id maps to "overlapping_range", so a new PlanFailure value needs
// its own branch here.
const char* plan_failure_code(PlanFailure failure) {
  return failure == PlanFailure::duplicate_lease_id ? "duplicate_lease_id" : "overlapping_range";
}

ReceiptRangeLedger build_receipt_range_ledger(const std::vector<AllocLease>& leases,
                                              const std::string& scope) {
  ReceiptRangeLedger ledger;
  for (const AllocLease& lease : leases) {
    // Leases without both bounds cannot be placed and are left out, so the later duplicate id
    // check does not see them either.
    if (lease.kind != "receipt_number" || lease.scope != scope || !lease.range_start ||
        !lease.range_end)
      continue;
    ReceiptRangeEntry entry{lease.lease_id, lease.scope, *lease.range_start, *lease.range_end,
                            lease.unused_from, lease.status == "returned", false};
    if (entry.returned) {
      // If 1..100 was returned from 41 and another lease of the scope starts at 41, the remainder
      // is gone. The lease itself must be excluded: returned wholly unused, its own range_start
      // equals its unused_from and it would look reissued.
      entry.reissued = std::any_of(leases.begin(), leases.end(), [&](const AllocLease& other) {
        return other.lease_id != lease.lease_id && other.scope == scope &&
               other.range_start == lease.unused_from;
      });
    }
    ledger.entries.push_back(std::move(entry));
  }
  return ledger;
}

// Tries in order: refuse a known lease id, reissue a free remainder, then open a new range. A
// remainder goes out whole whatever block_size says, so 41..100 is granted as 60 numbers even for
// a block of 500.
ReceiptPlanResult allocate_receipt_range(const ReceiptRangeLedger& ledger,
                                         const std::string& new_lease_id,
                                         const std::string& scope, int64_t block_size) {
  (void)scope;  // the ledger holds one scope's ranges only
  for (const ReceiptRangeEntry& entry : ledger.entries)
    if (entry.lease_id == new_lease_id) return PlanFailure::duplicate_lease_id;

  std::vector<const ReceiptRangeEntry*> candidates;
  for (const ReceiptRangeEntry& entry : ledger.entries)
    if (reissue_candidate(entry)) candidates.push_back(&entry);
  // Lowest range first, so old gaps close before newer ones; the stable sort keeps ledger order
  // between equal starts.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto* a, const auto* b) { return a->range_start < b->range_start; });
  for (const ReceiptRangeEntry* candidate : candidates) {
    // A lease returned again after its tail went out must not hand that tail out twice.
    NumberRange tail{*candidate->unused_from, candidate->range_end};
    // Example: 1..100 is returned from 41, the tail 41..100 goes to another lease, then the first
    // is returned again from 30. No lease starts at 30, so it looks free, but 30..100 meets
    // 41..100 and is skipped.
    if (overlaps(ledger, tail, candidate)) continue;
    return ReceiptLeasePlan{new_lease_id, candidate->lease_id, tail.first, tail.last};
  }

  int64_t start = 1;
  if (!ledger.entries.empty()) {
    // Returned and spent leases count too, so a new range starts past every number the ledger
    // knows: after 1..100 and 101..200 a block of 100 gives 201..300.
    auto highest = std::max_element(
        ledger.entries.begin(), ledger.entries.end(),
        [](const auto& a, const auto& b) { return a.range_end < b.range_end; });
    if (__builtin_add_overflow(highest->range_end, 1, &start))
      return PlanFailure::overlapping_range;
  }
  // Zero and negative block sizes become one number, which keeps `size - 1` from going below zero.
  int64_t size = block_size >= 2 ? block_size : 1;
  int64_t end = 0;
  // A range that would pass the largest number counts as overlapping.
  if (__builtin_add_overflow(start, size - 1, &end)) return PlanFailure::overlapping_range;
  if (overlaps(ledger, NumberRange{start, end})) return PlanFailure::overlapping_range;
  return ReceiptLeasePlan{new_lease_id, std::nullopt, start, end};
}

ReceiptPlanResult plan_receipt_lease(const std::vector<AllocLease>& leases,
                                     const std::string& new_lease_id, const std::string& scope,
                                     int64_t block_size) {
  return allocate_receipt_range(build_receipt_range_ledger(leases, scope), new_lease_id, scope,
                                block_size);
}

std::optional<StockAllotment> plan_stock_allotment(const AllocState& state,
                                                   const std::string& terminal_id,
                                                   const std::string& product_id,
                                                   const std::string& location_id,
                                                   double available_hint) {
  double leased = leased_stock_quantity(state, product_id, location_id);
  // Without a replicated level the hint stands in for it; the leases out count against both.
  double available = state.stock.contains(stock_key(product_id, location_id))
                         ? stock_available_to_allot(state, product_id, location_id)
                         : available_hint - leased;
  // Written as a negation so that a NaN amount is refused along with zero and negative ones.
  if (!(available > 0.0)) return std::nullopt;
  std::vector<std::string> holders = stock_lease_holders(state, product_id, location_id);
  // A requester that already holds a lease must not count twice, or each share would come out too
  // small.
  if (std::find(holders.begin(), holders.end(), terminal_id) == holders.end())
    holders.push_back(terminal_id);
  auto count = static_cast<int64_t>(holders.size());
  double share_raw = std::floor(available / static_cast<double>(count));
  // Casting a double outside the 64-bit range is undefined, so the share is clamped by hand before
  // the cast.
  int64_t share = 0;
  if (std::isnan(share_raw)) share = 0;
  else if (share_raw >= 9.2233720368547758e18) share = std::numeric_limits<int64_t>::max();
  else if (share_raw <= -9.2233720368547758e18) share = std::numeric_limits<int64_t>::min();
  else share = static_cast<int64_t>(share_raw);
  // At least one unit goes out, but never more than is available. With three holders, 10 available
  // gives 3, 2 gives 1 (the floor was 0), and 0.5 gives 0.5.
  double allotment = std::min(static_cast<double>(std::max<int64_t>(share, 1)), available);
  return StockAllotment{allotment, available, count};
}

// The order of the tests decides the verdict. Known change ids come first, so a spend sent again
// after its lease was fenced is still a duplicate and not a rejection.
ReconcileCheck validate_reconcile_submission(const AllocState& state, int64_t current_term,
                                             const std::map<int64_t, int64_t>& leader_log_terms,
                                             const std::string& terminal_id,
                                             const std::vector<ReconcileSpend>& spends,
                                             const std::vector<ReconcileLogEntry>& entries) {
  ReconcileCheck check;
  std::vector<std::string> seen_spends;
  for (const ReconcileSpend& spend : spends) {
    SpendVerdict verdict{std::nullopt, SpendStatus::accepted, {}, spend.change_id, spend.spend_id};
    auto reject = [&](const char* reason) {
      verdict.status = SpendStatus::rejected;
      verdict.reason = reason;
    };
    // Looked up before the id is added, otherwise every spend would be its own duplicate. A repeat
    // within one submission is a duplicate even when its first copy was rejected.
    bool seen = std::find(seen_spends.begin(), seen_spends.end(), spend.spend_id) !=
                seen_spends.end();
    seen_spends.push_back(spend.spend_id);
    if (auto sequenced = state.sequence_assignments.find(spend.change_id);
        sequenced != state.sequence_assignments.end()) {
      verdict.status = SpendStatus::duplicate;
      // The sequence given earlier goes back with the verdict; the other duplicates carry none.
      verdict.branch_sequence = sequenced->second;
    } else if (seen) {
      verdict.status = SpendStatus::duplicate;
    } else if (const AllocLease* lease = lease_by_id(state, spend.lease_id); !lease) {
      reject("unknown_lease");
    } else if (lease->terminal_id != terminal_id) {
      reject("lease_belongs_to_another_terminal");
    } else if (lease->status == "fenced") {
      reject("spend_on_fenced_lease");
    } else if (lease->kind == "stock") {
      // Units sold from a share settle once per change id, through the leader's decrement.
      if (state.stock_spends.contains(spend.change_id)) {
        verdict.status = SpendStatus::duplicate;
      } else if (spend.quantity && std::isfinite(*spend.quantity) && *spend.quantity > 0) {
        // Stock spends are judged by quantity alone, without comparing it to what the share has
        // left. They stay out of accepted_change_ids.
        check.accepted_stock_spends.push_back({spend.change_id, spend.lease_id, lease->scope, *spend.quantity});
      } else {
        reject("spend_out_of_range");
      }
    } else if (lease->range_start && lease->range_end && *lease->range_start <= spend.value &&
               spend.value <= *lease->range_end &&
               // the returned tail from `unusedFrom` belongs to the till it was reissued to
               !(lease->unused_from && spend.value >= *lease->unused_from)) {
      // For a lease 1..100 with unused_from 41, value 40 is accepted and 41 is out of range.
      check.accepted_change_ids.push_back(spend.change_id);
    } else {
      reject("spend_out_of_range");
    }
    check.verdicts.push_back(std::move(verdict));
  }
  for (const ReconcileLogEntry& entry : entries) {
    // Where the leader has the sequence number the terms must match; where it has none, only an
    // entry from an older term diverges. With leader log {7: term 3} and current term 4, entry 7
    // of term 2 and entry 8 of term 3 diverge, but entry 8 of term 4 does not.
    auto leader = leader_log_terms.find(entry.seq);
    bool diverges = leader != leader_log_terms.end() ? leader->second != entry.term
                                                     : entry.term < current_term;
    if (!diverges) continue;
    check.divergent_seqs.push_back(entry.seq);
    // Entries may arrive in any order, so the lowest is tracked rather than the first one met.
    if (!check.first_divergent_seq || entry.seq < *check.first_divergent_seq)
      check.first_divergent_seq = entry.seq;
  }
  check.first_branch_sequence = std::max<int64_t>(1, state.next_branch_sequence);
  return check;
}

// " +5 " gives 5 and "-3" gives 0, while "1.5", a lone sign or a number too large for 64 bits
// gives 10.
int64_t parse_constrained_threshold(const std::optional<std::string>& text) {
  constexpr int64_t kDefault = 10;
  if (!text) return kDefault;
  std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return kDefault;
  bool negative = trimmed.front() == '-';
  // The sign comes off so that only digits remain to be checked. A minus is put back below; a plus
  // is not, as std::from_chars does not accept one.
  if (negative || trimmed.front() == '+') trimmed.remove_prefix(1);
  if (trimmed.empty() || !std::all_of(trimmed.begin(), trimmed.end(),
                                      [](char c) { return c >= '0' && c <= '9'; }))
    return kDefault;
  std::string number = (negative ? "-" : "") + std::string(trimmed);
  int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return kDefault;
  return std::max<int64_t>(value, 0);
}

std::string format_receipt_number(const std::string& prefix, int64_t number) {
  std::string digits = std::to_string(std::max<int64_t>(number, 0));
  // Six digits is a minimum, not a limit: 1234567 prints in full.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return prefix + "-" + digits;
}

}  // namespace pos
