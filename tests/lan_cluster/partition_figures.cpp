/*
 * Turns the clients' sale records and the contents of the tills' stores into the counts by which a
 * run is judged. work_out_figures() first walks the stores to collect order ids, receipt numbers
 * and units sold, then walks the sales and checks each answer against those collections; two
 * helpers compare the stores with one another. A store's position in the vector is the till index
 * that a SaleRecord carries, so both must follow the same order. Missing or mistyped members
 * become defaults or skipped rows instead of exceptions.
 */
#include "tests/lan_cluster/partition_figures.h"

#include <algorithm>

namespace pos::testing_support {
namespace {

std::string text_member(const Json& row, const char* key) {
  auto found = row.is_object() ? row.find(key) : row.end();
  return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Gives an optional because 0 could be a real value. A number held as floating point, such as 3.0,
// does not count as whole.
std::optional<int64_t> whole_member(const Json& row, const char* key) {
  auto found = row.is_object() ? row.find(key) : row.end();
  if (found == row.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<int64_t>();
}

double number_member(const Json& row, const char* key) {
  auto found = row.is_object() ? row.find(key) : row.end();
  return found != row.end() && found->is_number() ? found->get<double>() : 0.0;
}

// Seqs that two stores hold committed with different entries; a snapshot stands for its last
// included seq and term.
int64_t count_committed_mismatches(const std::vector<StoreContents>& stores) {
  std::map<int64_t, std::set<std::string>> entries;
  std::map<int64_t, std::set<int64_t>> snapshot_terms;
  for (const StoreContents& store : stores) {
    for (const Json& row : store.committed) {
      const std::optional<int64_t> seq = whole_member(row, "seq");
      if (!seq) continue;
      // Equal entries collapse in the set, so a seq with more than one element is one on which
      // stores differ. If two stores hold "2|k|x" at seq 7 and a third holds "3|k|x", the set has
      // two elements and seq 7 counts once. A seq held by a single store is no mismatch.
      entries[*seq].insert(std::to_string(whole_member(row, "term").value_or(-1)) + "|" + text_member(row, "kind") +
                           "|" + text_member(row, "payload"));
    }
    for (const Json& row : store.snapshots) {
      const std::optional<int64_t> seq = whole_member(row, "seq");
      if (seq) snapshot_terms[*seq].insert(whole_member(row, "term").value_or(-1));
    }
  }
  // A set, so that a seq failing several of the checks below is still counted once.
  std::set<int64_t> mismatched;
  for (const auto& [seq, differing] : entries) {
    if (differing.size() > 1) mismatched.insert(seq);
  }
  for (const auto& [seq, terms] : snapshot_terms) {
    if (terms.size() > 1) mismatched.insert(seq);
    // A committed entry at a snapshot's own seq carries the snapshot's term.
    auto held = entries.find(seq);
    if (held == entries.end()) continue;
    for (const std::string& entry : held->second) {
      // The term was written in front of the first '|', so that part parses back to a number,
      // including the -1 used for a missing term.
      const int64_t term = std::stoll(entry.substr(0, entry.find('|')));
      if (!terms.contains(term)) mismatched.insert(seq);
    }
  }
  return static_cast<int64_t>(mismatched.size());
}

// Receipt numbers inside two leader-granted leases (a lease seen in two stores counts once).
int64_t count_lease_overlaps(const std::vector<StoreContents>& stores) {
  struct Range {
    std::string prefix;
    int64_t start;
    int64_t end;
  };
  std::map<std::string, Range> leases;
  for (const StoreContents& store : stores) {
    for (const Json& row : store.leases) {
      if (whole_member(row, "issuedTerm").value_or(0) <= 0) continue;
      const std::optional<int64_t> start = whole_member(row, "rangeStart");
      const std::optional<int64_t> end = whole_member(row, "rangeEnd");
      if (!start || !end) continue;
      // emplace keeps the first range seen for a lease id, so the same lease in another store does
      // not overlap with itself.
      leases.emplace(text_member(row, "leaseId"), Range{text_member(row, "branchPrefix"), *start, *end});
    }
  }
  int64_t overlaps = 0;
  for (auto a = leases.begin(); a != leases.end(); ++a) {
    for (auto b = std::next(a); b != leases.end(); ++b) {
      if (a->second.prefix != b->second.prefix) continue;
      const int64_t from = std::max(a->second.start, b->second.start);
      const int64_t to = std::min(a->second.end, b->second.end);
      // Both ends are inclusive: 1-50 and 41-90 share 41 to 50, which is 50 - 41 + 1 = 10 numbers.
      // For 1-50 and 51-100, from is 51 and to is 50, so nothing is added. A number inside three
      // leases is counted for each of the three pairs.
      if (to >= from) overlaps += to - from + 1;
    }
  }
  return overlaps;
}

}  // namespace

// Gives 0 when no leader was seen; a result above 1 means that two tills led in the same term.
int64_t most_leaders_in_one_term(const std::map<int64_t, std::set<std::string>>& leaders_by_term) {
  size_t most = 0;
  for (const auto& [term, leaders] : leaders_by_term) most = std::max(most, leaders.size());
  return static_cast<int64_t>(most);
}

RunFigures work_out_figures(const std::vector<SaleRecord>& sales, const std::vector<StoreContents>& stores,
                            const std::map<std::string, double>& start_levels) {
  RunFigures figures;
  figures.sales = static_cast<int64_t>(sales.size());
  figures.accepted_per_till.assign(stores.size(), 0);

  std::map<std::string, int64_t> orders_per_number;
  std::vector<std::set<std::string>> stored_ids(stores.size());
  std::map<std::string, double> units_sold;
  for (size_t i = 0; i < stores.size(); ++i) {
    for (const Json& order : stores[i].orders) {
      stored_ids[i].insert(text_member(order, "id"));
      const std::string number = text_member(order, "receiptNumber");
      // Orders without a number are left out, as they would otherwise look like duplicates of each
      // other. The count spans all stores, so one number used by two tills is found.
      if (!number.empty()) ++orders_per_number[number];
    }
    for (const Json& item : stores[i].order_items) {
      const std::string product = text_member(item, "productId");
      if (start_levels.contains(product)) units_sold[product] += number_member(item, "quantity");
    }
  }
  for (const auto& [number, count] : orders_per_number) {
    // Counts numbers, not orders: a number found on three orders adds 1.
    if (count > 1) ++figures.duplicate_receipt_numbers;
  }
  std::map<std::string, double> remaining;
  for (const auto& [product, level] : start_levels) {
    const double sold = units_sold[product];
    // Adding 0.5 before the cast rounds to the nearest unit. With a level of 40 and 43 sold, 3.5
    // is cut to 3.
    if (sold > level) figures.oversold_units += static_cast<int64_t>(sold - level + 0.5);
    remaining[product] = level - sold;
  }

  for (const SaleRecord& sale : sales) {
    if (sale.status == 201) {
      ++figures.accepted;
      if (sale.till < figures.accepted_per_till.size()) ++figures.accepted_per_till[sale.till];
      if (!sale.constrained.empty()) ++figures.accepted_constrained;
      // The order has to be in the store of the till that accepted it; finding it on another till
      // does not help. A till index without a store counts as lost as well.
      if (sale.till >= stored_ids.size() || !stored_ids[sale.till].contains(sale.order_id)) {
        ++figures.lost_acknowledged_sales;
      }
      continue;
    }
    // Without an answer the sale may or may not have been stored, so it is neither an acceptance
    // nor a refusal.
    if (sale.status == 0) {
      ++figures.unknown_outcomes;
      continue;
    }
    ++figures.refusals[std::to_string(sale.status) + " " + (sale.error.empty() ? "unnamed" : sale.error)];
    if (sale.constrained.empty()) continue;
    if (sale.error != "insufficient_stock" && sale.error != "stock_guard_unavailable") continue;
    // Measured against what is left at the end of the run. With 40 at the start and 37 sold, 3
    // remain: a refused sale of 2 counts here, one of 5 does not. Each constrained product of the
    // sale must be covered.
    const bool covered = std::all_of(sale.constrained.begin(), sale.constrained.end(), [&](const auto& asked) {
      return remaining[asked.first] >= asked.second;
    });
    if (covered) ++figures.stock_refused_while_available;
  }
  figures.committed_mismatches = count_committed_mismatches(stores);
  figures.lease_overlaps = count_lease_overlaps(stores);
  return figures;
}

Json RunFigures::to_json(uint64_t seed) const {
  // Made an object up front so that a run without refusals reports {} and not null.
  Json refused = Json::object();
  for (const auto& [kind, count] : refusals) refused[kind] = count;
  return Json{{"seed", seed},
              {"sales", sales},
              {"accepted", accepted},
              {"acceptedPerTill", accepted_per_till},
              {"acceptedWithConstrainedLine", accepted_constrained},
              {"partitions", partitions},
              {"kills", kills},
              {"duplicateReceiptNumbers", duplicate_receipt_numbers},
              {"oversoldUnits", oversold_units},
              {"lostAcknowledgedSales", lost_acknowledged_sales},
              {"leadersInOneTerm", leaders_in_one_term},
              {"committedMismatches", committed_mismatches},
              {"leaseOverlaps", lease_overlaps},
              {"oneLeaderAfterQuiet", one_leader_after_quiet},
              {"sameCommitSeqAfterQuiet", same_commit_seq_after_quiet},
              {"stockRefusedWhileAvailable", stock_refused_while_available},
              {"refusals", refused},
              {"unknownOutcomes", unknown_outcomes},
              {"highestTerm", highest_term}};
}

}  // namespace pos::testing_support
