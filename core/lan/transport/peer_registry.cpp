/*
 * Keeps one record per peer terminal, fed by multicast DNS, the cloud directory and the probe, and
 * answers which addresses may be called. Writers go through change_record, which creates the
 * record if needed and changes it under the lock. Readers work on the copy from list_known_peers,
 * so they judge freshness without holding the lock. An address is usable when it is not refused
 * and either multicast DNS saw it lately or the directory fallback is on.
 */
#include "core/lan/transport/peer_registry.h"

#include <limits>

namespace pos {
namespace {

constexpr int64_t kMdnsFreshMs = 300'000;
constexpr int64_t kBrowseSettleMs = 3'000;
constexpr int64_t kDirectoryRecentMs = 600'000;

// now - then without overflow; a time in the future gives a negative difference.
int64_t elapsed_ms(int64_t now_ms, int64_t then_ms) {
  int64_t difference = 0;
  // Saturating keeps the age comparisons right at the extremes: a time too far back reads as very
  // old and never wraps round to look fresh.
  if (__builtin_sub_overflow(now_ms, then_ms, &difference)) {
    return then_ms < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return difference;
}

// Every write first makes the record of an unknown terminal.
template <typename Change>
void change_record(const PeerRegistry& registry, const std::string& terminal_id, Change&& change) {
  // Held while `change` runs. The mutex is not recursive, so a change must not call another
  // function of this registry.
  std::lock_guard lock(registry.mutex);
  auto [at, created] = registry.peers.try_emplace(terminal_id);
  if (created) at->second.terminal_id = terminal_id;
  change(at->second);
}

// A newly learnt address lifts a refusal of the one before; the same address keeps it.
void take_address(PeerRecord& record, const boost::asio::ip::tcp::endpoint& address) {
  // With no refusal stored the comparison is also true, and the reset does nothing.
  if (record.refused_address != address) record.refused_address.reset();
  record.address = address;
}

bool usable_address(const PeerRecord& record) { return record.address && record.address != record.refused_address; }

}  // namespace

void record_mdns_peer(const PeerRegistry& registry, const std::string& terminal_id,
                      const boost::asio::ip::tcp::endpoint& address, int64_t now_ms) {
  change_record(registry, terminal_id, [&](PeerRecord& record) {
    take_address(record, address);
    record.mdns_seen_ms = now_ms;
  });
}

void note_mdns_removal(const PeerRegistry& registry, const std::string& terminal_id) {
  // Only the sighting is forgotten. The address stays for the directory fallback, and the next
  // directory entry may replace it at once.
  change_record(registry, terminal_id, [](PeerRecord& record) { record.mdns_seen_ms.reset(); });
}

void record_directory_peer(const PeerRegistry& registry, const std::string& terminal_id,
                           const std::optional<boost::asio::ip::tcp::endpoint>& address, int64_t updated_at_ms,
                           int64_t now_ms) {
  change_record(registry, terminal_id, [&](PeerRecord& record) {
    record.directory_seen_ms = now_ms;
    record.directory_updated_at_ms = updated_at_ms;
    // The limit is inclusive: seen at 0, a record is fresh at 300000 and stale at 300001. A
    // sighting in the future has a negative age and counts as fresh.
    const bool mdns_fresh = record.mdns_seen_ms && elapsed_ms(now_ms, *record.mdns_seen_ms) <= kMdnsFreshMs;
    if (!mdns_fresh && address) take_address(record, *address);
  });
}

void refuse_peer_address(const PeerRegistry& registry, const std::string& terminal_id,
                         const boost::asio::ip::tcp::endpoint& address, const std::string& error, int64_t now_ms) {
  change_record(registry, terminal_id, [&](PeerRecord& record) {
    // The record may have taken a new address while the probe was running; that one has not been
    // tried and must not be refused.
    if (record.address == address) record.refused_address = address;
  });
  // Called after change_record has released the lock; from inside the lambda it would lock the
  // same mutex twice.
  record_peer_probe_failure(registry, terminal_id, error, now_ms);
}

void record_peer_probe_success(const PeerRegistry& registry, const std::string& terminal_id, uint32_t rtt_ms,
                               int64_t now_ms) {
  change_record(registry, terminal_id, [&](PeerRecord& record) {
    record.reachable = true;
    record.cert_verified = true;
    record.probe_rtt_ms = rtt_ms;
    record.last_probe_ms = now_ms;
    record.last_error.reset();
  });
}

void record_peer_probe_failure(const PeerRegistry& registry, const std::string& terminal_id,
                               const std::string& error, int64_t now_ms) {
  change_record(registry, terminal_id, [&](PeerRecord& record) {
    // Both flags change together here and on success, which keeps them equal.
    record.reachable = false;
    record.cert_verified = false;
    record.probe_rtt_ms.reset();
    record.last_probe_ms = now_ms;
    record.last_error = error;
  });
}

std::vector<PeerRecord> list_known_peers(const PeerRegistry& registry) {
  std::lock_guard lock(registry.mutex);
  std::vector<PeerRecord> records;
  records.reserve(registry.peers.size());
  for (const auto& [terminal_id, record] : registry.peers) records.push_back(record);  // std::map: byte order
  return records;
}

bool peer_directory_fallback(const PeerRegistry& registry, int64_t now_ms) {
  const int64_t started = registry.discovery_started_ms.load();
  // During the first three seconds of browsing, older addresses are held back so that multicast
  // DNS can report current ones first.
  return started == 0 || elapsed_ms(now_ms, started) >= kBrowseSettleMs;
}

std::vector<PeerAddress> usable_peer_addresses(const std::vector<PeerRecord>& records, int64_t now_ms,
                                               bool directory_fallback) {
  std::vector<PeerAddress> usable;
  for (const PeerRecord& record : records) {
    if (!usable_address(record)) continue;
    const bool mdns_fresh = record.mdns_seen_ms && elapsed_ms(now_ms, *record.mdns_seen_ms) <= kMdnsFreshMs;
    // The fallback admits an address whatever its source, including one whose multicast DNS
    // sighting has expired or been removed.
    if (mdns_fresh || directory_fallback) usable.emplace_back(record.terminal_id, *record.address);
  }
  return usable;
}

std::optional<boost::asio::ip::tcp::endpoint> resolve_peer_address(const PeerRegistry& registry,
                                                                   const std::string& terminal_id, int64_t now_ms) {
  // Uses the same rules as the probe, so a refused or held-back address resolves to nothing even
  // though the record has one.
  const bool fallback = peer_directory_fallback(registry, now_ms);
  for (const auto& [terminal, address] : usable_peer_addresses(list_known_peers(registry), now_ms, fallback)) {
    if (terminal == terminal_id) return address;
  }
  return std::nullopt;
}

bool detect_client_isolation(const PeerRegistry& registry, int64_t now_ms) {
  bool any_listed = false;
  for (const PeerRecord& record : list_known_peers(registry)) {
    // Skips peers the directory has not updated for over ten minutes; they may simply be switched
    // off, and their silence proves nothing.
    if (!record.directory_updated_at_ms || elapsed_ms(now_ms, *record.directory_updated_at_ms) > kDirectoryRecentMs) {
      continue;
    }
    any_listed = true;
    // One recent peer that answered, or was not probed yet, is enough to rule isolation out.
    if (!record.last_probe_ms || record.reachable) return false;
  }
  // Without a recently listed peer there is no evidence, so an empty registry reports false.
  return any_listed;
}

}  // namespace pos
