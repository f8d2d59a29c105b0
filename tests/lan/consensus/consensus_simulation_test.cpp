// A seeded simulation of a branch: lost, repeated and late messages, split networks, restarts and
// failing store calls, with a client proposing on whichever till leads. The safety rules are
// checked after every step; a failure prints its seed, and POS_SIM_SEED=n replays it with the whole
// event trail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <iostream>
#include <random>
#include <sstream>

#include "core/lan/leases/lease_planning.h"
#include "tests/lan/consensus/node_fixture.h"
#include "tests/support/schema_store.h"

namespace consensus_test {
namespace {

using namespace pos;

struct Totals {
  int64_t seeds = 0, steps = 0, elections = 0, commits = 0, restarts = 0, roster_steps = 0, breaks = 0;
};

struct Flight {
  int64_t at = 0;
  std::string from, to;
  LanMessage message;
};

struct SimNode {
  std::shared_ptr<FlakyStore> store;
  std::unique_ptr<pos::ConsensusNode> node;
  int64_t up_at = 0;  // down until then after a restart
  int64_t last_commit = 0, last_applied = 0, checked_through = 0;
  std::vector<std::string> applied_roster;  // the voters of the newest applied roster step
};

struct Grant {
  int64_t seq = 0, term = 0;
  std::string lease_id;
  bool counted = false;
};

std::string entry_text(const LogEntry& entry) {
  return std::to_string(entry.term) + "|" + entry.kind + "|" + entry.payload.dump();
}

class Simulation {
 public:
  Simulation(uint64_t seed, int voters, const std::filesystem::path& parent, bool trail)
      : seed_(seed), rng_(seed * 0x9e3779b97f4a7c15ULL + 1), env_(parent), trail_all_(trail) {
    for (int i = 1; i <= voters; ++i) voters_.push_back("t" + std::to_string(i));
    loss_ = uniform(0, 30) / 100.0;
    // Every third seed changes the branch: a voter added, two replaced at once, or the leader removed.
    if (seed % 3 == 0) change_ = static_cast<int>(uniform(1, 3));
  }

  // Runs the whole seed; the failure text, or empty.
  std::string run(Totals& totals) {
    target_ = voters_;
    for (const std::string& id : voters_)
      if (!add_node(id, voters_)) return failure_;
    int64_t change_at = uniform(20000, 60000);
    const int64_t calm_at = 120000, end_at = 150000;
    while (now_ < end_at) {
      now_ += 100 + uniform(-20, 20);
      ++totals.steps;
      bool faults = now_ < calm_at;
      if (faults) {
        inject_faults(totals);
      } else if (!blocked_.empty()) {
        blocked_.clear();
        event("network healed");
      }
      if (change_ && now_ >= change_at && target_ == voters_ && !change_roster()) return failure_;
      for (auto it = roster_arrives_.begin(); it != roster_arrives_.end();) {
        if (it->second > now_ || !nodes_[it->first].node) {
          ++it;
          continue;
        }
        nodes_[it->first].node->apply_roster(target_, 2, target_document(), now_);
        it = roster_arrives_.erase(it);
      }
      for (auto& [id, sim] : nodes_) {
        if (!sim.node && now_ >= sim.up_at && !rebuild(id)) return failure_;
      }
      for (auto& [id, sim] : nodes_) {
        if (!sim.node) continue;
        LanOutbox outbox;
        sim.node->tick(now_, outbox);
        send(id, outbox);
        if (!adopt(id)) return failure_;
      }
      if (!deliver_due()) return failure_;
      if (now_ < end_at - 5000) publish_roster(totals);
      // The client stops 5 s before the end, so the last commit point reaches every till.
      bool client = now_ < end_at - 5000;
      if (client && chance(0.4)) propose();
      if (chance(0.05)) compact();
      for (auto it = failing_until_.begin(); it != failing_until_.end();) {
        if (it->second > now_ && now_ < calm_at) {
          ++it;
          continue;
        }
        nodes_[it->first.first].store->failing.erase(it->first.second);
        it = failing_until_.erase(it);
      }
      if (!check(totals)) return failure_;
    }
    if (!check_liveness()) return failure_;
    return {};
  }

