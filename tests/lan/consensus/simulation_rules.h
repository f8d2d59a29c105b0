#pragma once
// The rules the branch simulation checks on every till after every step: one leader per term, a
// committed entry never changes and every leader of a later term holds it, commit points and
// applied states never go back, one applied state per sequence, the lease rules, and every counted
// grant applied.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/lan/consensus/consensus_simulation.h"
#include "tests/lan/consensus/node_fixture.h"

namespace consensus_test {

struct SimNode {
  std::filesystem::path scope;
  std::shared_ptr<FlakyStore> store;
  std::unique_ptr<pos::ConsensusNode> node;
  int64_t up_at = 0;  // down until then after a restart
  int64_t last_commit = 0, last_applied = 0, checked_through = 0;
  int64_t checked_applied = -1, checked_projected = -1;  // what the state rules last saw
  int64_t adopted_applied = 0;
  std::vector<std::string> applied_roster;  // the voters of the newest applied roster step
  int64_t applied_epoch = 0;                // and its epoch
};

// A lease grant the client proposed; counted once it committed in the term it was proposed in.
struct Grant {
  int64_t seq = 0, term = 0;
  std::string lease_id;
  bool counted = false;
};

std::string entry_text(const pos::LogEntry& entry);

class BranchRuleBook {
 public:
  // The first rule the till breaks, else empty; the elections it saw go to `events`.
  std::string check_till(const std::string& id, SimNode& sim, Totals& totals, std::vector<std::string>& events);
  void add_grant(Grant grant) { grants_.push_back(std::move(grant)); }
  // The branch has committed its first roster step.
  bool formed() const;

 private:
  std::vector<Grant> grants_;
  std::map<int64_t, std::string> leaders_;
  std::map<int64_t, std::string> committed_;
  // The lowest term a till was in when it saw each entry committed: the committing leader's term.
  // A leader elected in that term or an earlier one (its votes gathered before it heard of the
  // commit) need not hold the entry and can commit nothing over it.
  std::map<int64_t, int64_t> committed_in_;
  std::map<int64_t, size_t> states_;  // a hash of the applied state per appliedSeq
};

}  // namespace consensus_test
