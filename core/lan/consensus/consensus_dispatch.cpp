#include "core/lan/consensus/consensus_dispatch.h"

namespace pos {

std::optional<LanMessage> dispatch_consensus_message(const ApiState&, const PeerIdentity&, const LanMessage&) {
  // placeholder: the consensus node thread (the process-wide node, its lock and message handling)
  // fills this; until it runs in the process there is no node to answer.
  return std::nullopt;
}

}  // namespace pos
