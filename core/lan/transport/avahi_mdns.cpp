/*
 * Runs an embedded Avahi server that publishes one service and browses for others on its own poll
 * thread. Avahi's callbacks land in Engine, which keeps the state of the registration and of each
 * seen instance and pushes events into an MdnsEventChannel for a reader on another thread. Name
 * conflicts are settled inside the callbacks by taking the next name and announcing again. Once
 * the poll thread runs, calls from outside that touch the registration or browser take the poll
 * lock. The usual order is create, then register or browse, then start.
 */
#include "core/lan/transport/avahi_mdns.h"

#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/lookup.h>
#include <avahi-core/publish.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>

#include "core/base/text_helpers.h"
#include "core/lan/transport/lan_log.h"

namespace pos {
namespace {

// Avahi logs through one process-wide function; it goes to the latest daemon's logger.
std::mutex log_mutex;
// Built on first use. The reference may be read or changed only with log_mutex held.
std::function<void(std::string_view)>& log_sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

// Avahi's level numbers rise as messages matter less, so notices, information and debug output are
// dropped. The sink runs with log_mutex held and must not cause another Avahi message on the same
// thread, which would deadlock.
void avahi_log_to_sink(AvahiLogLevel level, const char* text) {
  if (level > AVAHI_LOG_WARN || text == nullptr) return;
  std::lock_guard lock(log_mutex);
  if (log_sink()) log_sink()("mDNS library: " + lan_outside_text(text));
}

// The Avahi hook is set once per process, while the sink is replaced on each call. An empty
// function leaves the earlier sink in place.
void install_log_sink(std::function<void(std::string_view)> log) {
  static std::once_flag installed;
  std::call_once(installed, [] { avahi_set_log_function(avahi_log_to_sink); });
  std::lock_guard lock(log_mutex);
  if (log) log_sink() = std::move(log);
}

std::string error_text(int error) { return avahi_strerror(error); }

// A TXT record's strings as Avahi keeps them: the list runs opposite to the wire.
AvahiStringList* txt_list(const std::vector<std::pair<std::string, std::string>>& txt) {
  // Avahi puts each new string at the head of the list. The caller owns the result and frees it;
  // an empty input gives a null list.
  AvahiStringList* list = nullptr;
  for (const auto& [key, value] : txt) {
    list = avahi_string_list_add_pair_arbitrary(list, key.c_str(), reinterpret_cast<const uint8_t*>(value.data()),
                                                value.size());
  }
  return list;
}

// Only the first '=' splits: "a=1=2" gives key "a" and value "1=2". "a=" has an empty value, while
// a bare "a" has none at all.
std::vector<MdnsTxtProperty> txt_properties(AvahiStringList* list) {
  std::vector<MdnsTxtProperty> properties;
  for (AvahiStringList* item = list; item != nullptr; item = avahi_string_list_get_next(item)) {
    const auto* text = reinterpret_cast<const char*>(avahi_string_list_get_text(item));
    const std::string_view whole(text, avahi_string_list_get_size(item));
    const size_t equals = whole.find('=');
    if (equals == std::string_view::npos) {
      properties.emplace_back(std::string(whole), std::nullopt);
    } else {
      properties.emplace_back(std::string(whole.substr(0, equals)), std::string(whole.substr(equals + 1)));
    }
  }
  // Back from Avahi's head-first order to the order on the wire.
  std::reverse(properties.begin(), properties.end());
  return properties;
}

// None for a null address or a family other than IPv4 and IPv6.
std::optional<boost::asio::ip::address> address_of(const AvahiAddress* address, AvahiIfIndex interface) {
  if (address == nullptr) return std::nullopt;
  if (address->proto == AVAHI_PROTO_INET) {
    std::array<unsigned char, 4> bytes{};
    std::memcpy(bytes.data(), &address->data.ipv4.address, 4);  // network order
    return boost::asio::ip::address_v4(bytes);
  }
  if (address->proto == AVAHI_PROTO_INET6) {
    std::array<unsigned char, 16> bytes{};
    std::memcpy(bytes.data(), address->data.ipv6.address, 16);
    boost::asio::ip::address_v6 v6(bytes);
    // A link-local address is reachable only through the interface it was learnt on.
    if (v6.is_link_local() && interface > 0) v6.scope_id(static_cast<unsigned long>(interface));
    return v6;
  }
  return std::nullopt;
}

}  // namespace

// Never waits for the reader: an event that arrives when the queue is full or closed is dropped,
// so a slow reader cannot hold up the poll thread.
void MdnsEventChannel::push(MdnsEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || events_.size() >= kCapacity) return;
    events_.push_back(std::move(event));
  }
  ready_.notify_one();
}

