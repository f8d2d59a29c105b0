// The branch simulation: its tills, the network between them and the rules checked after every
// step.
#include "tests/lan/consensus/consensus_simulation.h"

#include <cstdlib>
#include <deque>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>

#include "tests/lan/consensus/node_fixture.h"
#include "tests/lan/consensus/simulated_witness.h"
#include "core/lan/consensus/leader_stock_decrement.h"
#include "tests/lan/consensus/simulation_client.h"
#include "tests/lan/consensus/simulation_rules.h"
#include "tests/support/schema_store.h"

namespace consensus_test {
namespace {

using namespace pos;

struct Flight {
  int64_t at = 0;
  std::string from, to;
  LanMessage message;
};

// A witness answer on its way back to the till that asked.
struct WitnessAnswer {
  int64_t at = 0;
  std::string to;
  bool vote = false;  // else an attestation
  int64_t term = 0;
  bool granted = false;
  int64_t seq = 0;
};

// How the branch changes during the run.
enum class Change { none, add_voter, replace_two, remove_leader, remove_voter, replace_first };

class Simulation {
 public:
  Simulation(uint64_t seed, Family family, const std::filesystem::path& parent, bool trail,
             CatchUpFaults catch_up = {})
      : seed_(seed),
        rng_(seed * 0x9e3779b97f4a7c15ULL + 1),
        aim_rng_(seed ^ 0x5851f42d4c957f2dULL),
        catch_up_(catch_up),
        catch_up_rng_(seed ^ 0x2545f4914f6cdd1dULL),
        env_(parent),
        trail_all_(trail),
        client_(rng_) {
    int voters = family == Family::five ? 5 : 3;
    loss_ = uniform(0, 30) / 100.0;
    // Every third seed changes the branch: a voter added, two replaced at once, or the leader removed.
    if (seed % 3 == 0) change_ = static_cast<Change>(uniform(1, 3));
    if (family == Family::witness) {
      witness_on_ = true;
      if (seed % 2 == 0) {
        change_ = Change::add_voter;
      } else {
        voters = 4;
        change_ = seed % 3 == 0 ? (chance(0.5) ? Change::remove_leader : Change::remove_voter) : Change::none;
      }
    }
    if (family == Family::two_rosters || family == Family::blank_stores) {
      change_ = Change::replace_first;
      two_rosters_ = true;
      blank_stores_ = family == Family::blank_stores;
    }
    if (family == Family::self_addressed) {
      voters = 2;
      witness_on_ = true;
      change_ = Change::none;
      self_addressed_ = true;
    }
    for (int i = 1; i <= voters; ++i) voters_.push_back("t" + std::to_string(i));
    // Half the changing seeds switch the leader off for good while a voter lacks its newest step.
    stop_leader_ = change_ != Change::none && chance(0.5);
  }

