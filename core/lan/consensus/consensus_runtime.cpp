/*
 * Gives other code its access to the branch's consensus node, which is shared between threads. One
 * runtime per LanRuntime is made on first use, and the functions here look at its node under
 * `node_lock`. Messages queued here wait in the runtime's outbox until the consensus pass takes
 * them and hands them to the courier. A poisoned lock or an absent node reads as no quorum, a
 * pending commit or no assigned sequence.
 */
#include "core/lan/consensus/consensus_runtime.h"

#include <thread>

#include "core/base/time_ids.h"
#include "core/lan/consensus/consensus_config.h"

namespace pos {

ConsensusRuntime& consensus_runtime(const LanRuntime& lan) {
  std::call_once(lan.consensus_once, [&lan] { lan.consensus = std::make_shared<ConsensusRuntime>(); });
  return *lan.consensus;
}

ConsensusRuntime& consensus_runtime(const ApiState& state) { return consensus_runtime(lan_runtime(state)); }

int64_t node_now_ms() { return static_cast<int64_t>(monotonic_now_ms()); }

void queue_lan_message(ConsensusRuntime& runtime, std::string to, LanMessage message) {
  runtime.outbox.record(std::move(to), std::move(message));
}

void queue_lan_messages(ConsensusRuntime& runtime, LanOutbox messages) {
  for (OutgoingLanMessage& message : messages) queue_lan_message(runtime, std::move(message.to), std::move(message.message));
}

bool lan_has_live_quorum(const ApiState& state) {
  if (!lan_flag_on(state, "lan.enabled")) return false;
  ConsensusRuntime& runtime = consensus_runtime(state);
  auto guard = runtime.node_lock.lock();
  if (guard.poisoned() || !runtime.node) return false;
  ConsensusNode& node = *runtime.node;
  // Hearing enough tills is not sufficient: a discovering, candidate or solo_leased till answers
  // false before its contacts are counted, as does a follower that knows no leader.
  if (node.role() != NodeRole::follower && node.role() != NodeRole::leader) return false;
  if (!node.leader_id()) return false;
  return node.has_live_quorum(node_now_ms());
}

namespace {

enum class CommitWait { committed, replaced, pending };

// Reads the stored term and the commit point under one lock, so that no tick can replace the entry
// between the two reads.
CommitWait look_at_commit(ConsensusRuntime& runtime, int64_t seq, int64_t term) {
  auto guard = runtime.node_lock.lock();
  if (guard.poisoned() || !runtime.node || !runtime.store) return CommitWait::pending;
  Result<std::optional<int64_t>> stored = runtime.store->log_term_at(seq);
  if (!stored.ok()) return CommitWait::pending;
  // A shorter log or another term at `seq`: a later leader's entry took the place, and ours can
  // never commit there. (An entry already folded into the snapshot cannot be told apart: it
  // answers "not committed", which the caller reports as possibly committing later.)
  if (!*stored || **stored != term) return CommitWait::replaced;
  return runtime.node->commit_seq() >= seq ? CommitWait::committed : CommitWait::pending;
}

}  // namespace

// Looks before it checks the deadline, so a zero window still gets one look. For seq 12 of term 3,
// a stored term 3 with commit point 11 keeps waiting, commit point 12 returns true, and a stored
// term 4 returns false at once.
bool wait_for_commit(const ApiState& state, int64_t seq, int64_t term, std::chrono::milliseconds window,
                     std::chrono::milliseconds poll) {
  ConsensusRuntime& runtime = consensus_runtime(state);
  const int64_t deadline = node_now_ms() + window.count();
  for (;;) {
    switch (look_at_commit(runtime, seq, term)) {
      case CommitWait::committed: return true;
      case CommitWait::replaced: return false;
      case CommitWait::pending: break;
    }
    if (node_now_ms() >= deadline) return false;
    // The node lock is free during the sleep, which lets the node thread tick and move the commit
    // point.
    std::this_thread::sleep_for(poll);
  }
}

std::optional<int64_t> assigned_branch_sequence(const LanRuntime& lan, std::string_view change_id) {
  ConsensusRuntime& runtime = consensus_runtime(lan);
  auto guard = runtime.node_lock.lock();
  if (guard.poisoned() || !runtime.node) return std::nullopt;
  const auto& assigned = runtime.node->state().sequence_assignments;
  auto found = assigned.find(std::string(change_id));
  if (found == assigned.end()) return std::nullopt;
  return found->second;
}

}  // namespace pos