// Blocks until there is an event or the channel is closed. Events queued before the close are
// still delivered; none comes back only once the queue is empty, and that tells the reader to
// stop.
std::optional<MdnsEvent> MdnsEventChannel::next() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return closed_ || !events_.empty(); });
  if (events_.empty()) return std::nullopt;
  MdnsEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void MdnsEventChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Every waiting reader has to wake, as no later event will do it.
  ready_.notify_all();
}

// The state shared by Avahi's callbacks and the daemon's methods. Callbacks hold its raw address,
// so it lives on the heap and must not move. After the start it belongs to the poll thread, and
// other threads need the poll lock.
struct MdnsDaemon::Engine {
  // What a resolver's callback is given: the engine and the instance it resolves.
  struct ResolverTag {
    Engine* engine;
    std::string instance;
  };
  // One resolver per (interface, protocol) on which an instance was seen.
  struct Sighting {
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
    // Owned by the engine and freed by hand, in withdrawn or in the destructor.
    AvahiSServiceResolver* resolver = nullptr;
    // Kept on the heap because Avahi holds its address, which must stay the same when the vector
    // of sightings grows or shifts.
    std::unique_ptr<ResolverTag> tag;
    std::optional<boost::asio::ip::address> address;
    std::vector<MdnsTxtProperty> txt;
  };

  AvahiThreadedPoll* poll = nullptr;
  AvahiServer* server = nullptr;
  AvahiSEntryGroup* group = nullptr;
  AvahiSServiceBrowser* browser = nullptr;
  // Tells the methods whether the poll thread exists and its lock is needed.
  bool started = false;
  std::function<void(std::string_view)> log;

  std::optional<MdnsServiceDescription> service;  // as registered, its name after any conflict
  std::string registered_host;                    // the server's host name the service was added under
  // Atomic because established() reads it without the poll lock.
  std::atomic<bool> established{false};

  std::shared_ptr<MdnsEventChannel> channel;
  std::string browse_type;
  // By instance name. An entry with no sightings left is erased.
  std::map<std::string, std::vector<Sighting>> instances;

  // The thread stops first, so no callback can run while its objects are freed. Resolvers, browser
  // and group go before the server they belong to, and the poll goes last because the server uses
  // it. Closing the channel then releases a reader that still holds it. The null tests let a
  // half-built engine from a failed create go the same way.
  ~Engine() {
    if (started) avahi_threaded_poll_stop(poll);
    for (auto& [name, sightings] : instances) {
      for (Sighting& sighting : sightings) avahi_s_service_resolver_free(sighting.resolver);
    }
    if (browser != nullptr) avahi_s_service_browser_free(browser);
    if (group != nullptr) avahi_s_entry_group_free(group);
    if (server != nullptr) avahi_server_free(server);
    if (poll != nullptr) avahi_threaded_poll_free(poll);
    if (channel) channel->close();
  }

  void warn(const std::string& text) const {
    if (log) log(text);
  }

  // Adds the service under the server's current host name and commits the group.
  int add_service() {
    const MdnsServiceDescription& s = *service;
    AvahiStringList* txt = txt_list(s.txt);
    const std::string type = s.type;
    // A null domain means the server's own, and a null host means the server's host name.
    int error = avahi_server_add_service_strlst(server, group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                static_cast<AvahiPublishFlags>(0), s.instance.c_str(), type.c_str(),
                                                nullptr, s.host ? s.host->c_str() : nullptr, s.port, txt);
    // Avahi has made its own copy of the strings by now.
    avahi_string_list_free(txt);
    if (error == AVAHI_OK) error = avahi_s_entry_group_commit(group);
    // Remembered so that on_server_state can tell whether the host name has changed since.
    registered_host = avahi_server_get_host_name_fqdn(server);
    return error;
  }

  // Called on the poll thread, or before it starts.
  void reannounce() {
    // The reset empties the group, since adding to it while it holds the old record would clash.
    // The flag stays false until on_group_state reports the new registration as established.
    avahi_s_entry_group_reset(group);
    established.store(false);
    if (int error = add_service(); error != AVAHI_OK) {
      warn("mDNS re-registration failed: " + error_text(error));
    }
  }