  // Runs the whole seed; the failure text, or empty.
  std::string run(Totals& totals) {
    target_ = voters_;
    for (const std::string& id : voters_)
      if (!add_node(id, voters_)) return failure_;
    if (self_addressed_) {
      nodes_["t2"].node.reset();
      nodes_["t2"].up_at = std::numeric_limits<int64_t>::max();
      event("t2 never runs; t1 reaches its own listener at t2's address");
    }
    int64_t change_at = uniform(20000, 60000);
    if (two_rosters_) {
      // The first voter is off when the branch starts, and the owner replaces it before it is back.
      change_at = uniform(2000, 8000);
      switch_off("t1", uniform(blank_stores_ ? 25000 : 20000, 50000));
      if (blank_stores_ && chance(0.5)) {
        nodes_["t1"].up_at = std::numeric_limits<int64_t>::max();
        event("t1 never returns");
      }
    }
    // The calm lasts at least 30 s after the last till comes back, so the branch has the time a
    // healed network gives it to elect and finish a roster change.
    const int64_t calm_at = 120000;
    int64_t end_at = 150000;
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
      if (change_ != Change::none && now_ >= change_at && target_ == voters_ && !change_roster()) return failure_;
      for (auto it = roster_arrives_.begin(); it != roster_arrives_.end();) {
        if (it->second > now_ || !nodes_[it->first].node) {
          ++it;
          continue;
        }
        nodes_[it->first].node->apply_roster(target_, 2, target_document(), now_);
        store_roster(nodes_[it->first].scope, target_, 2, target_document());
        it = roster_arrives_.erase(it);
      }
      if (restart_t2_at_ && now_ >= restart_t2_at_ && nodes_["t2"].node) {
        restart_t2_at_ = 0;
        switch_off("t2", 300);
        if (blank_stores_) {
          // A new machine under the same till: an empty store, handed only the new roster.
          SimNode& t2 = nodes_["t2"];
          t2.scope = env_.scope_dir("retail", "t2-new");
          testing_support::make_schema_store(t2.scope);
          t2.store = std::make_shared<FlakyStore>(t2.scope);
          event("t2 comes back on an empty store");
        }
      }
      for (auto& [id, sim] : nodes_) {
        if (sim.node || now_ < sim.up_at) continue;
        if (!rebuild(id)) return failure_;
        if (now_ >= calm_at && sim.node) end_at = std::max(end_at, now_ + 30000);
      }
      for (auto& [id, sim] : nodes_) {
        if (!sim.node) continue;
        if (witness_on_) ask_witness(id, faults);
        LanOutbox outbox;
        sim.node->tick(now_, outbox);
        send(id, outbox);
        if (!adopt(id)) return failure_;
      }
      if (!deliver_due()) return failure_;
      if (stop_leader_ && faults) stop_leader_lacking_step(totals);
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
      if (self_addressed_ && !calm_leader_steady(now_ >= calm_at)) return failure_;
    }
    totals.restarts += catch_up_restarts_;
    if (!check_liveness(totals)) return failure_;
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
    settings.witness_enabled = witness_on_;
    // A restarted till is built with the newest roster it has been handed.
    bool handed = target_ != voters_ && !roster_arrives_.contains(id);
    NodeRoster roster = handed ? NodeRoster{target_, 2, target_document()} : NodeRoster{built_[id], 1, Json()};
    if (std::find(voters_.begin(), voters_.end(), id) == voters_.end()) roster = {target_, 2, target_document()};
    store_roster(sim.scope, roster.voters, roster.epoch, roster.document);
    auto made = new_consensus_node(settings, sim.store, roster);
    // A store read that fails leaves the till off until the next try, as the node thread retries.
    if (!made) {
      event(id + " does not open: " + made.error().message);
      return true;
    }
    sim.node = std::make_unique<pos::ConsensusNode>(std::move(made).value());
    // A reopened till resumes at its commit point, which its applied state never passes.
    if (sim.node->commit_seq() < sim.node->state().applied_seq)
      return breaks(id + " reopens at commit " + std::to_string(sim.node->commit_seq()) + " below its applied " +
                    std::to_string(sim.node->state().applied_seq));
    sim.last_commit = sim.node->commit_seq();
    sim.last_applied = sim.node->state().applied_seq;
    sim.checked_through = 0;
    sim.checked_applied = sim.checked_projected = -1;
    sim.adopted_applied = sim.node->state().applied_seq;
    sim.applied_roster = sim.node->state().roster_voters;
    sim.applied_epoch = sim.node->state().roster_epoch;
    event(id + " built, commit " + std::to_string(sim.last_commit) + ", voters of epoch " +
          std::to_string(sim.node->roster_epoch()));
    // Back from its outage, the replaced first voter still holds the first roster and the till it
    // would need beside t2 is out of t2's reach.
    if (two_rosters_ && id == "t1" && now_ > 0 && !t1_returned_) {
      t1_returned_ = true;
      blocked_ = {{"t2", "t3"}, {"t3", "t2"}};
      if (blank_stores_)
        for (const char* a : {"t2", "t4"})
          for (const char* b : {"t1", "t3"}) {
            blocked_.insert({a, b});
            blocked_.insert({b, a});
          }
      split_held_until_ = now_ + uniform(10000, 30000);
      event(blank_stores_ ? "t2 and t4 cannot reach t1 and t3" : "t2 and t3 cannot reach each other");
    }
    return true;
  }

