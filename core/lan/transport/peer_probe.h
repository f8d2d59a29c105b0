#pragma once
// The peer probe: at most once every ten seconds a thread of its own asks every peer with a usable
// address for its summary over the mutual-TLS connection, one peer after another, checks that the
// answer comes from the terminal it expected, and records the round trip or the failure in the
// peer registry.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/lan/transport/lan_tls.h"
#include "core/lan/transport/peer_identity.h"
#include "core/lan/transport/peer_registry.h"

namespace pos {

// How long one peer has to answer its summary.
inline constexpr std::chrono::milliseconds kPeerSummaryLimit{3000};
// The least time between two probe launches.
inline constexpr int64_t kPeerProbeIntervalMs = 10'000;

struct PeerSummary {
  Json summary;
  uint32_t rtt_ms = 0;  // from before the connect to the end of the answer
  std::optional<PeerIdentity> peer;  // who the certificate the peer presented names
};

// What the probe takes from above the transport: this till's client TLS configuration, built anew
// for each cycle ("LAN certificate is not enrolled yet" without an identity), and the time each
// peer has to answer.
struct PeerProbeSetup {
  std::function<Result<std::shared_ptr<const LanTlsConfig>>()> client_tls;
  std::chrono::milliseconds limit = kPeerSummaryLimit;
};

// GET /lan/v1/summary of the till `terminal_id` at `address`: the answer of a 200, else
// "peer <ip:port> answered <status>: <body>", or the peer client's failure text (another till at
// the address fails with the code kPeerOtherTerminalCode). No time limit of its own.
boost::asio::awaitable<Result<PeerSummary>> fetch_peer_summary(std::shared_ptr<const LanTlsConfig> config,
                                                              boost::asio::ip::tcp::endpoint address,
                                                              std::string terminal_id);

// The blocking form on an I/O runtime of its own: a peer that has not answered within `limit`
// fails "no answer within <limit> ms" with the code "peer_timeout".
Result<PeerSummary> fetch_peer_summary_in_time(const boost::asio::ip::tcp::endpoint& address,
                                               const std::string& terminal_id,
                                               std::shared_ptr<const LanTlsConfig> config,
                                               std::chrono::milliseconds limit = kPeerSummaryLimit);

// Probes each peer once, in order, and records every outcome in the state's registry; fails,
// recording nothing, when there is no client configuration or no I/O runtime for the cycle. An
// address where another till answers (this one included) is refused in the registry.
Status probe_peers(const ApiState& state, const PeerProbeSetup& setup, const std::vector<PeerAddress>& peers);

// The probe thread's body: probe_peers, then the runtime marked idle, then a failure logged as
// "peer probe cycle skipped: ...".
void peer_probe_thread_main(const ApiState& state, const PeerProbeSetup& setup, const std::vector<PeerAddress>& peers);

// A step of the background worker: with `lan.enabled` exactly "true", the listener bound, some
// peer usable, ten seconds since the last launch and no probe running, starts a probe thread over
// the peers usable now.
void start_peer_probe_thread(const ApiState& state, PeerProbeSetup setup);

}  // namespace pos