  // This can run inside avahi_server_new, before engine->server is set, so it works on the server
  // it is given. No group exists at that point, which the second branch checks.
  static void on_server_state(AvahiServer* s, AvahiServerState state, void* userdata) {
    auto* engine = static_cast<Engine*>(userdata);
    if (state == AVAHI_SERVER_COLLISION) {
      // Another host on the link uses this name: take Avahi's next one ("pos-till-2").
      char* next = avahi_alternative_host_name(avahi_server_get_host_name(s));
      engine->warn(std::string("mDNS host name in use, now ") + next);
      avahi_server_set_host_name(s, next);
      avahi_free(next);
    } else if (state == AVAHI_SERVER_RUNNING && engine->group != nullptr && engine->service &&
               !engine->service->host && engine->registered_host != avahi_server_get_host_name_fqdn(s)) {
      // The service record names the old host name until it is added again.
      engine->reannounce();
    }
  }

  static void on_group_state(AvahiServer*, AvahiSEntryGroup*, AvahiEntryGroupState state, void* userdata) {
    auto* engine = static_cast<Engine*>(userdata);
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
      // After a withdraw there is no service, so a late collision does not bring it back.
      engine->established.store(true);
    } else if (state == AVAHI_ENTRY_GROUP_COLLISION && engine->service) {
      char* next = avahi_alternative_service_name(engine->service->instance.c_str());
      engine->warn(std::string("mDNS service name in use, now ") + lan_outside_text(next));
      // The new name is copied into the description before Avahi's string is freed, and
      // add_service then reads it from there. A name such as "Till" becomes "Till #2".
      engine->service->instance = next;
      avahi_free(next);
      engine->reannounce();
    }
  }

  static void on_browse(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                        const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                        void* userdata) {
    auto* engine = static_cast<Engine*>(userdata);
    if (event == AVAHI_BROWSER_NEW) {
      engine->sighted(interface, protocol, name, type, domain);
    } else if (event == AVAHI_BROWSER_REMOVE) {
      engine->withdrawn(interface, protocol, name, type, domain);
    } else {
      // The remaining browser events carry nothing about one instance, so the reader gets a plain
      // event without details.
      engine->channel->push(MdnsOtherEvent{});
    }
  }

  // An instance seen on one interface over both IPv4 and IPv6 gets two sightings, each with its
  // own resolver. A repeat of the same pair is ignored.
  void sighted(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type, const char* domain) {
    std::vector<Sighting>& sightings = instances[name];
    for (const Sighting& sighting : sightings) {
      if (sighting.interface == interface && sighting.protocol == protocol) return;
    }
    // The tag has to exist before the resolver, which is given its address. Moving the pointer
    // into the sighting later does not move the tag.
    auto tag = std::make_unique<ResolverTag>(ResolverTag{this, name});
    // Each sighting resolves to an address of its own family: left open, the resolver may answer
    // the IPv4 sighting with the IPv6 address too, and the peer's IPv4 address never shows.
    AvahiSServiceResolver* resolver =
        avahi_s_service_resolver_new(server, interface, protocol, name, type, domain, protocol,
                                     static_cast<AvahiLookupFlags>(0), on_resolved, tag.get());
    if (resolver == nullptr) {
      warn("mDNS resolve failed: " + error_text(avahi_server_errno(server)));
      // The lookup above may have just created the entry, and an instance without sightings must
      // not stay in the map.
      if (sightings.empty()) instances.erase(name);
      return;
    }
    sightings.push_back(Sighting{interface, protocol, resolver, std::move(tag), std::nullopt, {}});
    channel->push(MdnsOtherEvent{});
  }

  void withdrawn(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type,
                 const char* domain) {
    auto found = instances.find(name);
    if (found == instances.end()) return;
    std::vector<Sighting>& sightings = found->second;
    for (auto it = sightings.begin(); it != sightings.end(); ++it) {
      if (it->interface == interface && it->protocol == protocol) {
        // The resolver is freed before its sighting, as the sighting owns the tag that the
        // resolver's callback would use.
        avahi_s_service_resolver_free(it->resolver);
        sightings.erase(it);
        break;
      }
    }
    // The instance is still visible through another interface or protocol, so it is not reported
    // as removed.
    if (!sightings.empty()) return;
    instances.erase(found);
    // The type is reported in full with a closing dot: "_x._tcp" in "local" becomes
    // "_x._tcp.local.".
    channel->push(MdnsRemovedService{std::string(type) + "." + domain + ".", name});
  }

  static void on_resolved(AvahiSServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                          const char*, const char*, const char*, const char*, const AvahiAddress* address,
                          uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto* tag = static_cast<ResolverTag*>(userdata);
    Engine& engine = *tag->engine;
    auto found = engine.instances.find(tag->instance);
    // A failed lookup changes nothing: an address learnt earlier stays, and no event is sent.
    if (found == engine.instances.end() || event != AVAHI_RESOLVER_FOUND) return;
    // Port and TXT come from the resolver that has just answered, the addresses from all sightings
    // so far. If IPv4 answers first and IPv6 second, the first event lists one address and the
    // second lists both.
    MdnsResolvedService resolved;
    resolved.instance = tag->instance;
    for (Sighting& sighting : found->second) {
      if (sighting.resolver == resolver) {
        sighting.address = address_of(address, interface);
        sighting.txt = txt_properties(txt);
        resolved.service_port = port;
        resolved.txt = sighting.txt;
      }
    }
    for (const Sighting& sighting : found->second) {
      // Two sightings can resolve to the same address, which is listed once.
      if (sighting.address && std::find(resolved.addresses.begin(), resolved.addresses.end(), *sighting.address) ==
                                  resolved.addresses.end()) {
        resolved.addresses.push_back(*sighting.address);
      }
    }
    engine.channel->push(std::move(resolved));
  }
};

