#pragma once
// Consensus nodes on real stores in temporary folders, with the time passed in by the test and
// the messages carried by hand, so every interleaving a test needs is written out.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/lan/consensus/consensus_node.h"
#include "tests/support/temp_store_env.h"

namespace consensus_test {

// The store of one till, failing the calls named in `failing`.
class FlakyStore final : public pos::ConsensusStore {
 public:
  explicit FlakyStore(std::filesystem::path scope) : real_(std::move(scope)) {}

  std::set<std::string> failing;
  pos::StoreConsensusStore& real() { return real_; }

  pos::Result<pos::RaftStateRow> load_raft_state() override;
  pos::Result<std::vector<pos::LogEntry>> load_log_entries_from(int64_t from_seq, int64_t limit) override;
  pos::Result<std::optional<pos::LogEntry>> load_log_entry(int64_t seq) override;
  pos::Result<int64_t> load_committed_seq() override;
  pos::Result<std::optional<int64_t>> log_term_at(int64_t seq) override;
  pos::Result<int64_t> last_log_seq() override;
  pos::Result<int64_t> last_log_term() override;
  pos::Result<std::optional<pos::StoredSnapshot>> load_snapshot() override;
  pos::Result<std::optional<pos::StoredRoster>> load_roster(int64_t epoch) override;
  pos::Result<std::vector<pos::StoredRoster>> load_roster_history() override;
  pos::Status save_raft_state(const pos::RaftStateRow& row) override;
  pos::Status append_log_entries(const std::vector<pos::LogEntry>& entries, int64_t created_at) override;
  pos::Status truncate_log_from(int64_t seq) override;
  pos::Status mark_committed_through(int64_t seq) override;
  pos::Status compact_log_through(int64_t seq) override;
  pos::Status save_snapshot(const pos::OrderedJson& state, int64_t last_included_seq,
                            int64_t last_included_term, int64_t created_at) override;
  // Refused also where the snapshot's save or the log's deletion is: both run in its one transaction.
  pos::Status replace_log_with_snapshot(const pos::OrderedJson& state, int64_t last_included_seq,
                                        int64_t last_included_term, int64_t created_at) override;

 private:
  pos::StoreConsensusStore real_;
};

using Voters = std::vector<std::string>;

// "shared_config" entries seq from..to of one term.
std::vector<pos::LogEntry> entries(int64_t from, int64_t to, int64_t term);
// Stores the roster of `epoch` in the till's roster history, as its adoption does; the document
// is `document` with the voters as its terminals.
void store_roster(const std::filesystem::path& scope, const Voters& voters, int64_t epoch, pos::Json document);
pos::LogEntry roster_step(int64_t seq, int64_t term, const Voters& voters, int64_t epoch);
pos::AppendRequest append(const std::string& from, int64_t term, int64_t prev_seq, int64_t prev_term,
                          std::vector<pos::LogEntry> list, int64_t commit_seq);
pos::VoteRequest vote_request(const std::string& from, int64_t term, int64_t last_seq, int64_t last_term);

// The messages of type T in `outbox` addressed to `to`.
template <typename T>
std::vector<T> sent(const pos::LanOutbox& outbox, const std::string& to) {
  std::vector<T> found;
  for (const pos::OutgoingLanMessage& message : outbox)
    if (message.to == to)
      if (const T* typed = std::get_if<T>(&message.message)) found.push_back(*typed);
  return found;
}

class ConsensusNode : public ::testing::Test {
 protected:
  // The store of a till, made on first use.
  FlakyStore& store(const std::string& id);
  pos::NodeSettings settings(const std::string& id) const;
  // Builds (or rebuilds, as after a restart) the node of `id`, handed the given roster as the
  // newest it holds.
  pos::ConsensusNode& open(const std::string& id, const Voters& voters, int64_t epoch = 1,
                           bool witness = false);
  pos::ConsensusNode& node(const std::string& id) { return *nodes_.at(id); }
  // Replaces the till's store by an empty one, as after a new machine; its node is gone until
  // it is opened again.
  void wipe(const std::string& id);
  // The till's store folder (a wiped till gets a new one).
  std::filesystem::path scope_of(const std::string& id);

  // Carries messages between the nodes that are up until none is left.
  void deliver(pos::LanOutbox outbox, int64_t now);
  // Ticks every node that is up at `now` and carries what they send.
  void tick_all(int64_t now);
  // Ticks `id` at its election deadline and carries the campaign; now moves to that deadline.
  void campaign(const std::string& id);
  pos::RaftStateRow row(const std::string& id) { return *store(id).real().load_raft_state(); }

  pos::testing_support::TempStoreEnv env_;
  std::map<std::string, std::shared_ptr<FlakyStore>> stores_;
  std::map<std::string, std::unique_ptr<pos::ConsensusNode>> nodes_;
  std::map<std::string, int> generation_;
  std::set<std::string> down_;
  std::set<std::pair<std::string, std::string>> blocked_;  // (from, to) pairs the network drops
  int64_t now_ = 0;
};

}  // namespace consensus_test
