#pragma once
// The figures of the partition run, worked out from what the clients were answered, what the
// status polls saw and what the tills' stores hold after the run.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace pos::testing_support {

// One sale as a client sent it, and the answer that counts.
struct SaleRecord {
  size_t till = 0;
  std::string key;
  std::map<std::string, double> constrained;  // product id -> units asked
  unsigned status = 0;                        // 0: no answer ever came
  std::string error;                          // the refusal's code
  std::string order_id;
  std::string receipt_number;
  bool answered_after_retry = false;
};

// What one till's store holds after the run.
struct StoreContents {
  std::vector<Json> orders;       // {id, receiptNumber}
  std::vector<Json> order_items;  // {orderId, productId, quantity}
  std::vector<Json> committed;    // {seq, term, kind, payload}
  std::vector<Json> snapshots;    // {seq, term}
  std::vector<Json> leases;       // receipt-number leases: {leaseId, rangeStart, rangeEnd, issuedTerm, branchPrefix}
};

struct RunFigures {
  int64_t sales = 0;
  int64_t accepted = 0;
  std::vector<int64_t> accepted_per_till;
  int64_t accepted_constrained = 0;
  int64_t partitions = 0;
  int64_t kills = 0;
  int64_t duplicate_receipt_numbers = 0;
  int64_t oversold_units = 0;
  int64_t lost_acknowledged_sales = 0;
  int64_t leaders_in_one_term = 0;
  int64_t committed_mismatches = 0;
  int64_t lease_overlaps = 0;
  bool one_leader_after_quiet = false;
  bool same_commit_seq_after_quiet = false;
  int64_t stock_refused_while_available = 0;
  std::map<std::string, int64_t> refusals;
  int64_t unknown_outcomes = 0;
  int64_t highest_term = 0;

  Json to_json(uint64_t seed) const;
};

// The figures that follow from the answers and the stores; the counts of faults, the terms seen
// and the state after the quiet minute are filled in by the run.
RunFigures work_out_figures(const std::vector<SaleRecord>& sales, const std::vector<StoreContents>& stores,
                            const std::map<std::string, double>& start_levels);

// The most tills seen as leader of one term.
int64_t most_leaders_in_one_term(const std::map<int64_t, std::set<std::string>>& leaders_by_term);

}  // namespace pos::testing_support
