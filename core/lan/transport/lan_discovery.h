#pragma once
// The discovery step of the background worker: once the LAN listener is bound, starts multicast DNS
// (retried five minutes after a failed start), reports this till to the cloud's branch directory
// every five minutes and reads it every minute. The directory runs whether or not multicast DNS
// does.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"
#include "core/lan/transport/mdns_discovery.h"

namespace pos {

inline constexpr int64_t kMdnsRetryMs = 300'000;
inline constexpr int64_t kDirectoryReportMs = 300'000;
inline constexpr int64_t kDirectoryLookupMs = 60'000;

using MdnsStarter =
    std::function<Result<std::shared_ptr<MdnsDaemonHandle>>(const MdnsAnnouncement&, MdnsLogger, const PeerRegistry&)>;

// What the step takes from above the transport.
struct LanDiscoverySetup {
  // The newest stored roster's epoch (0 without one); empty reads 0.
  std::function<int64_t(const ApiState&)> roster_epoch;
  // Empty is start_mdns_discovery.
  MdnsStarter start_mdns;
};

// One background round's discovery upkeep; every failure is logged, none returned.
void start_lan_discovery(const ApiState& state, const LanDiscoverySetup& setup);

}  // namespace pos
