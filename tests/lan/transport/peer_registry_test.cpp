/*
 * Feeds the peer registry with multicast DNS sightings, directory entries and probe outcomes, and
 * checks how they merge into one record per terminal and which address is then offered for use. No
 * network is involved: times are passed as arguments, which lets the cases land on either side of
 * a limit to the millisecond. Steps within a case build on one another, while each case starts
 * from an empty registry.
 */
#include "core/lan/transport/peer_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/base/time_ids.h"
#include "tests/lan/pki/lan_pki_fixture.h"

namespace pos {
namespace {

using tcp = boost::asio::ip::tcp;
using testing_support::kJan2026Ms;
using testing_support::ScopedWallClock;

constexpr int64_t kT = kJan2026Ms;

// make_address throws on malformed text, so a mistyped address ends the test instead of giving a
// wrong endpoint.
tcp::endpoint at(const std::string& ip, uint16_t port) { return tcp::endpoint(boost::asio::ip::make_address(ip), port); }

// An absent address stays absent, so comparing it with a literal fails plainly instead of
// dereferencing nothing.
std::optional<std::string> text_of(const std::optional<tcp::endpoint>& address) {
  if (!address) return std::nullopt;
  return address->address().to_string() + ":" + std::to_string(address->port());
}

// A missing record is reported as a failure here, and the default record lets the remaining checks
// of the case run.
PeerRecord record_of(const PeerRegistry& registry, const std::string& terminal_id) {
  for (const PeerRecord& record : list_known_peers(registry)) {
    if (record.terminal_id == terminal_id) return record;
  }
  ADD_FAILURE() << "no record of " << terminal_id;
  return {};
}

// Each case runs its steps on a fresh registry with the wall clock it sets, then checks.
struct Case {
  const char* name;
  // Only the first case moves the clock, because it passes now_unix_ms(); the others give their
  // times directly.
  std::function<void(PeerRegistry&, ScopedWallClock&)> check;
};

TEST(LanPeerRegistry, WritesQueriesAndTheirTimes) {
  const std::vector<Case> cases{
      {"multicast DNS moves a directory address, and holds it for 300 s",
       [](PeerRegistry& registry, ScopedWallClock& clock) {
         // The first time is the one the entry itself carries, kept as directory_updated_at_ms;
         // the second is when it was read, kept as directory_seen_ms.
         record_directory_peer(registry, "T2", at("10.0.0.7", 7645), kT - 5'000, kT);
         record_mdns_peer(registry, "T2", at("192.168.1.20", 7646), kT + 1'000);
         EXPECT_EQ(text_of(record_of(registry, "T2").address), "192.168.1.20:7646");
         // The sighting was at kT + 1'000, so these reads find it 299 s and exactly 300 s old, and
         // it still holds the address. At kT + 302'000 it is 301 s old and the directory takes
         // over.
         for (int64_t later : {kT + 300'000, kT + 301'000}) {
           record_directory_peer(registry, "T2", at("10.0.0.7", 7645), kT, later);
           EXPECT_EQ(text_of(record_of(registry, "T2").address), "192.168.1.20:7646") << later - kT;
         }
         record_directory_peer(registry, "T2", at("10.0.0.7", 7645), kT, kT + 302'000);
         const PeerRecord record = record_of(registry, "T2");
         EXPECT_EQ(text_of(record.address), "10.0.0.7:7645");
         EXPECT_EQ(record.directory_seen_ms, kT + 302'000);
         EXPECT_EQ(record.directory_updated_at_ms, kT);
         clock.set(kT + 302'000);
         EXPECT_EQ(text_of(resolve_peer_address(registry, "T2", now_unix_ms())), "10.0.0.7:7645");
       }},
      {"an entry without address keeps one; a removal clears only the sighting",
       [](PeerRegistry& registry, ScopedWallClock&) {
         record_mdns_peer(registry, "T2", at("192.168.1.20", 7646), kT);
         // At 400 s the sighting no longer holds the address, so a directory entry with an address
         // would replace it; one without leaves the known address alone.
         record_directory_peer(registry, "T2", std::nullopt, kT, kT + 400'000);
         EXPECT_EQ(text_of(record_of(registry, "T2").address), "192.168.1.20:7646");
         note_mdns_removal(registry, "T2");
         const PeerRecord record = record_of(registry, "T2");
         EXPECT_FALSE(record.mdns_seen_ms.has_value());
         EXPECT_EQ(text_of(record.address), "192.168.1.20:7646");
         // The browse never started in this case, so the address is offered even with no sighting
         // behind it.
         EXPECT_EQ(text_of(resolve_peer_address(registry, "T2", kT + 400'000)), "192.168.1.20:7646");
       }},
      {"a directory-only peer waits 3 s after the browse started",
       [](PeerRegistry& registry, ScopedWallClock&) {
         record_directory_peer(registry, "T2", at("10.0.0.7", 7645), kT, kT);
         EXPECT_EQ(text_of(resolve_peer_address(registry, "T2", kT)), "10.0.0.7:7645");  // browse never started
         registry.discovery_started_ms.store(kT);
         // The browse is 2,999 ms old here and has not settled; at 3,000 ms it has, so the limit
         // itself counts as settled.
         EXPECT_FALSE(resolve_peer_address(registry, "T2", kT + 2'999).has_value());
         // With the last argument false, a peer known from the directory alone is left out of the
         // list, in step with the lookup above.
         EXPECT_TRUE(usable_peer_addresses(list_known_peers(registry), kT + 2'999, false).empty());
         EXPECT_EQ(text_of(resolve_peer_address(registry, "T2", kT + 3'000)), "10.0.0.7:7645");
         // A browse that started in the clock's future is a negative age: not settled.
         EXPECT_FALSE(resolve_peer_address(registry, "T2", kT - 60'000).has_value());
         // Multicast DNS's own sighting is usable at once, for 300 s.
         record_mdns_peer(registry, "T3", at("192.168.1.30", 7645), kT);
         // The browse is only 1 ms old, too young for T2's directory address, yet T3's sighting is
         // offered.
         EXPECT_EQ(text_of(resolve_peer_address(registry, "T3", kT + 1)), "192.168.1.30:7645");
         EXPECT_FALSE(resolve_peer_address(registry, "T9", kT + 1).has_value());
       }},
      {"times at the ends of the range saturate",
       [](PeerRegistry& registry, ScopedWallClock&) {
         constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
         constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
         record_mdns_peer(registry, "T2", at("10.0.0.7", 7645), kMin);
         // The age would be kMax - kMin, which int64_t cannot hold. Saturated, it is far beyond
         // 300 s and the sighting has expired; a wrapped difference would read as -1.
         EXPECT_TRUE(usable_peer_addresses(list_known_peers(registry), kMax, false).empty());
         // Seen and asked at the same instant, the age is 0 and the sighting is fresh.
         EXPECT_EQ(usable_peer_addresses(list_known_peers(registry), kMin, false).size(), 1u);
         registry.discovery_started_ms.store(kMax);
         // Here the age saturates at the negative end, so the browse counts as not settled; with
         // the two times exchanged below it saturates at the positive end and has settled.
         EXPECT_FALSE(peer_directory_fallback(registry, kMin));
         registry.discovery_started_ms.store(kMin);
         EXPECT_TRUE(peer_directory_fallback(registry, kMax));
       }},
      {"a probe's success, then its failure",
       [](PeerRegistry& registry, ScopedWallClock&) {
         // A probe outcome creates the record when nothing else has named the terminal. The
         // failure comes first so that the success has an error to clear.
         record_peer_probe_failure(registry, "T2", "connect refused", kT);
         record_peer_probe_success(registry, "T2", 12, kT + 1);
         PeerRecord record = record_of(registry, "T2");
         EXPECT_TRUE(record.reachable);
         EXPECT_TRUE(record.cert_verified);
         EXPECT_EQ(record.probe_rtt_ms, 12u);
         EXPECT_FALSE(record.last_error.has_value());
         EXPECT_EQ(record.last_probe_ms, kT + 1);
         // The failure has to undo the whole success: both flags drop and the round trip goes,
         // leaving only the error and the time of the probe.
         record_peer_probe_failure(registry, "T2", "no answer within 3000 ms", kT + 2);
         record = record_of(registry, "T2");
         EXPECT_FALSE(record.reachable);
         EXPECT_FALSE(record.cert_verified);
         EXPECT_FALSE(record.probe_rtt_ms.has_value());
         EXPECT_EQ(record.last_error, "no answer within 3000 ms");
         EXPECT_EQ(record.last_probe_ms, kT + 2);
       }},
      {"client isolation",
       [](PeerRegistry& registry, ScopedWallClock&) {
         const int64_t now = kT + 600'000;
         record_mdns_peer(registry, "T5", at("192.168.1.50", 7645), now);
         record_peer_probe_failure(registry, "T5", "down", now);
         // T5 was seen by multicast DNS and failed its probe, but only peers listed in the
         // directory count towards isolation.
         EXPECT_FALSE(detect_client_isolation(registry, now)) << "no listed peer";
         // What counts is the time the entry carries, not when it was read: T6's entry is 600,001
         // ms old and is ignored though read just now, while T3's below, at 599,999 ms, is
         // counted.
         record_directory_peer(registry, "T6", at("10.0.0.6", 7645), kT - 1, now);  // listed too long ago
         record_peer_probe_failure(registry, "T6", "down", now);
         EXPECT_FALSE(detect_client_isolation(registry, now)) << "only an old listing";
         record_directory_peer(registry, "T2", at("10.0.0.7", 7645), kT, now);
         record_directory_peer(registry, "T3", at("10.0.0.8", 7645), kT + 1, now);
         record_peer_probe_failure(registry, "T2", "down", now);
         // A listed peer without a probe result is enough to withhold the verdict, as is one that
         // answered; each must have been tried and have failed.
         EXPECT_FALSE(detect_client_isolation(registry, now)) << "T3 unprobed";
         record_peer_probe_success(registry, "T3", 5, now);
         EXPECT_FALSE(detect_client_isolation(registry, now)) << "T3 reachable";
         record_peer_probe_failure(registry, "T3", "down", now);
         EXPECT_TRUE(detect_client_isolation(registry, now)) << "none of the listed answered";
       }},
      {"an address where another till answered is unused until another one is learnt",
       [](PeerRegistry& registry, ScopedWallClock&) {
         record_directory_peer(registry, "T2", at("10.0.0.7", 7645), kT, kT);
         refuse_peer_address(registry, "T2", at("10.0.0.9", 7645), "answered as 'T3'", kT);  // a former address
         EXPECT_EQ(text_of(resolve_peer_address(registry, "T2", kT)), "10.0.0.7:7645");
         refuse_peer_address(registry, "T2", at("10.0.0.7", 7645), "answered as 'T1'", kT + 1);
         // The refused address matches the record this time. The refusal also counts as a failed
         // probe, leaving its text and time in the record.
         EXPECT_FALSE(resolve_peer_address(registry, "T2", kT).has_value());
         const PeerRecord refused = record_of(registry, "T2");
         EXPECT_EQ(refused.last_error, "answered as 'T1'");
         EXPECT_EQ(refused.last_probe_ms, kT + 1);
         EXPECT_FALSE(refused.reachable);
         // Even with the last argument true, the refused address is left out.
         EXPECT_TRUE(usable_peer_addresses(list_known_peers(registry), kT, true).empty());
         // The same stale entry again, from either source, changes nothing.
         record_directory_peer(registry, "T2", at("10.0.0.7", 7645), kT, kT + 60'000);
         record_mdns_peer(registry, "T2", at("10.0.0.7", 7645), kT + 60'000);
         // Hearing the same address again does not lift the refusal, even from a fresh multicast
         // DNS sighting that would otherwise be usable at once.
         EXPECT_FALSE(resolve_peer_address(registry, "T2", kT + 60'000).has_value());
         // The address stays in the record; only its use is barred, so that a repeat of it can be
         // told from a new one.
         EXPECT_EQ(text_of(record_of(registry, "T2").address), "10.0.0.7:7645");
         record_mdns_peer(registry, "T2", at("10.0.0.8", 7646), kT + 61'000);
         EXPECT_EQ(text_of(resolve_peer_address(registry, "T2", kT + 61'000)), "10.0.0.8:7646");
         // A later move back to the refused address is a new address by then.
         record_directory_peer(registry, "T2", at("10.0.0.7", 7645), kT, kT + 400'000);
         EXPECT_EQ(text_of(resolve_peer_address(registry, "T2", kT + 400'000)), "10.0.0.7:7645");
       }},
      {"a removal of an unknown terminal makes an empty record",
       [](PeerRegistry& registry, ScopedWallClock&) {
         note_mdns_removal(registry, "T7");
         // record_of fails the test when there is no record, so this also proves that the removal
         // created one.
         const PeerRecord record = record_of(registry, "T7");
         EXPECT_EQ(record.terminal_id, "T7");
         EXPECT_FALSE(record.mdns_seen_ms || record.directory_seen_ms || record.directory_updated_at_ms ||
                      record.last_probe_ms || record.last_error || record.probe_rtt_ms || record.address);
         EXPECT_FALSE(record.reachable || record.cert_verified);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clock and registry are made anew in each round, so a clock moved by one case is back at kT
    // for the next.
    ScopedWallClock clock(kT);
    PeerRegistry registry;
    c.check(registry, clock);
  }
}

TEST(LanPeerRegistry, ListsAndUsableAddressesGoByteWiseByTerminal) {
  PeerRegistry registry;
  // The insertion order differs from the expected one, so the sorting is really tested. All share
  // one address, which shows that records are kept by terminal and not by endpoint.
  for (const char* terminal : {"T2", "T10", "T1", "t0"}) record_mdns_peer(registry, terminal, at("10.0.0.1", 7645), kT);
  std::vector<std::string> listed;
  for (const PeerRecord& record : list_known_peers(registry)) listed.push_back(record.terminal_id);
  // T10 comes before T2 because the byte '1' is below '2', not by number, and t0 comes last
  // because lower-case letters follow upper-case ones in ASCII.
  EXPECT_EQ(listed, (std::vector<std::string>{"T1", "T10", "T2", "t0"}));
  std::vector<std::string> usable;
  for (const PeerAddress& peer : usable_peer_addresses(list_known_peers(registry), kT, false)) {
    usable.push_back(peer.first);
  }
  EXPECT_EQ(usable, listed);
}

}  // namespace
}  // namespace pos
