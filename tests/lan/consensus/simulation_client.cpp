/*
 * Makes random allocation proposals for a simulated branch and checks allocation states against
 * the lease rules. Each call of next picks a till and an action, and a helper builds the payload
 * from the state it is given, or returns nothing when no valid proposal exists, so callers must
 * accept empty rounds. The generator, the id counters and the record of returned leases carry over
 * between calls, so a run depends on the order of calls. The two free functions at the end use
 * none of that and judge a state by itself.
 */
#include "tests/lan/consensus/simulation_client.h"

#include <algorithm>

#include "core/lan/leases/lease_planning.h"

namespace consensus_test {

using namespace pos;

namespace {

const char* const kProducts[] = {"p1", "p2", "p3"};
const std::string kLocation = "front";

template <typename T>
const T& pick(std::mt19937_64& rng, const std::vector<T>& from) {
  // `from` must not be empty: size() - 1 would wrap around to the largest size_t. The lease
  // helpers check this first; next relies on its caller for the tills.
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

// Sums what active leases hold of one stock key. Leases in another status or without a quantity
// count for nothing.
double leased_at(const AllocState& state, const std::string& key) {
  double total = 0;
  for (const AllocLease& lease : state.leases)
    if (lease.kind == "stock" && lease.status == "active" && lease.scope == key && lease.quantity)
      total += *lease.quantity;
  return total;
}

}  // namespace

std::optional<Proposal> SimulationClient::next(const AllocState& applied, const AllocState& projected,
                                               const std::vector<std::string>& tills) {
  const std::string& till = pick(rng_, tills);
  // Twenty equal draws set the mix: eight for receipt grants, two each for stock grants and
  // decrements, four for returns, one for a fence and three for sequence batches.
  int64_t action = uniform(0, 19);
  if (action < 8) return receipt_grant(projected, till);
  if (action < 10) return stock_grant(projected, till);
  if (action < 12) return stock_decrement(projected);
  // Returns alone choose from the applied state, so a lease that exists only in the projection is
  // not returned yet.
  if (action < 16) return lease_return(applied);
  if (action < 17) return lease_fence(projected);
  Json ids = Json::array();
  for (int64_t i = uniform(1, 4); i > 0; --i) ids.push_back("c" + std::to_string(++changes_));
  return Proposal{"seq_assign_batch", Json{{"changeIds", ids},
                                           {"firstBranchSequence", std::max<int64_t>(1, projected.next_branch_sequence)}}};
}

std::optional<Proposal> SimulationClient::receipt_grant(const AllocState& projected, const std::string& till) {
  std::string scope = uniform(0, 1) ? "receipt_number" : "credit_note";
  // Counted up before planning, so a failed plan leaves a gap but no id is used twice. Stock
  // leases share the counter.
  std::string lease_id = "L" + std::to_string(++leases_);
  // Planned on the projected leases, so the new range also takes account of grants not yet
  // applied.
  auto plan = plan_receipt_lease(projected.leases, lease_id, scope, uniform(1, 50));
  const auto* planned = std::get_if<ReceiptLeasePlan>(&plan);
  if (!planned) return std::nullopt;
  return Proposal{"lease_grant", Json{{"kind", "receipt_number"}, {"leaseId", lease_id},
                                      {"rangeEnd", planned->range_end}, {"rangeStart", planned->range_start},
                                      {"scope", scope}, {"terminalId", till}, {"ttlMs", 60000}}};
}

std::optional<Proposal> SimulationClient::stock_grant(const AllocState& projected, const std::string& till) {
  std::string product = kProducts[uniform(0, 2)];
  // A till's own idea of the stock stands in only for a key the branch has no level for yet; the
  // simulation grants stock only once the branch counts it.
  if (!projected.stock.contains(stock_key(product, kLocation))) return std::nullopt;
  auto allotment = plan_stock_allotment(projected, till, product, kLocation, 0);
  if (!allotment) return std::nullopt;
  std::string lease_id = "S" + std::to_string(++leases_);
  return Proposal{"lease_grant", Json{{"kind", "stock"}, {"leaseId", lease_id}, {"quantity", allotment->quantity},
                                      {"scope", stock_key(product, kLocation)}, {"terminalId", till},
                                      {"ttlMs", 60000}}};
}

std::optional<Proposal> SimulationClient::stock_decrement(const AllocState& projected) {
  std::string product = kProducts[uniform(0, 2)];
  std::string key = stock_key(product, kLocation);
  // Gives 0.5 to 3 in steps of a half, which doubles hold exactly, so sums of them gather no
  // rounding error.
  double qty = static_cast<double>(uniform(1, 6)) / 2;
  Json payload{{"locationId", kLocation}, {"productId", product}, {"qty", qty}};
  // Now and then a till sends a sale again: the entry is a replay and changes nothing.
  if (spends_ > 0 && uniform(0, 9) == 0) {
    // The drawn id counts as a replay only if the projection already holds it. Otherwise the code
    // falls through and a fresh id overwrites this one.
    payload["changeId"] = "d" + std::to_string(uniform(1, spends_));
    if (projected.stock_spends.contains(payload["changeId"].get<std::string>()))
      return Proposal{"stock_decrement", payload};
  }
  auto level = projected.stock.find(key);
  if (level == projected.stock.end()) {
    // The first sale of a key brings the level along, since the branch has none to check against.
    double available = static_cast<double>(uniform(20, 60));
    if (qty > available) return std::nullopt;
    payload["available"] = available;
  } else if (qty > level->second - leased_at(projected, key)) {
    // Stock under lease is not free: with a level of 10 and 8 leased, a quantity of 2 goes through
    // and 2.5 does not.
    return std::nullopt;
  }
  payload["changeId"] = "d" + std::to_string(++spends_);
  return Proposal{"stock_decrement", payload};
}

std::optional<Proposal> SimulationClient::lease_return(const AllocState& applied) {
  std::vector<const AllocLease*> open;
  // Leases this client has already returned stay in the draw, so the same return can be sent
  // again.
  for (const AllocLease& lease : applied.leases)
    if (lease.status == "active" || (lease.status == "returned" && returned_.contains(lease.lease_id)))
      open.push_back(&lease);
  if (open.empty()) return std::nullopt;
  const AllocLease& lease = *pick(rng_, open);
  auto sent = returned_.find(lease.lease_id);
  if (sent == returned_.end()) {
    std::optional<int64_t> unused;
    // For a range 1..50 this draws 1 to 51: 1 means no number was used, 51 that all were. The
    // value is remembered, so a repeated return carries the same one.
    if (lease.range_start && lease.range_end) unused = uniform(*lease.range_start, *lease.range_end + 1);
    sent = returned_.emplace(lease.lease_id, unused).first;
  }
  Json payload{{"leaseId", lease.lease_id}};
  if (sent->second) payload["unusedFrom"] = *sent->second;
  return Proposal{"lease_return", payload};
}

std::optional<Proposal> SimulationClient::lease_fence(const AllocState& projected) {
  std::vector<const AllocLease*> active;
  // Any active lease can be fenced; no clock is consulted, whatever the reason in the payload
  // says.
  for (const AllocLease& lease : projected.leases)
    if (lease.status == "active") active.push_back(&lease);
  if (active.empty()) return std::nullopt;
  return Proposal{"lease_fence", Json{{"leaseId", pick(rng_, active)->lease_id}, {"reason", "lease_expired"}}};
}

std::pair<int64_t, int64_t> receipt_claim(const AllocLease& lease) {
  int64_t last = *lease.range_end;
  // A range 1..50 returned with unused_from 21 claims 1..20. With unused_from 1 the claim is 1..0,
  // which is empty. Both ends of the range must be set.
  if (lease.status == "returned" && lease.unused_from) last = std::min(last, *lease.unused_from - 1);
  return {*lease.range_start, last};
}

// Returns an empty string when the rules hold, otherwise a description of the first break found.
std::string lease_rule_break(const AllocState& state) {
  std::vector<const AllocLease*> receipts;
  for (const AllocLease& lease : state.leases)
    if (lease.kind == "receipt_number" && lease.range_start && lease.range_end) receipts.push_back(&lease);
  for (size_t i = 0; i < receipts.size(); ++i)
    for (size_t j = i + 1; j < receipts.size(); ++j) {
      // Each scope numbers on its own, so the same range may appear in both.
      if (receipts[i]->scope != receipts[j]->scope) continue;
      auto [a1, a2] = receipt_claim(*receipts[i]);
      auto [b1, b2] = receipt_claim(*receipts[j]);
      // The first two tests drop empty claims: 5..4 against 1..10 would otherwise pass as an
      // overlap. 1..20 and 21..40 do not overlap, since 21 is above 20.
      if (a1 <= a2 && b1 <= b2 && a1 <= b2 && b1 <= a2)
        return "receipt numbers granted twice: " + receipts[i]->lease_id + " and " + receipts[j]->lease_id;
    }
  // The small tolerance absorbs rounding in the doubles; a level equal to its leases is allowed.
  for (const auto& [key, level] : state.stock)
    if (level - leased_at(state, key) < -1e-9)
      return "stock " + key + " at " + std::to_string(level) + " below its leases " +
             std::to_string(leased_at(state, key));
  return {};
}

}  // namespace consensus_test
