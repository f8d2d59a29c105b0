/*
 * Judges one till at a time against what all tills have shown so far and returns the first broken
 * rule as text, or empty text. The maps in BranchRuleBook are shared by the tills, so a
 * disagreement surfaces when the second till is checked, while the marks in SimNode keep each
 * till's own progress. Committed entries are recorded before applied states are judged, because
 * the grant check looks them up.
 */
#include "tests/lan/consensus/simulation_rules.h"

#include <algorithm>
#include <limits>

#include "tests/lan/consensus/simulation_client.h"

namespace consensus_test {

using namespace pos;

// The term leads the text, so the same payload proposed in another term counts as a different
// entry; formed() and the grant check rely on this layout.
std::string entry_text(const LogEntry& entry) {
  return std::to_string(entry.term) + "|" + entry.kind + "|" + entry.payload.dump();
}

bool BranchRuleBook::formed() const {
  return std::any_of(committed_.begin(), committed_.end(),
                     [](const auto& entry) { return entry.second.find("|roster_change|") != std::string::npos; });
}

std::string BranchRuleBook::check_till(const std::string& id, SimNode& sim, Totals& totals,
                                       std::vector<std::string>& events) {
  pos::ConsensusNode& node = *sim.node;
  // Where the rules hold, no till ever hears another branch.
  if (node.branch_conflict()) return id + " holds a branch conflict: " + *node.branch_conflict();
  if (node.role() == NodeRole::leader) {
    auto row = sim.store->real().load_raft_state();
    if (!row) return {};
    // emplace keeps the first till seen leading a term, so a second one shows as a different id;
    // `fresh` limits the log comparison to once per term.
    auto [it, fresh] = leaders_.emplace(row->current_term, id);
    if (it->second != id)
      return "two leaders in term " + std::to_string(row->current_term) + ": " + it->second + ", " + id;
    if (fresh) {
      ++totals.elections;
      events.push_back(id + " leads term " + std::to_string(row->current_term));
      auto snapshot = sim.store->real().load_snapshot();
      int64_t covered = snapshot && *snapshot ? (*snapshot)->last_included_seq : 0;
      for (const auto& [seq, text] : committed_) {
        // Entries the snapshot covers are not looked for in the log. One seen committed in term 3
        // is demanded of a leader of term 4, not of term 3.
        if (seq <= covered || committed_in_[seq] >= row->current_term) continue;
        auto entry = sim.store->real().load_log_entry(seq);
        if (!entry || !*entry || entry_text(**entry) != text)
          return "leader " + id + " lacks committed entry " + std::to_string(seq);
      }
    }
  }
  if (node.commit_seq() < sim.last_commit || node.state().applied_seq < sim.last_applied)
    return id + " went back: commit " + std::to_string(node.commit_seq()) + ", applied " +
           std::to_string(node.state().applied_seq);
  sim.last_commit = node.commit_seq();
  sim.last_applied = node.state().applied_seq;
  // Reads at most the newest 200 entries: checked through 50 with commit 400 starts at 201,
  // checked through 390 starts at 391.
  int64_t first_unchecked = std::max(sim.checked_through, node.commit_seq() - 200) + 1;
  // The maximum stands for an unknown term: it exempts every leader from holding the entry until a
  // till with a known term lowers it below.
  int64_t seen_in_term = std::numeric_limits<int64_t>::max();
  if (first_unchecked <= node.commit_seq())
    if (auto row = sim.store->real().load_raft_state()) seen_in_term = row->current_term;
  for (int64_t seq = first_unchecked; seq <= node.commit_seq(); ++seq) {
    auto entry = sim.store->real().load_log_entry(seq);
    if (!entry || !*entry) continue;
    std::string text = entry_text(**entry);
    auto [it, fresh] = committed_.emplace(seq, text);
    if (fresh) ++totals.commits;
    if (it->second != text) return "committed entry " + std::to_string(seq) + " changed on " + id;
    auto [term, unseen] = committed_in_.emplace(seq, seen_in_term);
    if (!unseen) term->second = std::min(term->second, seen_in_term);
  }
  sim.checked_through = node.commit_seq();
  if (!node.state().roster_voters.empty()) {
    sim.applied_roster = node.state().roster_voters;
    sim.applied_epoch = node.state().roster_epoch;
  }
  // The applied state changes only with appliedSeq, the projected one with the log.
  if (node.state().applied_seq != sim.checked_applied) {
    sim.checked_applied = node.state().applied_seq;
    size_t state = std::hash<std::string>{}(serialize_alloc_state(node.state()).dump());
    auto [it, fresh] = states_.emplace(node.state().applied_seq, state);
    if (it->second != state) return id + " applied " + std::to_string(node.state().applied_seq) + " to another state";
    if (std::string broken = lease_rule_break(node.state()); !broken.empty()) return broken + " in " + id;
    for (Grant& grant : grants_) {
      auto found = committed_.find(grant.seq);
      // The bar keeps term 1 from matching an entry of term 12. Another term's entry at this seq
      // leaves the grant uncounted.
      if (found != committed_.end() && found->second.starts_with(std::to_string(grant.term) + "|"))
        grant.counted = true;
      if (grant.counted && node.state().applied_seq >= grant.seq && !lease_by_id(node.state(), grant.lease_id))
        return id + " lacks counted grant " + grant.lease_id;
    }
  }
  // A leader's projection is judged again whenever its last log seq differs from the one last
  // seen.
  if (node.role() == NodeRole::leader) {
    auto last = sim.store->real().last_log_seq();
    if (last && *last != sim.checked_projected) {
      sim.checked_projected = *last;
      auto projected = node.projected_state();
      if (projected)
        if (std::string broken = lease_rule_break(*projected); !broken.empty())
          return broken + " in " + id + " (projected)";
    }
  }
  return {};
}

}  // namespace consensus_test
