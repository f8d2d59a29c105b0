#pragma once
// Where a consensus message from a peer meets this till's consensus node.
#include <optional>

#include "core/api_runtime/api_types.h"
#include "core/lan/transport/lan_messages.h"
#include "core/lan/transport/peer_identity.h"

namespace pos {

// The node's reply to `message` from `caller`; none while no consensus node runs.
std::optional<LanMessage> dispatch_consensus_message(const ApiState& state, const PeerIdentity& caller,
                                                     const LanMessage& message);

}  // namespace pos