  // Splits the network in two: `side` against the rest, or a side drawn at random.
  void split_network(std::vector<std::string> side = {}) {
    blocked_.clear();
    std::vector<std::string> all = ids();
    if (side.empty())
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
  }

  void inject_faults(Totals& totals) {
    if (now_ < split_held_until_) {
      // A split along a roster step holds for a while: long enough for a side to elect.
    } else if (chance(0.01)) {
      split_network();
    } else if (chance(0.01) && !blocked_.empty()) {
      blocked_.clear();
      event("network healed");
    }
    if (chance(0.004)) {
      std::string id = pick(ids());
      SimNode& sim = nodes_[id];
      if (sim.node) {
        int64_t down_for = uniform(0, 5000);
        // Off long enough, a till falls behind the snapshots of the others and catches up from one,
        // or the branch starts and changes without it.
        if (catch_up_.long_lag) down_for += std::uniform_int_distribution<int64_t>(0, 40000)(catch_up_rng_);
        switch_off(id, std::min(down_for, 125000 - now_));
        ++totals.restarts;
      }
    }
    if (chance(0.03)) {
      static const char* const kCalls[] = {"load_raft_state", "save_raft_state", "append_log_entries",
                                           "truncate_log_from", "log_term_at", "last_log_seq",
                                           "load_log_entry", "load_snapshot", "mark_committed_through",
                                           "save_snapshot", "load_log_entries_from"};
      static const char* const kWrites[] = {"save_raft_state", "append_log_entries", "truncate_log_from",
                                            "mark_committed_through", "save_snapshot"};
      std::string id = pick(ids());
      // A disk that fails one call for a while, or refuses every write.
      std::vector<const char*> calls{kCalls[uniform(0, std::size(kCalls) - 1)]};
      if (chance(0.3)) calls.assign(std::begin(kWrites), std::end(kWrites));
      // The roster history fails with the log's reads: both are how a till reads its roster back.
      if (calls.front() == std::string("load_log_entries_from")) calls.push_back("load_roster");
      int64_t until = now_ + uniform(100, 3000);
      for (const char* call : calls) {
        nodes_[id].store->failing.insert(call);
        failing_until_[{id, call}] = until;
      }
      event(id + " store fails " + (calls.size() > 2 ? std::string("every write") : calls.front()));
    }
  }

  void send(const std::string& from, LanOutbox& outbox) {
    for (OutgoingLanMessage& message : outbox) {
      if (!announced_vote_saved(from, message)) return;
      bool faults = now_ < 120000;
      if (blocked_.contains({from, message.to})) continue;
      if (faults && chance(loss_)) continue;
      int64_t delay = faults && chance(0.05) ? uniform(0, 3000) : uniform(1, 60);
      const std::string to = arrives_at(from, message.to);
      flights_.push_back({now_ + delay, from, to, message.message});
      // A repeated message may come long after the first. An append that carries a snapshot is
      // slow to install, so its sender's wait for the answer often runs out and it goes again.
      const auto* append = std::get_if<AppendRequest>(&message.message);
      if (faults && chance(append && append->snapshot ? 0.5 : 0.05))
        flights_.push_back({now_ + uniform(1, 3000), from, to, message.message});
    }
  }

  // A granted vote is on the voter's disk before the answer leaves: a voter that restarted or
  // failed to save would otherwise vote again in the same term.
  bool announced_vote_saved(const std::string& from, const OutgoingLanMessage& message) {
    const auto* vote = std::get_if<VoteResponse>(&message.message);
    if (!vote || !vote->granted || !failure_.empty()) return failure_.empty();
    auto row = nodes_[from].store->real().load_raft_state();
    if (row && row->current_term == vote->envelope.term && row->voted_for == message.to) return true;
    return breaks(from + " announces its vote for " + message.to + " in term " +
                  std::to_string(vote->envelope.term) + " that its store does not hold");
  }