MdnsDaemon::MdnsDaemon(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

// Defined here because the unique_ptr can destroy an Engine only where the type is complete. The
// shutdown itself is in ~Engine.
MdnsDaemon::~MdnsDaemon() = default;

// Returns a daemon whose poll thread is not running yet. An absent interface list means no
// restriction, while an empty one is refused before anything is built. On later failures the
// unique_ptr cleans up whatever exists.
Result<std::unique_ptr<MdnsDaemon>> MdnsDaemon::create(MdnsDaemonOptions options) {
  if (options.allow_interfaces && options.allow_interfaces->empty()) return fail("no interface allowed");
  install_log_sink(options.log);
  auto engine = std::make_unique<Engine>();
  engine->log = options.log;
  engine->poll = avahi_threaded_poll_new();
  if (engine->poll == nullptr) return fail(error_text(AVAHI_ERR_NO_MEMORY));

  AvahiServerConfig config;
  avahi_server_config_init(&config);
  // Allocated with Avahi's own function because avahi_server_config_free releases these strings.
  config.host_name = avahi_strdup(options.host_name.c_str());
  config.domain_name = avahi_strdup("local");
  config.publish_workstation = 0;
  config.publish_hinfo = 0;
  config.publish_addresses = options.publish_addresses ? 1 : 0;
  // A system avahi-daemon may run beside the till on the same port.
  config.disallow_other_stacks = 0;
  config.enable_reflector = 0;
  config.enable_wide_area = 0;
  config.publish_domain = 0;
  if (options.allow_interfaces) {
    for (const std::string& name : *options.allow_interfaces) {
      config.allow_interfaces = avahi_string_list_add(config.allow_interfaces, name.c_str());
    }
  }
  int error = AVAHI_OK;
  engine->server = avahi_server_new(avahi_threaded_poll_get(engine->poll), &config, Engine::on_server_state,
                                    engine.get(), &error);
  // The server has taken its own copy of the configuration, so this is freed whether or not the
  // server was made.
  avahi_server_config_free(&config);
  if (engine->server == nullptr) return fail(error_text(error));
  return std::unique_ptr<MdnsDaemon>(new MdnsDaemon(std::move(engine)));
}

// Tests a description without registering it and answers with Avahi's own error texts.
Status MdnsDaemon::check_description(const MdnsServiceDescription& service) const {
  if (!avahi_is_valid_service_name(service.instance.c_str())) return fail(error_text(AVAHI_ERR_INVALID_SERVICE_NAME));
  if (!avahi_is_valid_service_type_strict(service.type.c_str())) return fail(error_text(AVAHI_ERR_INVALID_SERVICE_TYPE));
  const std::string host = service.host.value_or(avahi_server_get_host_name(engine_->server));
  // A host given by the caller must be a full domain name, while the server's own is a single
  // label.
  const bool host_valid = service.host ? avahi_is_valid_fqdn(host.c_str()) : avahi_is_valid_host_name(host.c_str());
  if (!host_valid) return fail(error_text(AVAHI_ERR_INVALID_HOST_NAME));
  // A key of 1 byte leaves room for a value of 253, as 1 + 1 + 253 is 255; a value of 254 is
  // refused. A key with '=' would be split in the wrong place when read back.
  for (const auto& [key, value] : service.txt) {
    // One string of the record holds "key=value" in at most 255 bytes.
    if (key.empty() || key.find('=') != std::string::npos || key.size() + 1 + value.size() > 255) {
      return fail(error_text(AVAHI_ERR_INVALID_RECORD));
    }
  }
  return {};
}

// Replaces any service registered before, since the group is created once and then reused. Success
// means that the records were handed to Avahi; established() tells when they hold on the network.
Status MdnsDaemon::register_service(const MdnsServiceDescription& service) {
  Engine& engine = *engine_;
  // The callbacks change the same group and service on the poll thread. Before the start there is
  // no such thread and so nothing to lock against.
  if (engine.started) avahi_threaded_poll_lock(engine.poll);
  int error = AVAHI_OK;
  if (engine.group == nullptr) engine.group = avahi_s_entry_group_new(engine.server, Engine::on_group_state, &engine);
  if (engine.group == nullptr) {
    error = avahi_server_errno(engine.server);
  } else {
    avahi_s_entry_group_reset(engine.group);
    // Stored first because add_service reads it, and so that a later conflict can rename it.
    engine.service = service;
    error = engine.add_service();
  }
  if (engine.started) avahi_threaded_poll_unlock(engine.poll);
  if (error != AVAHI_OK) return fail(error_text(error));
  return {};
}

// Works once per daemon; a second call after a success is refused. The returned channel is shared,
// so it outlives the daemon if the reader keeps it.
Result<std::shared_ptr<MdnsEventChannel>> MdnsDaemon::browse(const std::string& type) {
  Engine& engine = *engine_;
  if (engine.browser != nullptr) return fail(error_text(AVAHI_ERR_BAD_STATE));
  // The channel has to be there before the browser, whose callbacks push into it.
  engine.channel = std::make_shared<MdnsEventChannel>();
  engine.browse_type = type;
  if (engine.started) avahi_threaded_poll_lock(engine.poll);
  engine.browser = avahi_s_service_browser_new(engine.server, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                               nullptr, static_cast<AvahiLookupFlags>(0), Engine::on_browse, &engine);
  // Read while the lock is still held, before another Avahi call can change the error.
  const int error = engine.browser == nullptr ? avahi_server_errno(engine.server) : AVAHI_OK;
  if (engine.started) avahi_threaded_poll_unlock(engine.poll);
  if (error != AVAHI_OK) return fail(error_text(error));
  return engine.channel;
}

Status MdnsDaemon::start() {
  // A repeated start does nothing and succeeds.
  if (engine_->started) return {};
  if (avahi_threaded_poll_start(engine_->poll) < 0) return fail("mDNS poll thread did not start");
  engine_->started = true;
  return {};
}

void MdnsDaemon::withdraw() {
  Engine& engine = *engine_;
  if (engine.group == nullptr) return;
  if (engine.started) avahi_threaded_poll_lock(engine.poll);
  // With no stored service, neither a host rename nor a name collision can announce it again.
  engine.service.reset();
  avahi_s_entry_group_reset(engine.group);
  engine.established.store(false);
  if (engine.started) avahi_threaded_poll_unlock(engine.poll);
}

// False from a registration or withdrawal until Avahi confirms, and readable from any thread.
bool MdnsDaemon::established() const { return engine_->established.load(); }

// The TXT record as it is sent: a length byte before each string, in the given order. An empty
// input gives a single zero byte.
std::string mdns_txt_wire_bytes(const std::vector<std::pair<std::string, std::string>>& txt) {
  size_t room = 1;  // an empty record is one empty string
  // An upper bound, cut to the real size below. For "v" = "1" it is 1 + 1 + 3 = 5, while the
  // record takes 4 bytes.
  for (const auto& [key, value] : txt) room += 1 + std::min<size_t>(255, key.size() + 1 + value.size());
  AvahiStringList* list = txt_list(txt);
  std::string bytes(room, '\0');
  bytes.resize(avahi_string_list_serialize(list, bytes.data(), bytes.size()));
  avahi_string_list_free(list);
  return bytes;
}

// None means no restriction, for a missing or blank setting. "none" gives an empty list, which
// MdnsDaemon::create refuses. "eth0, wlan0," gives two names, as blanks around names and empty
// pieces are dropped.
std::optional<std::vector<std::string>> parse_mdns_interfaces(std::optional<std::string> setting) {
  if (!setting || trim_unicode(*setting).empty()) return std::nullopt;
  const std::string_view text = trim_unicode(*setting);
  std::vector<std::string> names;
  if (text == "none") return names;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    // The last piece has no comma after it, so it ends with the text. The next start is then one
    // past the size, which ends the loop.
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view name = trim_unicode(text.substr(start, comma - start));
    if (!name.empty()) names.emplace_back(name);
    start = comma + 1;
  }
  return names;
}

}  // namespace pos
