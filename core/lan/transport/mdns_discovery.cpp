/*
 * Announces this till by multicast DNS and records the tills of its own branch that it hears.
 * Starting registers the service, opens a browse and runs an event thread that takes events from a
 * shared channel until it closes. A resolved service has its TXT record read strictly, is matched
 * against the till's own tenant and branch, and enters the peer registry with one chosen IP and
 * the advertised port; a removal is noted under its instance name. The returned handle owns
 * daemon, channel and thread, and the registry it writes to must outlive it.
 */
#include "core/lan/transport/mdns_discovery.h"

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>
#include <variant>

#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/embedded_env/embedded_env.h"
#include "core/lan/transport/lan_log.h"

namespace pos {
namespace {

// With "pos-" in front a label reaches at most 52 characters, within the 63 bytes DNS allows for
// one label.
constexpr size_t kHostLabelLimit = 48;

// Null means the key is absent, while a pointer to an empty optional means a key without a value.
// The pointer reaches into `service` and is valid no longer than it.
const std::optional<std::string>* find_property(const MdnsResolvedService& service, std::string_view key) {
  // A key given twice counts once, by its first occurrence.
  for (const auto& [name, value] : service.txt) {
    if (name == key) return &value;
  }
  return nullptr;
}

// The property's value as UTF-8 text, trimmed; empty without a value or for invalid UTF-8.
std::optional<std::string> text_property(const MdnsResolvedService& service, std::string_view key) {
  const std::optional<std::string>* value = find_property(service, key);
  if (value == nullptr) return std::nullopt;
  if (!value->has_value() || !is_valid_utf8(**value)) return std::string();
  return std::string(trim_unicode(**value));
}

// Decimal digits after an optional sign (`allow_minus` for "-"), within `limit` in magnitude.
std::optional<uint64_t> parse_magnitude(std::string_view text, bool allow_minus, bool& negative, uint64_t limit) {
  negative = false;
  // Where minus is not allowed it stays in the text and fails the digit test below.
  if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot overflow. With limit 65535 and value 6553,
    // digit 5 gives 65530 / 10 = 6553 and passes, while digit 6 gives 65529 / 10 = 6552 and is
    // refused. The limit must be at least 9, or the subtraction would wrap.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<int64_t> parse_epoch(std::string_view text) {
  bool negative = false;
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The magnitude may be one above the positive maximum, because the smallest 64-bit integer has
  // no positive counterpart; the next line refuses that extra value without a minus.
  std::optional<uint64_t> magnitude = parse_magnitude(text, true, negative, kMax + 1);
  if (!magnitude || (!negative && *magnitude > kMax)) return std::nullopt;
  // The smallest value is returned directly, since its magnitude does not fit int64_t and could
  // not be negated there.
  if (negative) return *magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(*magnitude);
  return static_cast<int64_t>(*magnitude);
}

bool in_block(const boost::asio::ip::address_v4& address, uint32_t network, int prefix) {
  // The prefix must be 1 to 32, as shifting a 32-bit value by 32 is undefined. A prefix of 12
  // gives the mask 0xFFF00000, so 0xAC140105 reduces to 0xAC100000 and matches that block.
  const uint32_t mask = ~uint32_t{0} << (32 - prefix);
  return (address.to_uint() & mask) == network;
}

bool is_private_v4(const boost::asio::ip::address_v4& address) {
  return in_block(address, 0x0A000000, 8) || in_block(address, 0xA9FE0000, 16) || in_block(address, 0xAC100000, 12) ||
         in_block(address, 0xC0A80000, 16);
}

std::string socket_address_text(const boost::asio::ip::tcp::endpoint& endpoint) {
  const boost::asio::ip::address ip = endpoint.address();
  // Brackets keep an IPv6 address's own colons apart from the one before the port.
  const std::string host = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

void handle_resolved(const MdnsResolvedService& service, const std::string& tenant, const std::string& branch,
                     const std::string& terminal, const MdnsLogger& log, const PeerRegistry& registry) {
  std::optional<PeerAdvert> advert = read_peer_advert(service);
  if (!advert) return;
  // The comparison is exact, case included. The last test drops this till's own announcement,
  // which would otherwise enter it as its own peer.
  if (advert->tenant != tenant || advert->branch != branch || advert->terminal == terminal) return;
  std::optional<boost::asio::ip::address> ip = choose_peer_ip(service.addresses);
  if (!ip) return;
  // The advert's own port: the TXT record's, where the LAN listener is.
  const boost::asio::ip::tcp::endpoint address(*ip, advert->port);
  record_mdns_peer(registry, advert->terminal, address, now_unix_ms());
  if (log) {
    log("mDNS found peer " + lan_outside_text(advert->terminal) + " at " + socket_address_text(address) + " (epoch " +
        std::to_string(advert->epoch) + ")");
  }
}

class RunningMdns final : public MdnsDaemonHandle {
 public:
  RunningMdns(std::unique_ptr<MdnsDaemon> daemon, std::shared_ptr<MdnsEventChannel> channel)
      : daemon_(std::move(daemon)), channel_(std::move(channel)) {}
  // The thread is joined last, because its loop ends when the closed channel has been drained;
  // joining before the close could wait forever. Events still queued are handled during the join,
  // so the registry must still exist here.
  ~RunningMdns() override {
    daemon_.reset();
    channel_->close();
    if (thread_.joinable()) thread_.join();
  }
  RunningMdns(const RunningMdns&) = delete;
  RunningMdns& operator=(const RunningMdns&) = delete;

  // Lets the thread be started after this object owns daemon and channel. If the start throws, the
  // destructor finds nothing to join and still ends the daemon.
  std::thread& thread() { return thread_; }

 private:
  std::unique_ptr<MdnsDaemon> daemon_;
  std::shared_ptr<MdnsEventChannel> channel_;
  std::thread thread_;
};

}  // namespace

std::string mdns_host_label(std::string_view terminal_id) {
  std::string label;
  size_t pos = 0;
  while (pos < terminal_id.size()) {
    bool valid = true;
    // Works by code point, so a letter of several bytes becomes a single "-": "Kasse É2" gives
    // "kasse--2".
    const char32_t cp = next_code_point(terminal_id, pos, valid);
    if (valid && cp >= 'A' && cp <= 'Z') {
      label += static_cast<char>(cp - 'A' + 'a');
    } else if (valid && ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '-')) {
      label += static_cast<char>(cp);
    } else {
      label += '-';
    }
  }
  const size_t first = label.find_first_not_of('-');
  if (first == std::string::npos) return "terminal";
  label = label.substr(first, label.find_last_not_of('-') - first + 1);
  if (label.size() > kHostLabelLimit) label.resize(kHostLabelLimit);
  return label;
}

std::string mdns_host_name(std::string_view terminal_id) { return "pos-" + mdns_host_label(terminal_id) + ".local."; }

std::vector<std::pair<std::string, std::string>> build_mdns_txt_properties(const MdnsAnnouncement& announcement) {
  return {{"tenant", announcement.tenant},
          {"branch", announcement.branch},
          {"terminal", announcement.terminal},
          {"epoch", std::to_string(announcement.epoch)},
          {"port", std::to_string(announcement.port)}};
}

std::optional<std::string> read_txt_port(const MdnsResolvedService& service) {
  const std::optional<std::string>* value = find_property(service, "port");
  if (value == nullptr) return std::nullopt;
  return value->value_or(std::string());
}

std::optional<PeerAdvert> read_peer_advert(const MdnsResolvedService& service) {
  PeerAdvert advert;
  for (auto [key, field] : {std::pair<const char*, std::string*>{"tenant", &advert.tenant},
                            {"branch", &advert.branch},
                            {"terminal", &advert.terminal}}) {
    std::optional<std::string> value = text_property(service, key);
    // A missing key and an empty value end the same way: one unusable field discards the whole
    // advert.
    if (!value || value->empty()) return std::nullopt;
    *field = std::move(*value);
  }
  const std::optional<std::string>* epoch = find_property(service, "epoch");
  if (epoch == nullptr || !epoch->has_value() || !is_valid_utf8(**epoch)) return std::nullopt;
  std::optional<int64_t> epoch_value = parse_epoch(trim_unicode(**epoch));
  if (!epoch_value) return std::nullopt;
  advert.epoch = *epoch_value;
  std::optional<std::string> port = read_txt_port(service);
  if (!port) return std::nullopt;
  bool negative = false;
  // The limit of 65535 makes the narrowing cast below lossless. "+7645" gives 7645; "70000" is
  // refused at its last digit, and a property without a value arrives as empty text and is refused
  // too.
  std::optional<uint64_t> port_value = parse_magnitude(trim_unicode(*port), false, negative, 65535);
  if (!port_value || *port_value == 0) return std::nullopt;
  advert.port = static_cast<uint16_t>(*port_value);
  return advert;
}

std::optional<boost::asio::ip::address> choose_peer_ip(const std::vector<boost::asio::ip::address>& addresses) {
  // Two passes, so that a private IPv4 address wins wherever it stands: from an IPv6, a public
  // IPv4 and a private IPv4 address, in that order, the third is chosen. Within a pass the first
  // match wins.
  for (const auto& address : addresses) {
    if (address.is_v4() && is_private_v4(address.to_v4())) return address;
  }
  for (const auto& address : addresses) {
    if (address.is_v4()) return address;
  }
  if (addresses.empty()) return std::nullopt;
  return addresses.front();
}

void run_mdns_event_loop(const std::string& tenant, const std::string& branch, const std::string& terminal,
                         MdnsEventChannel& channel, const MdnsLogger& log, const PeerRegistry& registry) {
  while (std::optional<MdnsEvent> event = channel.next()) {
    if (const auto* resolved = std::get_if<MdnsResolvedService>(&*event)) {
      handle_resolved(*resolved, tenant, branch, terminal, log, registry);
    } else if (const auto* removed = std::get_if<MdnsRemovedService>(&*event)) {
      // The instance name is taken as the terminal id, which holds because start_mdns_discovery
      // announces the terminal id as the instance.
      if (removed->instance != terminal) note_mdns_removal(registry, removed->instance);
    }
  }
}

Result<std::shared_ptr<MdnsDaemonHandle>> start_mdns_discovery(const MdnsAnnouncement& announcement, MdnsLogger log,
                                                            const PeerRegistry& registry) {
  MdnsDaemonOptions options;
  // The bare host label, without the ".local." that mdns_host_name adds.
  options.host_name = "pos-" + mdns_host_label(announcement.terminal);
  options.allow_interfaces = parse_mdns_interfaces(lookup_env_value("POS_LAN_MDNS_INTERFACES"));
  // Copied rather than moved, as the event thread needs the logger too.
  options.log = log;
  Result<std::unique_ptr<MdnsDaemon>> created = MdnsDaemon::create(std::move(options));
  if (!created.ok()) return fail("mDNS daemon failed to start: " + created.error().message);
  std::unique_ptr<MdnsDaemon> daemon = std::move(created).value();

  MdnsServiceDescription service;
  service.instance = announcement.terminal;
  service.type = kMdnsServiceType;
  service.port = announcement.port;
  service.txt = build_mdns_txt_properties(announcement);
  if (Status described = daemon->check_description(service); !described.ok()) {
    return fail("mDNS service info rejected: " + described.error().message);
  }
  if (Status registered = daemon->register_service(service); !registered.ok()) {
    return fail("mDNS registration failed: " + registered.error().message);
  }
  // The browse is opened before the daemon starts, so its channel is in place when the first
  // events arrive. Up to here an early return destroys the daemon through its unique_ptr.
  Result<std::shared_ptr<MdnsEventChannel>> channel = daemon->browse(kMdnsServiceType);
  if (!channel.ok()) return fail("mDNS browse failed: " + channel.error().message);
  if (Status started = daemon->start(); !started.ok()) {
    return fail("mDNS daemon failed to start: " + started.error().message);
  }

  int64_t unset = 0;
  // Zero stands for "not started", so the exchange succeeds for the first start alone and later
  // ones keep its time. The floor of 1 keeps a clock at or before the epoch from storing a value
  // that reads as unset.
  registry.discovery_started_ms.compare_exchange_strong(unset, std::max<int64_t>(now_unix_ms(), 1));

  auto running = std::make_shared<RunningMdns>(std::move(daemon), *channel);
  try {
    // The thread outlives this call, so the names, channel pointer and logger are captured by
    // copy; the registry alone is captured by reference.
    running->thread() = std::thread([tenant = announcement.tenant, branch = announcement.branch,
                                     terminal = announcement.terminal, events = *channel, log, &registry] {
      run_mdns_event_loop(tenant, branch, terminal, *events, log, registry);
    });
  } catch (const std::system_error& error) {
    // Returning drops `running`, whose destructor ends the daemon and closes the channel.
    return fail(std::string("mDNS daemon failed to start: event thread: ") + error.what());
  }
  return std::shared_ptr<MdnsDaemonHandle>(std::move(running));
}

}  // namespace pos
