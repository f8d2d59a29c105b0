#pragma once
// This till's consensus node as the rest of the till reaches it: the node behind its lock, the
// outbox of messages waiting for the node thread, and the thread's started flag and timers. One
// per LAN runtime (the executable's, or one per till in a test), made on first use.
//
// Lock order: the node lock, then the outbox's own lock; neither is held across a network call,
// a cloud call or a sleep. A lock whose holder failed inside stays poisoned: the node behind it
// is never touched again.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/lan_event_list.h"
#include "core/base/poison_mutex.h"
#include "core/lan/consensus/consensus_node.h"
#include "core/lan/transport/lan_runtime.h"

namespace pos {

struct ConsensusRuntime {
  PoisonMutex node_lock;
  // Both under node_lock: the node (absent until the thread makes it and after it ends) and the
  // store it persists through.
  std::optional<ConsensusNode> node;
  std::shared_ptr<ConsensusStore> store;

  // Messages for the other tills, sent by the node thread's next pass; the 513th waiting is lost.
  LanEventList<LanMessage> outbox;

  // One node thread at a time: set by its starter, cleared by the thread as its last act.
  std::atomic<bool> started{false};
  // Asks a running thread to end after its current pass (stop_consensus_thread).
  std::atomic<bool> stop_requested{false};
  std::mutex thread_mutex;
  std::condition_variable thread_ended;

  // No cloud witness call before this node time.
  std::atomic<int64_t> witness_retry_at_ms{0};
  // The periodic duties' timers: the last cluster summary (node time) and the last reconcile
  // submission and compaction check (wall-clock Unix ms), the two wall-clock ones claimed by
  // compare-and-swap.
  std::atomic<int64_t> last_summary_at_ms{0};
  std::atomic<int64_t> last_reconcile_at_ms{0};
  std::atomic<int64_t> last_compaction_check_at_ms{0};
  // An unreadable stored snapshot is reported once.
  std::atomic<bool> snapshot_failure_logged{false};
  // A conflict of the branch log is reported once per process.
  std::atomic<bool> conflict_logged{false};

  // The thread's timing; tests shorten them before the thread starts.
  std::chrono::milliseconds pass_interval{100};
  std::chrono::milliseconds peer_limit{2000};
  // How long a leader's action waits for its entry to commit before it answers "not committed".
  std::chrono::milliseconds commit_window{3000};
};

ConsensusRuntime& consensus_runtime(const LanRuntime& lan);
ConsensusRuntime& consensus_runtime(const ApiState& state);

// The node's clock: monotonic milliseconds of the process.
int64_t node_now_ms();

// Queues for the node thread's next pass; dropped when 512 wait or the outbox's lock is poisoned.
void queue_lan_message(ConsensusRuntime& runtime, std::string to, LanMessage message);
void queue_lan_messages(ConsensusRuntime& runtime, LanOutbox messages);

// True only with `lan.enabled` exactly "true", a node behind a sound lock, the role follower or
// leader, a known leader and a live quorum now.
bool lan_has_live_quorum(const ApiState& state);

// Waits until the entry the caller proposed at `seq` in `term` has committed: true once the
// commit seq reaches `seq` and the stored entry there still carries `term`; false at once when
// another entry has replaced it, and false when `window` passes first.
bool wait_for_commit(const ApiState& state, int64_t seq, int64_t term,
                     std::chrono::milliseconds window = std::chrono::seconds(3),
                     std::chrono::milliseconds poll = std::chrono::milliseconds(20));

// The branch sequence the committed allocation state gave `change_id`; none without a node or
// with a poisoned lock.
std::optional<int64_t> assigned_branch_sequence(const LanRuntime& lan, std::string_view change_id);

}  // namespace pos
