#pragma once
// The till's memory of the other tills of its branch: for every peer terminal, where it listens,
// how that was learnt (multicast DNS, the cloud's branch directory) and how its last health check
// went. One per LAN runtime; records are never removed. All times are wall-clock Unix ms; a
// difference "now minus a time" saturates, and a time in the future gives a negative difference.
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pos {

struct PeerRecord {
  std::optional<int64_t> mdns_seen_ms;             // cleared by a multicast DNS removal
  std::optional<int64_t> directory_seen_ms;        // this till's clock
  std::optional<int64_t> directory_updated_at_ms;  // the cloud's `updatedAt`
  std::optional<int64_t> last_probe_ms;
  std::string terminal_id;
  std::optional<std::string> last_error;   // cleared by a successful probe
  std::optional<uint32_t> probe_rtt_ms;    // cleared by a failed probe
  std::optional<boost::asio::ip::tcp::endpoint> address;
  // An address where another till (or this one) answered: never called again until multicast DNS
  // or the directory gives the peer another address.
  std::optional<boost::asio::ip::tcp::endpoint> refused_address;
  bool reachable = false;
  bool cert_verified = false;  // always equal to `reachable`
};

// The map's lock guards the map alone and is never held across I/O or another lock.
struct PeerRegistry {
  mutable std::mutex mutex;
  mutable std::map<std::string, PeerRecord> peers;
  // When the multicast DNS browse first started; 0 = never.
  mutable std::atomic<int64_t> discovery_started_ms{0};
};

using PeerAddress = std::pair<std::string, boost::asio::ip::tcp::endpoint>;  // terminal id, address

void record_mdns_peer(const PeerRegistry& registry, const std::string& terminal_id,
                      const boost::asio::ip::tcp::endpoint& address, int64_t now_ms);
void note_mdns_removal(const PeerRegistry& registry, const std::string& terminal_id);
// An absent address never clears one; a present one replaces an address multicast DNS has not
// confirmed within the last five minutes. An address other than a refused one lifts the refusal.
void record_directory_peer(const PeerRegistry& registry, const std::string& terminal_id,
                           const std::optional<boost::asio::ip::tcp::endpoint>& address, int64_t updated_at_ms,
                           int64_t now_ms);
// The till at `address` answered as another terminal than `terminal_id` (`error` says which): a
// failed check of the peer, and the address stops being usable unless the record has moved to
// another address meanwhile.
void refuse_peer_address(const PeerRegistry& registry, const std::string& terminal_id,
                         const boost::asio::ip::tcp::endpoint& address, const std::string& error, int64_t now_ms);
void record_peer_probe_success(const PeerRegistry& registry, const std::string& terminal_id, uint32_t rtt_ms,
                               int64_t now_ms);
void record_peer_probe_failure(const PeerRegistry& registry, const std::string& terminal_id,
                               const std::string& error, int64_t now_ms);

// A copy of every record, by terminal id, byte-wise ascending ("T10" before "T2").
std::vector<PeerRecord> list_known_peers(const PeerRegistry& registry);

// True when the browse never started or has run at least three seconds: then every recorded
// address is usable, not only those multicast DNS saw within the last five minutes.
bool peer_directory_fallback(const PeerRegistry& registry, int64_t now_ms);
std::vector<PeerAddress> usable_peer_addresses(const std::vector<PeerRecord>& records, int64_t now_ms,
                                               bool directory_fallback);
std::optional<boost::asio::ip::tcp::endpoint> resolve_peer_address(const PeerRegistry& registry,
                                                                   const std::string& terminal_id, int64_t now_ms);
// True when some peer was listed by the directory within ten minutes and every such peer was
// probed and did not answer: the shop's network keeps this till from its neighbours.
bool detect_client_isolation(const PeerRegistry& registry, int64_t now_ms);

}  // namespace pos
