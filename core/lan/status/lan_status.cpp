/*
 * Builds the peer and cluster report as one flat JSON object. build_lan_status reads the setting,
 * takes a snapshot of the registry and then lays the cluster members over it. One clock reading is
 * passed down through the snapshot, so its entries are judged at the same moment.
 */
#include "core/lan/status/lan_status.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/lan/consensus/cluster_status.h"
#include "core/lan/transport/lan_peer_client.h"
#include "core/lan/transport/lan_runtime.h"

namespace pos {
namespace {

// Five minutes for an mDNS sighting, and ten for a directory entry.
constexpr int64_t kMdnsFreshMs = 300'000;
constexpr int64_t kDirectoryFreshMs = 600'000;

// A time ahead of this till's clock counts as fresh.
bool fresh(const std::optional<int64_t>& seen_ms, int64_t now_ms, int64_t window_ms) {
  if (!seen_ms) return false;
  if (*seen_ms >= now_ms) return true;
  // The subtraction is unsigned so that a far negative time cannot overflow. With a window of
  // 300000, an age of 300000 is still fresh and 300001 is not.
  return static_cast<uint64_t>(now_ms) - static_cast<uint64_t>(*seen_ms) <= static_cast<uint64_t>(window_ms);
}

// An absent value becomes JSON null, so the key is present either way.
template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

}  // namespace

Json peer_status_entry(const PeerRecord& record, int64_t now_ms) {
  const bool mdns = fresh(record.mdns_seen_ms, now_ms, kMdnsFreshMs);
  const bool directory = fresh(record.directory_updated_at_ms, now_ms, kDirectoryFreshMs);
  const char* source = mdns && directory ? "both" : mdns ? "mdns" : directory ? "directory" : "stale";
  Json entry = Json::object();
  entry["address"] = record.address ? Json(lan_address_text(*record.address)) : Json();
  entry["certVerified"] = record.cert_verified;
  entry["lastError"] = optional_json(record.last_error);
  // An mDNS time wins whenever there is one, even if it is stale or older than the directory's.
  entry["lastSeenMs"] = optional_json(record.mdns_seen_ms ? record.mdns_seen_ms : record.directory_seen_ms);
  entry["reachable"] = record.reachable;
  entry["rttMs"] = optional_json(record.probe_rtt_ms);
  entry["source"] = source;
  entry["terminalId"] = record.terminal_id;
  return entry;
}

Json snapshot_peer_status(const PeerRegistry& registry, bool enabled, int64_t now_ms) {
  Json peers = Json::array();
  for (const PeerRecord& record : list_known_peers(registry)) peers.push_back(peer_status_entry(record, now_ms));
  return Json{{"clientIsolation", detect_client_isolation(registry, now_ms)}, {"enabled", enabled}, {"peers", peers}};
}

// On a shared key the cluster's value replaces the peer part's. If either side is not an object,
// the peer part comes back unchanged.
Json compose_lan_status(Json peers, const Json& cluster) {
  if (!peers.is_object() || !cluster.is_object()) return peers;
  for (auto member = cluster.begin(); member != cluster.end(); ++member) peers[member.key()] = member.value();
  return peers;
}

Json build_lan_status(const ApiState& state) {
  // Only the exact text "true" enables; a missing setting reads as disabled.
  const bool enabled = read_tenant_setting(state, "lan.enabled") == std::optional<std::string>("true");
  // The peer part is complete before the cluster status takes the node lock.
  Json peers = snapshot_peer_status(lan_runtime(state).peers, enabled, now_unix_ms());
  return compose_lan_status(std::move(peers), build_cluster_status(state));
}

}  // namespace pos
