#pragma once
// Nodes on the hand-carried set-up, run in steps of 100 ms with the branch's rules checked after
// every step: one leader per term and one committed entry per sequence. Every leader grants
// receipt numbers 1..50 to itself once in each of its terms, as two branches would.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/lan/consensus/node_fixture.h"

namespace consensus_test {

class BranchRules : public ConsensusNode {
 protected:
  static std::string text_of(const pos::LogEntry& entry) {
    return std::to_string(entry.term) + "|" + entry.kind + "|" + entry.payload.dump();
  }

  // Records the leader of every term and every committed entry, and fails on a second of either.
  void check_rules() {
    for (auto& [id, made] : nodes_) {
      if (down_.contains(id)) continue;
      if (made->role() == pos::NodeRole::leader) {
        auto [it, fresh] = leaders_.emplace(row(id).current_term, id);
        ASSERT_EQ(it->second, id) << "two leaders in term " << it->first;
      }
      for (int64_t seq = 1; seq <= made->commit_seq(); ++seq) {
        auto entry = store(id).real().load_log_entry(seq);
        ASSERT_TRUE(entry.ok());
        if (!*entry) continue;
        auto [it, fresh] = committed_.emplace(seq, text_of(**entry));
        ASSERT_EQ(it->second, text_of(**entry)) << "two entries committed at " << seq << " (" << id << ")";
      }
      ASSERT_FALSE(made->branch_conflict()) << id << ": " << *made->branch_conflict();
    }
  }

  // While `granting_`, every leader grants receipt numbers 1..50 to itself once in its term.
  void grant_as_leaders() {
    if (!granting_) return;
    for (auto& [id, made] : nodes_) {
      if (down_.contains(id) || made->role() != pos::NodeRole::leader) continue;
      int64_t term = row(id).current_term;
      if (!granted_.insert({id, term}).second) continue;
      pos::Json lease{{"kind", "receipt_number"}, {"leaseId", "L-" + id + "-" + std::to_string(term)},
                      {"rangeEnd", 50}, {"rangeStart", 1}, {"scope", "receipts"}, {"terminalId", id}, {"ttlMs", 0}};
      pos::LanOutbox outbox;
      (void)made->propose("lease_grant", lease, now_, outbox);
      deliver(std::move(outbox), now_);
    }
  }

  void run_until(int64_t end) {
    for (; now_ < end; now_ += 100) {
      tick_all(now_);
      grant_as_leaders();
      check_rules();
      if (HasFatalFailure()) return;
    }
  }

  // Runs with the leader publishing the roster it was handed, one step at a time, as the node
  // thread's duty does.
  void publish_until(int64_t end) {
    for (; now_ < end; now_ += 100) {
      tick_all(now_);
      check_rules();
      if (HasFatalFailure()) return;
      if (auto leader = leaders(); leader.size() == 1) {
        pos::ConsensusNode& leading = node(leader[0]);
        pos::LanOutbox outbox;
        if (auto step = leading.next_roster_step()) (void)leading.propose("roster_change", *step, now_, outbox);
        deliver(std::move(outbox), now_);
      }
    }
  }

  std::vector<std::string> leaders() {
    std::vector<std::string> leading;
    for (auto& [id, made] : nodes_)
      if (!down_.contains(id) && made->role() == pos::NodeRole::leader) leading.push_back(id);
    return leading;
  }

  // Every till that is up follows one leader (or, outside the roster, keeps its log) at one commit
  // point, with its state applied through it.
  void expect_one_branch(const Voters& voters) {
    ASSERT_EQ(leaders().size(), 1u);
    std::set<int64_t> commits;
    for (const std::string& id : voters) {
      EXPECT_EQ(node(id).voters(), voters) << id;
      commits.insert(node(id).commit_seq());
      EXPECT_EQ(node(id).state().applied_seq, node(id).commit_seq()) << id;
      if (node(id).role() != pos::NodeRole::leader) {
        EXPECT_EQ(node(id).leader_id(), leaders()[0]) << id;
      }
    }
    EXPECT_EQ(commits.size(), 1u);
  }

  std::map<int64_t, std::string> leaders_;
  std::map<int64_t, std::string> committed_;
  std::set<std::pair<std::string, int64_t>> granted_;
  bool granting_ = true;
};

}  // namespace consensus_test