  const std::deque<std::string>& trail() const { return trail_; }

 private:
  std::vector<std::string> ids() const {
    std::vector<std::string> all;
    for (const auto& [id, sim] : nodes_) all.push_back(id);
    return all;
  }
  std::string pick(const std::vector<std::string>& from) {
    return from[static_cast<size_t>(uniform(0, static_cast<int64_t>(from.size()) - 1))];
  }
  int64_t uniform(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(rng_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  void event(const std::string& text) {
    trail_.push_back(std::to_string(now_) + " " + text);
    if (trail_all_) std::cout << trail_.back() << "\n";
    if (trail_.size() > 50) trail_.pop_front();
  }

  bool breaks(const std::string& rule) {
    std::ostringstream text;
    text << "seed " << seed_ << " at " << now_ << " ms: " << rule << "\nlast events:\n";
    for (const std::string& line : trail_) text << "  " << line << "\n";
    failure_ = text.str();
    return false;
  }

  bool rebuild(const std::string& id) {
    SimNode& sim = nodes_[id];
    NodeSettings settings;
    settings.own_terminal_id = id;
    // A restarted till is built with the newest roster it has been handed.
    bool handed = target_ != voters_ && !roster_arrives_.contains(id);
    NodeRoster roster = handed ? NodeRoster{target_, 2, target_document()} : NodeRoster{built_[id], 1, Json()};
    if (std::find(voters_.begin(), voters_.end(), id) == voters_.end()) roster = {target_, 2, target_document()};
    auto made = new_consensus_node(settings, sim.store, roster);
    // A store read that fails leaves the till off until the next try, as the node thread retries.
    if (!made) {
      event(id + " does not open: " + made.error().message);
      return true;
    }
    sim.node = std::make_unique<pos::ConsensusNode>(std::move(made).value());
    sim.last_commit = sim.node->commit_seq();
    sim.last_applied = sim.node->state().applied_seq;
    sim.checked_through = 0;
    sim.applied_roster = sim.node->state().roster_voters;
    if (sim.applied_roster.empty() && std::find(voters_.begin(), voters_.end(), id) != voters_.end())
      sim.applied_roster = voters_;
    event(id + " built, commit " + std::to_string(sim.last_commit));
    return true;
  }

  void inject_faults(Totals& totals) {
    if (chance(0.01)) {
      blocked_.clear();
      std::vector<std::string> side;
      std::vector<std::string> all = ids();
      for (const std::string& id : all)
        if (chance(0.5)) side.push_back(id);
      bool one_way = chance(0.3);
      for (const std::string& a : side)
        for (const std::string& b : all)
          if (std::find(side.begin(), side.end(), b) == side.end()) {
            blocked_.insert({a, b});
            if (!one_way) blocked_.insert({b, a});
          }
      event("network split, " + std::to_string(side.size()) + " on one side" + (one_way ? ", one way" : ""));
    } else if (chance(0.01) && !blocked_.empty()) {
      blocked_.clear();
      event("network healed");
    }
    if (chance(0.004)) {
      std::string id = pick(ids());
      SimNode& sim = nodes_[id];
      if (sim.node) {
        sim.node.reset();
        sim.up_at = now_ + uniform(0, 5000);
        std::erase_if(flights_, [&](const Flight& f) { return f.to == id || f.from == id; });
        ++totals.restarts;
        event(id + " switched off");
      }
    }
    if (chance(0.03)) {
      static const char* const kCalls[] = {"load_raft_state", "save_raft_state", "append_log_entries",
                                           "truncate_log_from", "log_term_at", "last_log_seq",
                                           "load_log_entry", "load_snapshot", "mark_committed_through",
                                           "save_snapshot", "load_log_entries_from"};
      std::string id = pick(ids());
      const char* call = kCalls[uniform(0, std::size(kCalls) - 1)];
      // A disk that fails for a while.
      nodes_[id].store->failing.insert(call);
      failing_until_[{id, call}] = now_ + uniform(100, 3000);
      event(id + " store fails " + call);
    }
  }

  void send(const std::string& from, LanOutbox& outbox) {
    for (OutgoingLanMessage& message : outbox) {
      bool faults = now_ < 120000;
      if (blocked_.contains({from, message.to})) continue;
      if (faults && chance(loss_)) continue;
      int copies = faults && chance(0.05) ? 2 : 1;
      for (int i = 0; i < copies; ++i) {
        int64_t delay = faults && chance(0.05) ? uniform(0, 3000) : uniform(1, 60);
        flights_.push_back({now_ + delay, from, message.to, message.message});
      }
    }
  }

  Json target_document() const { return Json{{"epoch", 2}, {"voters", target_}}; }

  bool add_node(const std::string& id, const std::vector<std::string>& roster) {
    std::filesystem::path scope = env_.scope_dir("retail", id);
    testing_support::make_schema_store(scope);
    nodes_[id].store = std::make_shared<FlakyStore>(scope);
    built_[id] = roster;
    return rebuild(id);
  }

  bool change_roster() {
    std::vector<std::string> next = voters_;
    std::string leading;
    for (auto& [id, sim] : nodes_)
      if (sim.node && sim.node->role() == NodeRole::leader) leading = id;
    if (change_ == 1) {
      next.push_back("t" + std::to_string(voters_.size() + 1));
    } else if (change_ == 2) {
      next.erase(next.begin() + 1, next.begin() + 3);
      next.push_back("t" + std::to_string(voters_.size() + 1));
      next.push_back("t" + std::to_string(voters_.size() + 2));
    } else {
      if (leading.empty()) return true;  // wait for a leader to remove
      std::erase(next, leading);
    }
    target_ = next;
    std::string text;
    for (const std::string& id : next) text += " " + id;
    event("the branch moves to" + text);
    for (const std::string& id : next)
      if (!nodes_.contains(id) && !add_node(id, next)) return false;
    for (auto& [id, sim] : nodes_) roster_arrives_[id] = now_ + uniform(0, 10000);
    return true;
  }

  // Acts on applied entries as the node thread does: an adopted roster becomes the node's target.
  bool adopt(const std::string& id) {
    SimNode& sim = nodes_[id];
    // A snapshot installed since the last check carries the roster the next steps continue from.
    auto snapshot = sim.store->real().load_snapshot();
    if (snapshot && *snapshot && (*snapshot)->last_included_seq > sim.last_applied) {
      auto installed = pos::read_alloc_state((*snapshot)->document);
      if (installed && !installed->roster_voters.empty()) sim.applied_roster = installed->roster_voters;
    }
    for (auto& [seq, outcome] : sim.node->take_apply_outcomes()) {
      const auto* changed = std::get_if<apply_outcome::RosterChanged>(&outcome);
      if (!changed) continue;
      auto entry = sim.store->real().load_log_entry(seq);
      if (entry && *entry && (*entry)->payload.contains("voters")) {
        auto voters = (*entry)->payload.at("voters").get<std::vector<std::string>>();
        // A till that joined on an empty store has no roster before its first step.
        if (!sim.applied_roster.empty()) {
          size_t moved = 0;
          for (const std::string& voter : voters)
            moved += std::find(sim.applied_roster.begin(), sim.applied_roster.end(), voter) == sim.applied_roster.end();
          for (const std::string& voter : sim.applied_roster)
            moved += std::find(voters.begin(), voters.end(), voter) == voters.end();
          if (moved > 1)
            return breaks(id + " applied a roster step at " + std::to_string(seq) + " that moves " +
                          std::to_string(moved) + " voters");
        }
        sim.applied_roster = voters;
      }
      if (changed->document.is_object() && changed->document.contains("voters"))
        sim.node->apply_roster(changed->document.at("voters").get<std::vector<std::string>>(),
                               changed->document.at("epoch").get<int64_t>(), changed->document, now_);
    }
    return true;
  }

  // The leader proposes the next roster step, as roster publishing does.
  void publish_roster(Totals& totals) {
    pos::ConsensusNode* node = leader();
    if (!node) return;
    auto step = node->next_roster_step();
    if (!step) return;
    LanOutbox outbox;
    auto seq = node->propose("roster_change", *step, now_, outbox);
    if (!seq) return;
    ++totals.roster_steps;
    event(node->settings().own_terminal_id + " proposes roster step " + step->at("voters").dump() + " at " +
          std::to_string(*seq));
    send(node->settings().own_terminal_id, outbox);
  }

  bool deliver_due() {
    std::stable_sort(flights_.begin(), flights_.end(), [](const Flight& a, const Flight& b) { return a.at < b.at; });
    std::vector<Flight> due;
    while (!flights_.empty() && flights_.front().at <= now_) {
      due.push_back(std::move(flights_.front()));
      flights_.pop_front();
    }
    for (Flight& flight : due) {
      SimNode& sim = nodes_[flight.to];
      if (!sim.node) continue;
      LanOutbox outbox;
      sim.node->handle_consensus_message(flight.from, flight.message, now_, outbox);
      send(flight.to, outbox);
      if (!adopt(flight.to)) return false;
    }
    return true;
  }

  pos::ConsensusNode* leader() {
    for (auto& [id, sim] : nodes_)
      if (sim.node && sim.node->role() == NodeRole::leader) return sim.node.get();
    return nullptr;
  }

  void propose() {
    pos::ConsensusNode* node = leader();
    if (!node) return;
    auto projected = node->projected_state();
    auto term = node->stored_current_term();
    if (!projected || !term) return;
    std::string kind;
    Json payload;
    int64_t action = uniform(0, 9);
    if (action < 5) {
      std::string scope = chance(0.5) ? "receipt_number" : "credit_note";
      std::string lease_id = "L" + std::to_string(++lease_counter_);
      auto plan = plan_receipt_lease(projected->leases, lease_id, scope, uniform(1, 50));
      const auto* planned = std::get_if<ReceiptLeasePlan>(&plan);
      if (!planned) return;
      kind = "lease_grant";
      payload = Json{{"kind", "receipt_number"}, {"leaseId", lease_id}, {"rangeEnd", planned->range_end},
                     {"rangeStart", planned->range_start}, {"scope", scope},
                     {"terminalId", voters_[static_cast<size_t>(uniform(0, static_cast<int64_t>(voters_.size()) - 1))]},
                     {"ttlMs", 60000}};
    } else if (action < 8) {
      std::vector<const AllocLease*> active;
      for (const AllocLease& lease : projected->leases)
        if (lease.kind == "receipt_number" && lease.status == "active") active.push_back(&lease);
      if (active.empty()) return;
      const AllocLease& lease = *active[static_cast<size_t>(uniform(0, static_cast<int64_t>(active.size()) - 1))];
      kind = "lease_return";
      payload = Json{{"leaseId", lease.lease_id}, {"unusedFrom", uniform(*lease.range_start, *lease.range_end + 1)}};
    } else {
      kind = "seq_assign_batch";
      Json ids = Json::array();
      for (int64_t i = uniform(1, 4); i > 0; --i) ids.push_back("c" + std::to_string(++change_counter_));
      payload = Json{{"changeIds", ids}, {"firstBranchSequence", std::max<int64_t>(1, projected->next_branch_sequence)}};
    }
    LanOutbox outbox;
    auto seq = node->propose(kind, payload, now_, outbox);
    if (!seq) return;
    event(node->settings().own_terminal_id + " proposes " + kind + " at " + std::to_string(*seq));
    if (kind == "lease_grant") grants_.push_back({*seq, *term, payload.at("leaseId"), false});
    send(node->settings().own_terminal_id, outbox);
  }

  void compact() {
    for (auto& [id, sim] : nodes_) {
      if (!sim.node || !chance(0.5)) continue;
      CompactResult result = sim.node->compact_log(sim.node->commit_seq() - uniform(0, 40));
      if (result.compacted) event(id + " compacts through " + std::to_string(result.seq));
    }
  }

  // Receipt numbers a lease still claims: a returned lease gives back its numbers from unusedFrom.
  static std::pair<int64_t, int64_t> claim(const AllocLease& lease) {
    int64_t last = *lease.range_end;
    if (lease.status == "returned" && lease.unused_from) last = std::min(last, *lease.unused_from - 1);
    return {*lease.range_start, last};
  }

  bool receipts_unique(const AllocState& state, const std::string& whose) {
    std::vector<const AllocLease*> leases;
    for (const AllocLease& lease : state.leases)
      if (lease.kind == "receipt_number" && lease.range_start && lease.range_end) leases.push_back(&lease);
    for (size_t i = 0; i < leases.size(); ++i)
      for (size_t j = i + 1; j < leases.size(); ++j) {
        if (leases[i]->scope != leases[j]->scope) continue;
        auto [a1, a2] = claim(*leases[i]);
        auto [b1, b2] = claim(*leases[j]);
        if (a1 <= a2 && b1 <= b2 && a1 <= b2 && b1 <= a2)
          return breaks("receipt numbers granted twice in " + whose + ": " + leases[i]->lease_id + " and " +
                        leases[j]->lease_id);
      }
    return true;
  }

  bool check(Totals& totals) {
    for (auto& [id, sim] : nodes_) {
      if (!sim.node) continue;
      pos::ConsensusNode& node = *sim.node;
      auto row = sim.store->real().load_raft_state();
      if (!row) continue;
      if (node.role() == NodeRole::leader) {
        auto [it, fresh] = leaders_.emplace(row->current_term, id);
        if (it->second != id)
          return breaks("two leaders in term " + std::to_string(row->current_term) + ": " + it->second + ", " + id);
        if (fresh) {
          ++totals.elections;
          event(id + " leads term " + std::to_string(row->current_term));
          auto snapshot = sim.store->real().load_snapshot();
          int64_t covered = snapshot && *snapshot ? (*snapshot)->last_included_seq : 0;
          for (const auto& [seq, text] : committed_) {
            if (seq <= covered) continue;
            auto entry = sim.store->real().load_log_entry(seq);
            if (!entry || !*entry || entry_text(**entry) != text)
              return breaks("leader " + id + " lacks committed entry " + std::to_string(seq));
          }
        }
      }
      if (node.commit_seq() < sim.last_commit || node.state().applied_seq < sim.last_applied)
        return breaks(id + " went back: commit " + std::to_string(node.commit_seq()) + ", applied " +
                      std::to_string(node.state().applied_seq));
      sim.last_commit = node.commit_seq();
      sim.last_applied = node.state().applied_seq;
      for (int64_t seq = std::max(sim.checked_through, node.commit_seq() - 200) + 1; seq <= node.commit_seq(); ++seq) {
        auto entry = sim.store->real().load_log_entry(seq);
        if (!entry || !*entry) continue;
        std::string text = entry_text(**entry);
        auto [it, fresh] = committed_.emplace(seq, text);
        if (fresh) ++totals.commits;
        if (it->second != text) return breaks("committed entry " + std::to_string(seq) + " changed on " + id);
      }
      sim.checked_through = node.commit_seq();
      if (!node.state().roster_voters.empty()) sim.applied_roster = node.state().roster_voters;
      std::string state = serialize_alloc_state(node.state()).dump();
      auto [it, fresh] = states_.emplace(node.state().applied_seq, state);
      if (it->second != state)
        return breaks(id + " applied " + std::to_string(node.state().applied_seq) + " to another state");
      if (!receipts_unique(node.state(), id)) return false;
      for (Grant& grant : grants_) {
        auto found = committed_.find(grant.seq);
        if (found != committed_.end() && found->second.starts_with(std::to_string(grant.term) + "|"))
          grant.counted = true;
        if (grant.counted && node.state().applied_seq >= grant.seq && !lease_by_id(node.state(), grant.lease_id))
          return breaks(id + " lacks counted grant " + grant.lease_id);
      }
      if (node.role() == NodeRole::leader) {
        auto projected = node.projected_state();
        if (projected && !receipts_unique(*projected, id + " (projected)")) return false;
      }
    }
    return true;
  }

  bool check_liveness() {
    std::vector<std::string> leading;
    std::set<int64_t> commits;
    for (auto& [id, sim] : nodes_) {
      if (!sim.node) return breaks(id + " is still off at the end");
      if (sim.node->role() == NodeRole::leader) leading.push_back(id);
      // A till the branch removed keeps the log only until its leader restarts.
      if (std::find(target_.begin(), target_.end(), id) != target_.end()) commits.insert(sim.node->commit_seq());
    }
    if (leading.size() != 1) return breaks(std::to_string(leading.size()) + " leaders at the end");
    if (commits.size() != 1) return breaks("the tills end at different commit points");
    for (auto& [id, sim] : nodes_)
      if (sim.node->voters() != target_) return breaks(id + " ends with other voters than the branch's");
    return true;
  }

  uint64_t seed_;
  std::mt19937_64 rng_;
  testing_support::TempStoreEnv env_;
  bool trail_all_;
  double loss_ = 0;
  std::vector<std::string> voters_;  // the branch at the start
  std::vector<std::string> target_;  // the branch it moves to
  int change_ = 0;
  std::map<std::string, std::vector<std::string>> built_;
  std::map<std::string, int64_t> roster_arrives_;
  std::map<std::string, SimNode> nodes_;
  std::deque<Flight> flights_;
  std::set<std::pair<std::string, std::string>> blocked_;
  std::map<std::pair<std::string, std::string>, int64_t> failing_until_;
  int64_t now_ = 0;
  int64_t lease_counter_ = 0, change_counter_ = 0;
  std::vector<Grant> grants_;
  std::map<int64_t, std::string> leaders_;
  std::map<int64_t, std::string> committed_;
  std::map<int64_t, std::string> states_;
  std::deque<std::string> trail_;
  std::string failure_;
};

std::filesystem::path ram_folder() {
  std::filesystem::path shm("/dev/shm");
  std::error_code error;
  return std::filesystem::is_directory(shm, error) ? shm / "pos-consensus-sim" : std::filesystem::temp_directory_path();
}

int64_t env_number(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoll(text) : fallback;
}

void run_seeds(const std::vector<uint64_t>& seeds, int voters) {
  Totals totals;
  bool trail = std::getenv("POS_SIM_SEED") != nullptr;
  for (uint64_t seed : seeds) {
    Simulation simulation(seed, voters, ram_folder(), trail);
    std::string failure = simulation.run(totals);
    ++totals.seeds;
    if (!failure.empty()) {
      ++totals.breaks;
      ADD_FAILURE() << failure;
    }
  }
  std::cout << "consensus simulation: " << totals.seeds << " seeds, " << totals.steps << " steps, "
            << totals.elections << " elections, " << totals.commits << " commits, " << totals.restarts
            << " restarts, " << totals.roster_steps << " roster steps, " << totals.breaks << " invariant breaks\n";
}

std::vector<uint64_t> seeds_or(std::vector<uint64_t> fixed) {
  if (int64_t one = env_number("POS_SIM_SEED", 0)) return {static_cast<uint64_t>(one)};
  if (int64_t count = env_number("POS_SIM_SEEDS", 0)) {
    std::vector<uint64_t> seeds;
    int64_t first = env_number("POS_SIM_FIRST_SEED", 1);
    for (int64_t i = 0; i < count; ++i) seeds.push_back(static_cast<uint64_t>(first + i));
    return seeds;
  }
  return fixed;
}

TEST(ConsensusSimulation, ThreeVoters) { run_seeds(seeds_or({1, 2, 4, 5, 23}), 3); }

// Seeds divisible by three change the branch during the run. In seed 3 the two tills that replace
// two of three voters start on empty stores while the branch has a leader; they must wait for its
// log instead of electing each other.
TEST(ConsensusSimulation, ChangingBranch) { run_seeds(seeds_or({3, 6, 9, 18}), 3); }

TEST(ConsensusSimulation, FiveVoters) { run_seeds(seeds_or({11, 12, 15}), 5); }

}  // namespace
}  // namespace consensus_test
