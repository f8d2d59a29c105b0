#pragma once
// How the tills of a branch find each other by multicast DNS: each announces "_posbranch._tcp"
// with its tenant, branch, terminal, roster epoch and LAN port in the TXT record, and records in
// the peer registry the tills of its own tenant and branch that it hears. An advert is
// unauthenticated: it only says where to look; the peer probe's mutual TLS decides who answers.
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/lan/transport/avahi_mdns.h"
#include "core/lan/transport/peer_registry.h"

namespace pos {

inline constexpr const char* kMdnsServiceType = "_posbranch._tcp";

// What this till announces, taken at the start attempt and never announced again.
struct MdnsAnnouncement {
  std::string tenant;
  std::string branch;
  std::string terminal;
  int64_t epoch = 0;
  uint16_t port = 0;
};

// The terminal id as one host label: ASCII letters lowered, digits and "-" kept, every other
// character one "-", no "-" at either end, "terminal" when nothing is left, at most 48 characters.
std::string mdns_host_label(std::string_view terminal_id);
// "pos-" + the label + ".local." ("Till #1" gives "pos-till--1.local.").
std::string mdns_host_name(std::string_view terminal_id);

// tenant, branch, terminal, epoch, port: the TXT record in its order.
std::vector<std::pair<std::string, std::string>> build_mdns_txt_properties(const MdnsAnnouncement& announcement);

// A resolved peer's TXT record, read.
struct PeerAdvert {
  std::string tenant;
  std::string branch;
  std::string terminal;
  int64_t epoch = 0;
  uint16_t port = 0;
};

// None when a key is missing, tenant, branch or terminal is empty once trimmed (a value-less or
// non-UTF-8 value counts as empty), the epoch is not a signed 64-bit decimal or the port not 1 to
// 65535 (an optional "+"); surrounding white space is trimmed first.
std::optional<PeerAdvert> read_peer_advert(const MdnsResolvedService& service);
// The "port" property's text (empty without a value); none without the property.
std::optional<std::string> read_txt_port(const MdnsResolvedService& service);
// The first private IPv4 address (10/8, 169.254/16, 172.16/12, 192.168/16), else the first IPv4
// one, else the first address; none for an empty set.
std::optional<boost::asio::ip::address> choose_peer_ip(const std::vector<boost::asio::ip::address>& addresses);

using MdnsLogger = std::function<void(std::string_view)>;

// The event thread's body: records every resolved till of the own tenant and branch other than
// itself, notes every withdrawn one; returns once the channel is closed and empty.
void run_mdns_event_loop(const std::string& tenant, const std::string& branch, const std::string& terminal,
                         MdnsEventChannel& channel, const MdnsLogger& log, const PeerRegistry& registry);

// A running announcement with its browse and event thread. Kept for the life of the process;
// dropping it withdraws the announcement and ends the thread.
class MdnsDaemonHandle {
 public:
  virtual ~MdnsDaemonHandle() = default;
};

// Announces and browses on the interfaces POS_LAN_MDNS_INTERFACES allows, records what it hears
// in `registry` (which must outlive the result) and logs through `log`. Fails with "mDNS daemon
// failed to start: ", "mDNS service info rejected: ", "mDNS registration failed: " or "mDNS
// browse failed: " and the library's reason, nothing left running.
Result<std::shared_ptr<MdnsDaemonHandle>> start_mdns_discovery(const MdnsAnnouncement& announcement, MdnsLogger log,
                                                            const PeerRegistry& registry);

}  // namespace pos
