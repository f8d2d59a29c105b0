#pragma once
// The leader actions of a simulated branch: what a leader proposes, drawn from a seeded generator
// over the leader's states, and the rules every applied or projected state keeps.
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/lan/leases/alloc_state.h"

namespace consensus_test {

struct Proposal {
  std::string kind;
  pos::Json payload;
};

class SimulationClient {
 public:
  explicit SimulationClient(std::mt19937_64& rng) : rng_(rng) {}

  // One proposal as the leader actions make it: receipt and stock grants planned on `projected`,
  // stock decrements only where the projected stock less its leases covers them, returns of leases
  // the applied state holds (a till's retried return repeats its unusedFrom), fences of active
  // leases and sequence batches. None when the drawn action has nothing to act on.
  std::optional<Proposal> next(const pos::AllocState& applied, const pos::AllocState& projected,
                               const std::vector<std::string>& tills);

 private:
  int64_t uniform(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(rng_); }
  std::optional<Proposal> receipt_grant(const pos::AllocState& projected, const std::string& till);
  std::optional<Proposal> stock_grant(const pos::AllocState& projected, const std::string& till);
  std::optional<Proposal> stock_decrement(const pos::AllocState& projected);
  std::optional<Proposal> lease_return(const pos::AllocState& applied);
  std::optional<Proposal> lease_fence(const pos::AllocState& projected);

  std::mt19937_64& rng_;
  int64_t leases_ = 0, changes_ = 0, spends_ = 0;
  std::map<std::string, std::optional<int64_t>> returned_;  // lease id -> the unusedFrom its till sent
};

// Receipt numbers a lease still claims: a returned lease gives back its numbers from unusedFrom.
std::pair<int64_t, int64_t> receipt_claim(const pos::AllocLease& lease);

// The first break of the lease rules in `state`, or empty: no two receipt leases of a scope claim
// a common number, and no stock key with a level has less stock than its active leases hold.
std::string lease_rule_break(const pos::AllocState& state);

}  // namespace consensus_test
