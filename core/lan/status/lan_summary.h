#pragma once
// What this till tells a calling peer about itself (GET /lan/v1/summary), which the peer probe of
// every other till reads.
#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/lan/transport/peer_identity.h"

namespace pos {

// {"from", "leaderId", "leases", "peer": {"terminalId"}, "quorum", "role", "rosterEpoch", "term",
// "v": 1}; "from" is empty when the cloud context cannot be built.
Json build_lan_summary(const ApiState& state, const PeerIdentity& caller);

}  // namespace pos
