#pragma once
// The branch node's durable record: its term and vote, its log and its one snapshot, in the
// till's store, so a restarted till never forgets what it voted or promised. Every write is one
// durable transaction. Reads answer a Result: a read that failed is never an empty table, so the
// node cannot vote twice in a term or judge a log it could not read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/lan/transport/lan_messages.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

struct RaftStateRow {
  int64_t current_term = 0;
  std::optional<std::string> voted_for;
  int64_t roster_epoch = 0;
  int64_t last_applied_seq = 0;
  bool operator==(const RaftStateRow&) const = default;
};

// A roster the till adopted, as the consensus node needs it: its voters in roster order.
struct StoredRoster {
  std::vector<std::string> voters;
  int64_t epoch = 0;
  Json document;
  bool operator==(const StoredRoster&) const = default;
};

struct StoredSnapshot {
  int64_t last_included_seq = 0;
  int64_t last_included_term = 0;
  Json document;  // null when the stored text is no JSON
  bool operator==(const StoredSnapshot&) const = default;
};

class ConsensusStore {
 public:
  virtual ~ConsensusStore() = default;

  virtual Result<RaftStateRow> load_raft_state() = 0;
  virtual Result<std::vector<LogEntry>> load_log_entries_from(int64_t from_seq, int64_t limit) = 0;
  virtual Result<std::optional<LogEntry>> load_log_entry(int64_t seq) = 0;
  virtual Result<int64_t> load_committed_seq() = 0;
  virtual Result<std::optional<int64_t>> log_term_at(int64_t seq) = 0;
  virtual Result<int64_t> last_log_seq() = 0;
  virtual Result<int64_t> last_log_term() = 0;
  virtual Result<std::optional<StoredSnapshot>> load_snapshot() = 0;
  // The adopted roster of one epoch, or none when the till never adopted it or its document does
  // not read.
  virtual Result<std::optional<StoredRoster>> load_roster(int64_t epoch) = 0;
  // Every adopted roster whose document reads, oldest first.
  virtual Result<std::vector<StoredRoster>> load_roster_history() = 0;

  virtual Status save_raft_state(const RaftStateRow& row) = 0;
  virtual Status append_log_entries(const std::vector<LogEntry>& entries, int64_t created_at) = 0;
  virtual Status truncate_log_from(int64_t seq) = 0;
  virtual Status mark_committed_through(int64_t seq) = 0;
  virtual Status compact_log_through(int64_t seq) = 0;
  virtual Status save_snapshot(const OrderedJson& state, int64_t last_included_seq,
                               int64_t last_included_term, int64_t created_at) = 0;
  // The snapshot saved and the whole log deleted in one durable transaction: a till never holds a
  // received snapshot beside the log it was sent to replace.
  virtual Status replace_log_with_snapshot(const OrderedJson& state, int64_t last_included_seq,
                                           int64_t last_included_term, int64_t created_at) = 0;
};

// The store-backed record of one store scope.
class StoreConsensusStore final : public ConsensusStore {
 public:
  explicit StoreConsensusStore(std::filesystem::path scope_dir) : scope_dir_(std::move(scope_dir)) {}

  Result<RaftStateRow> load_raft_state() override;
  Result<std::vector<LogEntry>> load_log_entries_from(int64_t from_seq, int64_t limit) override;
  Result<std::optional<LogEntry>> load_log_entry(int64_t seq) override;
  Result<int64_t> load_committed_seq() override;
  Result<std::optional<int64_t>> log_term_at(int64_t seq) override;
  Result<int64_t> last_log_seq() override;
  Result<int64_t> last_log_term() override;
  Result<std::optional<StoredSnapshot>> load_snapshot() override;
  Result<std::optional<StoredRoster>> load_roster(int64_t epoch) override;
  Result<std::vector<StoredRoster>> load_roster_history() override;

  Status save_raft_state(const RaftStateRow& row) override;
  Status append_log_entries(const std::vector<LogEntry>& entries, int64_t created_at) override;
  Status truncate_log_from(int64_t seq) override;
  Status mark_committed_through(int64_t seq) override;
  Status compact_log_through(int64_t seq) override;
  Status save_snapshot(const OrderedJson& state, int64_t last_included_seq, int64_t last_included_term,
                       int64_t created_at) override;
  Status replace_log_with_snapshot(const OrderedJson& state, int64_t last_included_seq,
                                   int64_t last_included_term, int64_t created_at) override;

 private:
  std::filesystem::path scope_dir_;
};

// For callers that only display (the cluster status): a failed read shows as the empty value.
RaftStateRow raft_state_or_zero(ConsensusStore& store);
int64_t committed_seq_or_zero(ConsensusStore& store);

// One log-row upsert per entry, in order; keeps a row's `committed` and `created_at`.
std::vector<StatementEntry> build_log_append_statements(const std::vector<LogEntry>& entries,
                                                        int64_t created_at);

// A stored log row, or none when its `seq` is no signed 64-bit integer.
std::optional<LogEntry> log_entry_from_row(const Json& row);

}  // namespace pos
