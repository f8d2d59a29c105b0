#pragma once
// Multicast DNS service discovery on Avahi's own engine (libavahi-core), run inside the process:
// no avahi-daemon and no D-Bus. It opens its sockets in the network namespace the process runs in,
// follows interfaces and addresses itself, probes, announces, answers and says goodbye. Avahi's
// callbacks run on its poll thread and only push events into an MdnsEventChannel; every call into
// the engine from another thread holds the poll's lock.
#include <boost/asio/ip/address.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/result.h"

namespace pos {

// One TXT property: its key and its value, none when the property carries no "=".
using MdnsTxtProperty = std::pair<std::string, std::optional<std::string>>;

// A service instance resolved on one or more interfaces: the TXT properties in the record's order
// and every address learnt for it, in the order they first came.
struct MdnsResolvedService {
  std::string instance;
  uint16_t service_port = 0;  // the service record's port
  std::vector<MdnsTxtProperty> txt;
  std::vector<boost::asio::ip::address> addresses;
};

// A service instance withdrawn from every interface it was seen on. `instance` is the name as
// Avahi gives it, unescaped, so a name with a "." in it stays whole.
struct MdnsRemovedService {
  std::string type;  // "_posbranch._tcp.local."
  std::string instance;
};

// Browse events the discovery has no use for (search started or stopped, a failure).
struct MdnsOtherEvent {};

using MdnsEvent = std::variant<MdnsResolvedService, MdnsRemovedService, MdnsOtherEvent>;

// The events of one browse, handed from Avahi's poll thread to a reader on its own thread. Holds
// at most kCapacity events; beyond that new events are dropped (a flood of adverts must not grow
// the till's memory).
class MdnsEventChannel {
 public:
  static constexpr size_t kCapacity = 1024;

  void push(MdnsEvent event);
  // The next event; waits for one. None once the channel is closed and empty.
  std::optional<MdnsEvent> next();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<MdnsEvent> events_;
  bool closed_ = false;
};

struct MdnsDaemonOptions {
  std::string host_name;  // one label, without ".local"
  // Interface names to use; none: every interface Avahi finds usable.
  std::optional<std::vector<std::string>> allow_interfaces;
  // Off for a daemon that only announces services on another host's name.
  bool publish_addresses = true;
  // Where the engine's own warnings and errors go; never to stderr.
  std::function<void(std::string_view)> log;
};

// What one service says of itself.
struct MdnsServiceDescription {
  std::string instance;
  std::string type;  // "_posbranch._tcp"
  // Another host's full name ("pos-till-2.local"); none: this daemon's own host and addresses.
  std::optional<std::string> host;
  uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;  // in the order they go on the wire
};

// One Avahi server with its poll thread. Build, describe, register and browse before start();
// dropping the daemon stops its thread, withdraws what it announced and closes its channels.
class MdnsDaemon {
 public:
  // Fails with Avahi's error text, or "no interface allowed" for an empty allow-list.
  static Result<std::unique_ptr<MdnsDaemon>> create(MdnsDaemonOptions options);
  ~MdnsDaemon();
  MdnsDaemon(const MdnsDaemon&) = delete;
  MdnsDaemon& operator=(const MdnsDaemon&) = delete;

  // Checks the instance, host and TXT with Avahi's own validators.
  Status check_description(const MdnsServiceDescription& service) const;
  // Adds the service to this daemon's one entry group and commits it; a later name conflict is
  // settled by Avahi's next alternative name.
  Status register_service(const MdnsServiceDescription& service);
  // Browses `type` on every allowed interface and resolves each instance found.
  Result<std::shared_ptr<MdnsEventChannel>> browse(const std::string& type);
  // Starts the poll thread.
  Status start();
  // Withdraws the registered service (goodbye packets go out); safe after start().
  void withdraw();
  // Whether the registered service has passed its probes and is announced.
  bool established() const;

 private:
  struct Engine;
  explicit MdnsDaemon(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

// The TXT record's wire form (length-prefixed strings) as Avahi would send `txt`.
std::string mdns_txt_wire_bytes(const std::vector<std::pair<std::string, std::string>>& txt);

// The setting POS_LAN_MDNS_INTERFACES read: unset or blank gives none (Avahi chooses), "none" an
// empty list, otherwise the comma-separated names, trimmed, empty ones skipped.
std::optional<std::vector<std::string>> parse_mdns_interfaces(std::optional<std::string> setting);

}  // namespace pos
