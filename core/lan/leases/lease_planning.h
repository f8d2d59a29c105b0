#pragma once
// The leader's decisions on the replicated allocation state: where a new receipt-number lease
// lies, how much stock a till may lease, which spends of a reconcile submission stand and which
// of the submitter's log entries diverge. Also the constrained-stock threshold setting and the
// text of a receipt number. Pure: nothing here changes the state or touches the store.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/lan/leases/alloc_state.h"

namespace pos {

struct ReceiptRangeEntry {
  std::string lease_id;
  std::string scope;
  int64_t range_start = 0;
  int64_t range_end = 0;
  std::optional<int64_t> unused_from;
  bool returned = false;
  bool reissued = false;  // returned entries only: another lease of the scope starts at unused_from
};

// One scope's receipt-number ranges, rebuilt for every plan.
struct ReceiptRangeLedger {
  std::vector<ReceiptRangeEntry> entries;  // lease order
};

ReceiptRangeLedger build_receipt_range_ledger(const std::vector<AllocLease>& leases,
                                              const std::string& scope);

struct ReceiptLeasePlan {
  std::string lease_id;
  std::optional<std::string> supersedes;  // the returned lease whose remainder is reissued
  int64_t range_start = 0;
  int64_t range_end = 0;  // inclusive
  bool operator==(const ReceiptLeasePlan&) const = default;
};

enum class PlanFailure { duplicate_lease_id, overlapping_range };
// The request's error code for a plan failure.
const char* plan_failure_code(PlanFailure failure);

using ReceiptPlanResult = std::variant<ReceiptLeasePlan, PlanFailure>;

ReceiptPlanResult plan_receipt_lease(const std::vector<AllocLease>& leases,
                                     const std::string& new_lease_id, const std::string& scope,
                                     int64_t block_size);
ReceiptPlanResult allocate_receipt_range(const ReceiptRangeLedger& ledger,
                                         const std::string& new_lease_id,
                                         const std::string& scope, int64_t block_size);

struct StockAllotment {
  double quantity = 0.0;
  double available = 0.0;
  int64_t holders = 0;  // the requester included
};

std::optional<StockAllotment> plan_stock_allotment(const AllocState& state,
                                                   const std::string& terminal_id,
                                                   const std::string& product_id,
                                                   const std::string& location_id,
                                                   double available_hint);

struct ReconcileSpend {
  std::string spend_id;
  std::string change_id;
  std::string lease_id;
  int64_t value = -1;
  std::optional<double> quantity = std::nullopt;  // the value as an amount, for a spend from a stock share
};

struct ReconcileLogEntry {
  int64_t seq = 0;
  int64_t term = 0;
  std::string kind;
};

enum class SpendStatus { accepted, duplicate, rejected };

struct SpendVerdict {
  std::optional<int64_t> branch_sequence;
  SpendStatus status = SpendStatus::accepted;
  std::string reason;  // rejected only
  std::string change_id;
  std::string spend_id;
};

// A spend from a stock share that stands: its units leave the branch's stock and the share.
struct StockSpendSettlement {
  std::string change_id;
  std::string lease_id;
  std::string scope;  // the lease's stock key, product id ":" location id
  double quantity = 0.0;
};

struct ReconcileCheck {
  std::vector<SpendVerdict> verdicts;
  std::vector<std::string> accepted_change_ids;
  std::vector<StockSpendSettlement> accepted_stock_spends;  // accepted without a branch sequence
  std::vector<int64_t> divergent_seqs;
  std::optional<int64_t> first_divergent_seq;
  int64_t first_branch_sequence = 1;
};

ReconcileCheck validate_reconcile_submission(const AllocState& state, int64_t current_term,
                                             const std::map<int64_t, int64_t>& leader_log_terms,
                                             const std::string& terminal_id,
                                             const std::vector<ReconcileSpend>& spends,
                                             const std::vector<ReconcileLogEntry>& entries);

// The `lan.constrainedThreshold` setting: 10 unless it reads as a whole number; never negative.
int64_t parse_constrained_threshold(const std::optional<std::string>& text);

// "BR-000042": the prefix, a hyphen and the number padded to six digits (negative prints as 0).
std::string format_receipt_number(const std::string& prefix, int64_t number);

}  // namespace pos
