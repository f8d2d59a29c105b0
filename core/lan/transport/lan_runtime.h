#pragma once
// The LAN's process-wide values in one object: one for the executable, one per till in a test.
// The API state carries a handle to it (ApiState::lan); every LAN operation reaches the values
// through the state it is given, and an empty handle means the executable's.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/local_api_server.h"
#include "core/lan/transport/peer_registry.h"

namespace pos {

// The consensus node with its outbox and timers; only core/lan/consensus/ knows its members.
struct ConsensusRuntime;
class MdnsDaemonHandle;

inline constexpr uint16_t kLanFirstPort = 7645;
inline constexpr int kLanPortsTried = 6;  // 7645 to 7650

// What bounds the listener's connections: the local API's limits (header, body, idle, open
// connections, accept back-off) and the TLS handshake, which any device on the shop's network can
// start before a certificate is checked.
struct LanListenerLimits {
  ServerLimits server;
  std::chrono::milliseconds handshake_timeout{10'000};
  // How often a log stream looks for newly committed entries while its watcher says nothing.
  std::chrono::milliseconds stream_poll{250};
};

struct LanRuntime {
  // The certificate upkeep: the Unix ms of the latest attempt that passed its throttle, and
  // whether an attempt runs now. Both move only by compare-and-swap or exchange.
  mutable std::atomic<uint64_t> pki_upkeep_last_attempt_ms{0};
  mutable std::atomic<bool> pki_upkeep_in_flight{false};

  // The listener: the port it is bound to (0 while none is), and whether a listener thread was
  // started that has not failed to start.
  mutable std::atomic<uint32_t> lan_listener_port{0};
  mutable std::atomic<bool> lan_listener_started{false};
  // Where it binds: this address at the first port, or while that is in use one of the next five.
  std::string listen_address = "0.0.0.0";
  uint16_t first_port = kLanFirstPort;
  LanListenerLimits limits;

  // The running listener thread, so that it can be ended (stop_lan_listener): its stop while it
  // runs, and whether it still runs.
  mutable std::mutex listener_mutex;
  mutable std::condition_variable listener_done;
  mutable std::function<void()> listener_stop;
  mutable bool listener_running = false;
  mutable bool listener_stop_requested = false;

  // The other tills of the branch as this till knows them.
  PeerRegistry peers;

  // The peer probe: the Unix ms of the latest launch attempt that passed its throttle (moved by
  // compare-and-swap), and whether a probe thread runs now (taken by exchange).
  mutable std::atomic<int64_t> last_probe_launch_ms{0};
  mutable std::atomic<bool> peer_probe_running{false};

  // This till's consensus node and what drives it, made on first use (consensus_runtime).
  mutable std::once_flag consensus_once;
  mutable std::shared_ptr<ConsensusRuntime> consensus;

  // Discovery upkeep: the running multicast DNS announcement (stored once, never emptied; declared
  // after the registry it writes to, so it ends first), and the Unix ms of the latest start
  // attempt, directory self-report and directory lookup, each moved by compare-and-swap.
  mutable std::mutex mdns_daemon_mutex;
  mutable std::shared_ptr<MdnsDaemonHandle> mdns_daemon_slot;
  mutable std::atomic<int64_t> last_mdns_attempt_ms{0};
  mutable std::atomic<int64_t> last_directory_report_ms{0};
  mutable std::atomic<int64_t> last_directory_lookup_ms{0};
};

// The executable's runtime; its address and first port come from POS_LAN_LISTEN ("ip:port") when
// that is set and reads.
const LanRuntime& lan_runtime();
// The state's runtime, else the executable's.
const LanRuntime& lan_runtime(const ApiState& state);

// "ip:port" (IPv4, port 1..65535) as the address and first port; none when it does not read.
struct LanListenAddress {
  std::string address;
  uint16_t port = 0;
};
std::optional<LanListenAddress> parse_lan_listen_address(std::string_view text);

}  // namespace pos