  // Where a message addressed to `to` lands: t1's address for t2 is t1's own listener, where the
  // certificate that answers, and so the verified sender, is t1's.
  std::string arrives_at(const std::string& from, const std::string& to) const {
    return self_addressed_ && from == "t1" && to == "t2" ? "t1" : to;
  }

  // In the quiet end of a self-addressed run, t1 leads within 10 s and then keeps its role and
  // term: its own appends, coming back to it, must not make it follow itself and campaign again.
  bool calm_leader_steady(bool calm) {
    if (!calm) return true;
    SimNode& sim = nodes_["t1"];
    std::optional<int64_t> term;
    if (sim.node && sim.node->role() == NodeRole::leader)
      if (auto row = sim.store->real().load_raft_state()) term = row->current_term;
    if (!term) {
      if (calm_term_ != 0) return breaks("t1 stopped leading term " + std::to_string(calm_term_) + ":" + standing());
      if (now_ >= 130000) return breaks("t1 does not lead 10 s into the quiet period:" + standing());
      return true;
    }
    if (calm_term_ == 0) calm_term_ = *term;
    if (*term != calm_term_)
      return breaks("t1 moved from term " + std::to_string(calm_term_) + " to " + std::to_string(*term) +
                    " in the quiet period");
    return true;
  }

  Json target_document() const { return Json{{"epoch", 2}, {"voters", target_}}; }

  bool add_node(const std::string& id, const std::vector<std::string>& roster) {
    std::filesystem::path scope = env_.scope_dir("retail", id);
    testing_support::make_schema_store(scope);
    nodes_[id].scope = scope;
    nodes_[id].store = std::make_shared<FlakyStore>(scope);
    built_[id] = roster;
    return rebuild(id);
  }

