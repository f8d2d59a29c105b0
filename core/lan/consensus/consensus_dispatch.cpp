/*
 * Hands a peer's message to the consensus node under the node lock and sorts what it produces: one
 * message goes back as the reply, the rest to the outbox.
 */
#include "core/lan/consensus/consensus_dispatch.h"

#include "core/lan/consensus/consensus_runtime.h"

namespace pos {

std::optional<LanMessage> dispatch_consensus_message(const ApiState& state, const PeerIdentity& caller,
                                                     const LanMessage& message) {
  ConsensusRuntime& runtime = consensus_runtime(state);
  auto guard = runtime.node_lock.lock();
  if (guard.poisoned() || !runtime.node) return std::nullopt;
  LanOutbox produced;
  runtime.node->handle_consensus_message(caller.terminal_id(), message, node_now_ms(), produced);
  std::optional<LanMessage> answer;
  for (OutgoingLanMessage& outgoing : produced) {
    // Only the first message for the caller is the answer. With two for the caller and one for
    // another till, the second and the third are queued.
    if (!answer && outgoing.to == caller.terminal_id()) {
      answer = std::move(outgoing.message);
    } else {
      // Under the node lock: the outbox's lock comes after it.
      queue_lan_message(runtime, std::move(outgoing.to), std::move(outgoing.message));
    }
  }
  return answer;
}

}  // namespace pos
