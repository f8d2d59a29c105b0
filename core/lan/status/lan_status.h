#pragma once
// The LAN block of the sync status: the peers this till knows, how it learnt of them and whether
// they answer, with the cluster's state beside them once the till runs a consensus node.
#include <cstdint>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/lan/transport/peer_registry.h"

namespace pos {

// One peer at wall-clock `now_ms`: address, certVerified, lastError, lastSeenMs, reachable, rttMs,
// source ("both", "mdns", "directory" or "stale") and terminalId.
Json peer_status_entry(const PeerRecord& record, int64_t now_ms);

// {"clientIsolation", "enabled", "peers"}; the registry's lock is taken once for the list and once
// for the isolation check, never across both.
Json snapshot_peer_status(const PeerRegistry& registry, bool enabled, int64_t now_ms);

// The peer part with every member of the cluster status beside it, when both are objects.
Json compose_lan_status(Json peers, const Json& cluster);

// The whole block, built afresh on every call.
Json build_lan_status(const ApiState& state);

}  // namespace pos