  bool change_roster() {
    std::vector<std::string> next = voters_;
    std::string leading;
    for (auto& [id, sim] : nodes_)
      if (sim.node && sim.node->role() == NodeRole::leader) leading = id;
    if (change_ == Change::add_voter) {
      next.push_back("t" + std::to_string(voters_.size() + 1));
    } else if (change_ == Change::remove_voter) {
      next.pop_back();
    } else if (change_ == Change::replace_first) {
      next.erase(next.begin());
      next.push_back("t" + std::to_string(voters_.size() + 1));
    } else if (change_ == Change::replace_two) {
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
    if (two_rosters_) {
      // t2 restarts handed the new roster; t3 and the replaced t1 learn it only much later, but
      // beside a till on an empty store, t3 learns it before t1 is back.
      roster_arrives_["t2"] = now_;
      roster_arrives_["t3"] = now_ + (blank_stores_ ? uniform(0, 5000) : uniform(30000, 70000));
      roster_arrives_["t1"] = std::max(now_, nodes_["t1"].up_at) + uniform(10000, 40000);
      restart_t2_at_ = now_ + 200;
    }
    return true;
  }

  // Acts on applied entries as the node thread does: an adopted roster becomes the node's target.
  bool adopt(const std::string& id) {
    SimNode& sim = nodes_[id];
    auto outcomes = sim.node->take_apply_outcomes();
    // An applied state that moved further than its outcomes came from an installed snapshot, which
    // carries the roster the next steps continue from.
    int64_t moved = sim.node->state().applied_seq - sim.adopted_applied;
    sim.adopted_applied = sim.node->state().applied_seq;
    if (moved > static_cast<int64_t>(outcomes.size())) {
      auto snapshot = sim.store->real().load_snapshot();
      if (snapshot && *snapshot) {
        auto installed = pos::read_alloc_state((*snapshot)->document);
        if (installed && !installed->roster_voters.empty()) {
          sim.applied_roster = installed->roster_voters;
          sim.applied_epoch = installed->roster_epoch;
        }
      }
    }
    for (auto& [seq, outcome] : outcomes) {
      const auto* changed = std::get_if<apply_outcome::RosterChanged>(&outcome);
      if (!changed) continue;
      auto entry = sim.store->real().load_log_entry(seq);
      // A step of an older epoch than the applied roster's moves nobody, as the tills apply it.
      if (entry && *entry && (*entry)->payload.contains("voters") && changed->epoch >= sim.applied_epoch) {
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
        sim.applied_epoch = changed->epoch;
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
    std::vector<std::string> voters_before = node->voters();
    LanOutbox outbox;
    auto seq = node->propose("roster_change", *step, now_, outbox);
    if (!seq) return;
    ++totals.roster_steps;
    // A roster step is where a split network hurts most: split it now and then right there, at
    // times between the leader with the tills the step adds and the voters before it. A witness
    // branch is split so at every step that adds a voter, for long enough that its leader loses its
    // quorum and campaigns again, with the witness's vote, while the voters before the step are out
    // of reach.
    std::vector<std::string> added;
    for (const std::string& voter : step->at("voters").get<std::vector<std::string>>())
      if (std::find(voters_before.begin(), voters_before.end(), voter) == voters_before.end())
        added.push_back(voter);
    bool witness_aim = witness_on_ && !added.empty();
    if (now_ < 120000 && (witness_aim || chance(0.3))) {
      std::vector<std::string> side;
      // Drawn apart from the other faults, so a seed that splits at random keeps its whole run.
      if (witness_aim || std::uniform_int_distribution<int>(0, 1)(aim_rng_)) {
        side.push_back(node->settings().own_terminal_id);
        side.insert(side.end(), added.begin(), added.end());
        int64_t hold = witness_aim ? std::uniform_int_distribution<int64_t>(15000, 35000)(aim_rng_)
                                   : std::uniform_int_distribution<int64_t>(5000, 20000)(aim_rng_);
        split_held_until_ = now_ + hold;
      }
      split_network(side);
    }
    event(node->settings().own_terminal_id + " proposes roster step " + step->at("voters").dump() + " at " +
          std::to_string(*seq));
    send(node->settings().own_terminal_id, outbox);
  }

  bool deliver_due() {
    if (!deliver_witness_answers()) return false;
    std::stable_sort(flights_.begin(), flights_.end(), [](const Flight& a, const Flight& b) { return a.at < b.at; });
    std::vector<Flight> due;
    while (!flights_.empty() && flights_.front().at <= now_) {
      due.push_back(std::move(flights_.front()));
      flights_.pop_front();
    }
    for (Flight& flight : due) {
      SimNode& sim = nodes_[flight.to];
      if (!sim.node) continue;
      const auto* append = std::get_if<AppendRequest>(&flight.message);
      bool faults = now_ < 120000;
      bool wipe_fails = catch_up_.install_faults && faults && append && append->snapshot && catch_up_chance(0.3) &&
                        sim.store->failing.insert("truncate_log_from").second;
      if (wipe_fails) event(flight.to + " store fails truncate_log_from under a snapshot");
      LanOutbox outbox;
      sim.node->handle_consensus_message(flight.from, flight.message, now_, outbox);
      if (wipe_fails && !failing_until_.contains({flight.to, "truncate_log_from"}))
        sim.store->failing.erase("truncate_log_from");
      send(flight.to, outbox);
      if (!adopt(flight.to)) return false;
      if (catch_up_.restarts && faults && append && catching_up(flight.to, *append) && catch_up_chance(0.1)) {
        switch_off(flight.to, static_cast<int64_t>(catch_up_rng_() % 2000));
        ++catch_up_restarts_;
      }
    }
    return true;
  }

  bool catch_up_chance(double p) { return std::uniform_real_distribution<double>(0, 1)(catch_up_rng_) < p; }

  // The append brought a snapshot, or the till's log still ends more than one append behind.
  bool catching_up(const std::string& id, const AppendRequest& append) {
    if (append.snapshot) return true;
    auto last = nodes_[id].store->real().last_log_seq();
    pos::ConsensusNode* leading = leader();
    return last && leading && leading->commit_seq() - *last > 64;
  }

  void switch_off(const std::string& id, int64_t down_for) {
    SimNode& sim = nodes_[id];
    sim.node.reset();
    sim.up_at = now_ + down_for;
    std::erase_if(flights_, [&](const Flight& f) { return f.to == id || f.from == id; });
    std::erase_if(witness_answers_, [&](const WitnessAnswer& a) { return a.to == id; });
    event(id + " switched off");
  }

  pos::ConsensusNode* leader() {
    for (auto& [id, sim] : nodes_)
      if (sim.node && sim.node->role() == NodeRole::leader) return sim.node.get();
    return nullptr;
  }

  // A sale's decrement goes through the leader's own check, as a till's request does; a line the
  // state recorded before proposes nothing.
  pos::Result<int64_t> decrement(pos::ConsensusNode& node, const Json& payload, LanOutbox& outbox) {
    DecrementLine line{payload.value("productId", ""), payload.value("locationId", ""), payload.value("qty", 0.0),
                       payload.value("changeId", ""), payload.value("available", 0.0)};
    DecrementResult result = decrement_stock_as_leader(node, {line}, now_, outbox);
    if (const auto* refused = std::get_if<DecrementError>(&result)) return pos::fail(refused->code);
    const auto& outcomes = std::get<std::vector<DecrementOutcome>>(result);
    if (outcomes.empty() || !outcomes[0].seq) return pos::fail("duplicate");
    return *outcomes[0].seq;
  }

  void propose() {
    pos::ConsensusNode* node = leader();
    if (!node) return;
    auto projected = node->projected_state();
    auto term = node->stored_current_term();
    if (!projected || !term) return;
    auto proposal = client_.next(node->state(), *projected, voters_);
    if (!proposal) return;
    LanOutbox outbox;
    auto seq = proposal->kind == "stock_decrement" ? decrement(*node, proposal->payload, outbox)
                                                   : node->propose(proposal->kind, proposal->payload, now_, outbox);
    if (!seq) return;
    event(node->settings().own_terminal_id + " proposes " + proposal->kind + " at " + std::to_string(*seq));
    if (proposal->kind == "lease_grant") rules_.add_grant({*seq, *term, proposal->payload.at("leaseId"), false});
    send(node->settings().own_terminal_id, outbox);
  }

  // The node thread's witness pass: the vote a campaign asks for and the attestation the leader
  // asks for go to the cloud, whose answers come back later (or are lost) like any message.
  void ask_witness(const std::string& id, bool faults) {
    pos::ConsensusNode& node = *nodes_[id].node;
    auto answer = [&](WitnessAnswer reply) {
      if (faults && chance(loss_)) return;
      reply.at = now_ + (faults && chance(0.05) ? uniform(0, 3000) : uniform(1, 60));
      reply.to = id;
      witness_answers_.push_back(reply);
    };
    if (auto ask = node.take_pending_witness_vote(); ask && !(faults && chance(loss_))) {
      bool granted = witness_.vote(id, *ask);
      event(id + " asks the witness's vote in term " + std::to_string(ask->term) + (granted ? ": granted" : ": refused"));
      answer({0, "", true, ask->term, granted, 0});
    }
    if (auto ask = node.witness_attest_request(now_); ask && !(faults && chance(loss_))) {
      if (auto seq = witness_.attest(id, *ask)) answer({0, "", false, ask->term, true, *seq});
    }
  }

  bool deliver_witness_answers() {
    std::vector<WitnessAnswer> due;
    std::erase_if(witness_answers_, [&](const WitnessAnswer& a) {
      if (a.at > now_) return false;
      due.push_back(a);
      return true;
    });
    for (const WitnessAnswer& answer : due) {
      SimNode& sim = nodes_[answer.to];
      if (!sim.node) continue;
      LanOutbox outbox;
      if (answer.vote)
        sim.node->on_witness_vote(answer.term, answer.granted, now_, outbox);
      else
        sim.node->on_witness_attest(answer.term, answer.seq, now_);
      send(answer.to, outbox);
      if (!adopt(answer.to)) return false;
    }
    return true;
  }

  // Switches the leader off for good while its newest roster step is uncommitted and a voter
  // still lacks it; the others must elect a leader and finish the change without it.
  void stop_leader_lacking_step(Totals& totals) {
    std::string id;
    for (auto& [candidate, sim] : nodes_)
      if (sim.node && sim.node->role() == NodeRole::leader) id = candidate;
    // Until the branch commits its first roster step only its first voter may start it (a till
    // with nothing in its log waits for that voter's log), so that voter is not lost before.
    if (id.empty() || target_ == voters_ || !rules_.formed()) return;
    // The branch it moves to must keep a majority without it.
    if (std::find(target_.begin(), target_.end(), id) != target_.end() && target_.size() < 3) return;
    SimNode& sim = nodes_[id];
    auto last = sim.store->real().last_log_seq();
    if (!last) return;
    int64_t step = 0;
    for (int64_t seq = *last; seq > sim.node->commit_seq() && !step; --seq) {
      auto entry = sim.store->real().load_log_entry(seq);
      if (entry && *entry && (*entry)->kind == "roster_change") step = seq;
    }
    if (!step) return;
    auto term = sim.store->real().log_term_at(step);
    std::string lacking;
    for (const std::string& voter : sim.node->voters()) {
      if (voter == id || !nodes_.contains(voter) || !nodes_[voter].node) continue;
      auto there = nodes_[voter].store->real().log_term_at(step);
      if (there && term && *there != *term) lacking = voter;
    }
    if (lacking.empty()) return;
    sim.node.reset();
    sim.up_at = std::numeric_limits<int64_t>::max();
    std::erase_if(flights_, [&](const Flight& f) { return f.to == id || f.from == id; });
    std::erase_if(witness_answers_, [&](const WitnessAnswer& a) { return a.to == id; });
    stop_leader_ = false;
    ++totals.restarts;
    event(id + " switched off for good; " + lacking + " lacks its roster step at " + std::to_string(step));
  }

  void compact() {
    for (auto& [id, sim] : nodes_) {
      if (!sim.node || !chance(0.5)) continue;
      int64_t lag = uniform(0, 40);
      // A real till keeps 500 entries; more than one append's worth makes a catch-up take several.
      if (catch_up_.long_lag) lag += std::uniform_int_distribution<int64_t>(65, 120)(catch_up_rng_);
      CompactResult result = sim.node->compact_log(sim.node->commit_seq() - lag);
      if (result.compacted) event(id + " compacts through " + std::to_string(result.seq));
    }
  }

  bool check(Totals& totals) {
    if (!failure_.empty()) return false;
    for (auto& [id, sim] : nodes_) {
      if (!sim.node) continue;
      std::vector<std::string> events;
      std::string broken = rules_.check_till(id, sim, totals, events);
      for (const std::string& text : events) event(text);
      if (!broken.empty()) return breaks(broken);
    }
    return true;
  }

  // Where each till stands, for a run that ends without its branch settled.
  std::string standing() {
    std::string text;
    for (auto& [id, sim] : nodes_) {
      text += "\n  " + id + ": ";
      if (!sim.node) {
        text += "off";
        continue;
      }
      auto row = sim.store->real().load_raft_state();
      auto last = sim.store->real().last_log_seq();
      std::string voters;
      for (const std::string& voter : sim.node->voters()) voters += " " + voter;
      text += std::string(node_role_name(sim.node->role())) + ", term " +
              (row ? std::to_string(row->current_term) + " voted " + row->voted_for.value_or("-") : "?") +
              ", commit " + std::to_string(sim.node->commit_seq()) + ", log to " +
              (last ? std::to_string(*last) : "?") + ", voters" + voters;
    }
    return text;
  }

  // The first roster lost a majority for good (t1 never returned and a leader was switched off for
  // good), while no live till has applied a roster step and one still knows the first roster. That
  // till cannot tell whether the first step on its log committed: the entry may have replaced one
  // that a leader of the first roster committed, so only a majority of the first roster may commit
  // it, and the branch must stay without a leader rather than form from the newer roster alone.
  bool first_roster_lost() {
    size_t lost = 0;
    for (const std::string& id : voters_)
      if (!nodes_[id].node && nodes_[id].up_at == std::numeric_limits<int64_t>::max()) ++lost;
    if (lost <= voters_.size() / 2) return false;
    bool knows_first = false;
    for (auto& [id, sim] : nodes_) {
      if (!sim.node) continue;
      if (!sim.node->state().roster_voters.empty()) return false;
      knows_first = knows_first || sim.node->known_rosters().contains(1);
    }
    return knows_first;
  }

  bool check_liveness(Totals& totals) {
    if (first_roster_lost()) {
      ++totals.stalled;
      for (auto& [id, sim] : nodes_)
        if (sim.node && sim.node->role() == NodeRole::leader)
          return breaks(id + " leads although the first roster lost a majority for good:" + standing());
      return true;
    }
    std::vector<std::string> leading;
    std::set<int64_t> commits;
    for (auto& [id, sim] : nodes_) {
      if (!sim.node && sim.up_at == std::numeric_limits<int64_t>::max()) continue;  // off for good
      if (!sim.node) return breaks(id + " is still off at the end");
      if (sim.node->role() == NodeRole::leader) leading.push_back(id);
      // A till the branch removed keeps the log only until its leader restarts.
      if (std::find(target_.begin(), target_.end(), id) != target_.end()) commits.insert(sim.node->commit_seq());
    }
    if (leading.size() != 1) return breaks(std::to_string(leading.size()) + " leaders at the end:" + standing());
    // After the quiet period every till has applied all it committed: a till whose log lacks a
    // committed entry can never apply past it.
    for (auto& [id, sim] : nodes_)
      if (sim.node && sim.node->state().applied_seq != sim.node->commit_seq())
        return breaks(id + " ends applied through " + std::to_string(sim.node->state().applied_seq) +
                      " below its commit " + std::to_string(sim.node->commit_seq()) + ":" + standing());
    if (commits.size() != 1) return breaks("the tills end at different commit points:" + standing());
    // A till the branch removed knows it left from the roster it was handed; its log stops where
    // the leader that saw it leave stopped sending, and a later leader never knew it.
    for (auto& [id, sim] : nodes_) {
      if (!sim.node) continue;
      bool kept = std::find(target_.begin(), target_.end(), id) != target_.end();
      const std::vector<std::string>& handed = sim.node->target_roster().voters;
      if (kept ? sim.node->voters() != target_ : std::find(handed.begin(), handed.end(), id) != handed.end())
        return breaks(id + " ends with other voters than the branch's:" + standing());
    }
    return true;
  }

  uint64_t seed_;
  std::mt19937_64 rng_;
  std::mt19937_64 aim_rng_;  // where a split at a roster step falls
  CatchUpFaults catch_up_;
  std::mt19937_64 catch_up_rng_;  // the catch-up faults, apart from the others
  int64_t catch_up_restarts_ = 0;
  testing_support::TempStoreEnv env_;
  bool trail_all_;
  double loss_ = 0;
  std::vector<std::string> voters_;  // the branch at the start
  std::vector<std::string> target_;  // the branch it moves to
  Change change_ = Change::none;
  bool witness_on_ = false, stop_leader_ = false;
  bool two_rosters_ = false, t1_returned_ = false, blank_stores_ = false;
  int64_t restart_t2_at_ = 0;
  bool self_addressed_ = false;
  int64_t calm_term_ = 0;  // t1's term when a self-addressed run turned quiet
  SimulatedWitness witness_;
  std::vector<WitnessAnswer> witness_answers_;
  SimulationClient client_;
  std::map<std::string, std::vector<std::string>> built_;
  std::map<std::string, int64_t> roster_arrives_;
  std::map<std::string, SimNode> nodes_;
  std::deque<Flight> flights_;
  std::set<std::pair<std::string, std::string>> blocked_;
  int64_t split_held_until_ = 0;
  std::map<std::pair<std::string, std::string>, int64_t> failing_until_;
  int64_t now_ = 0;
  BranchRuleBook rules_;
  std::deque<std::string> trail_;
  std::string failure_;
};

}  // namespace

std::string simulate_branch(uint64_t seed, Family family, const std::filesystem::path& folder, bool trail,
                            CatchUpFaults catch_up, Totals& totals) {
  Simulation simulation(seed, family, folder, trail, catch_up);
  return simulation.run(totals);
}

}  // namespace consensus_test
