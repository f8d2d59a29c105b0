// The peer part of the LAN status: one entry per known peer, how fresh each sighting is, and the
// block a till without a consensus node shows.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "core/lan/status/lan_status.h"

namespace {

using namespace pos;
using tcp = boost::asio::ip::tcp;

constexpr int64_t kNow = 1'800'000'000'000;

// Lists the members in iteration order, so comparing the result pins the exact set of keys: an
// extra member fails the test as surely as a missing one.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto member = object.begin(); member != object.end(); ++member) keys.push_back(member.key());
  return keys;
}

TEST(LanStatus, APeersSourceFollowsHowFreshItsTwoSightingsAre) {
  struct Case {
    int64_t mdns_age;
    int64_t directory_age;
    const char* source;
  };
  // The limits are inclusive and separate: an mDNS sighting is fresh up to 300'000 ms and a
  // directory entry up to 600'000 ms, so one more millisecond on each turns "both" into "stale".
  // The last row has an update time 5 seconds ahead of kNow, which still counts as fresh.
  for (const Case& row : {Case{200'000, 500'000, "both"}, Case{400'000, 500'000, "directory"},
                          Case{200'000, 700'000, "mdns"}, Case{400'000, 700'000, "stale"},
                          Case{300'000, 600'000, "both"}, Case{300'001, 600'001, "stale"},
                          Case{400'000, -5'000, "directory"}}) {
    PeerRecord record;
    record.terminal_id = "T2";
    record.mdns_seen_ms = kNow - row.mdns_age;
    // Held at 1 ms ago in each row, to show that the directory's freshness comes from
    // directory_updated_at_ms: the rows with an age of 700'000 do not count the directory although
    // it was read just now.
    record.directory_seen_ms = kNow - 1;
    record.directory_updated_at_ms = kNow - row.directory_age;
    EXPECT_EQ(peer_status_entry(record, kNow)["source"], row.source) << row.mdns_age << "/" << row.directory_age;
  }
}

TEST(LanStatus, AnEntryShowsWhatTheRegistryKnowsAndNullsWhatItDoesNot) {
  PeerRecord directory_only;
  directory_only.terminal_id = "T3";
  directory_only.directory_seen_ms = kNow - 20;
  directory_only.directory_updated_at_ms = kNow - 90'000;
  directory_only.address = tcp::endpoint(boost::asio::ip::make_address("fe80::1"), 7645);
  Json entry = peer_status_entry(directory_only, kNow);
  EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"address", "certVerified", "lastError", "lastSeenMs", "reachable",
                                                      "rttMs", "source", "terminalId"}));
  // lastSeenMs is the time the directory was read (20 ms ago), not the 90 seconds old update time.
  // The IPv6 address is bracketed to keep its colons apart from the port's.
  EXPECT_EQ(entry, (Json{{"address", "[fe80::1]:7645"}, {"certVerified", false}, {"lastError", nullptr},
                         {"lastSeenMs", kNow - 20}, {"reachable", false}, {"rttMs", nullptr},
                         {"source", "directory"}, {"terminalId", "T3"}}));

  // Both sightings are set, and lastSeenMs takes the later one, 5 ms ago over 20. No directory
  // update time is given, so the source is "mdns" alone.
  PeerRecord probed;
  probed.terminal_id = "T2";
  probed.mdns_seen_ms = kNow - 5;
  probed.directory_seen_ms = kNow - 20;
  probed.address = tcp::endpoint(boost::asio::ip::make_address("192.168.1.7"), 7646);
  probed.reachable = probed.cert_verified = true;
  probed.probe_rtt_ms = 12;
  entry = peer_status_entry(probed, kNow);
  EXPECT_EQ(entry["address"], "192.168.1.7:7646");
  EXPECT_EQ(entry["lastSeenMs"], kNow - 5);
  EXPECT_EQ(entry["rttMs"], 12);
  EXPECT_EQ(entry["reachable"], true);
  EXPECT_EQ(entry["source"], "mdns");

  // With neither a sighting nor an address the entry is still built: its times become null, its
  // source "stale", and the last error stays readable.
  PeerRecord removed;
  removed.terminal_id = "T4";
  removed.last_error = "no answer within 3000 ms";
  entry = peer_status_entry(removed, kNow);
  EXPECT_EQ(entry["address"], nullptr);
  EXPECT_EQ(entry["lastSeenMs"], nullptr);
  EXPECT_EQ(entry["lastError"], "no answer within 3000 ms");
  EXPECT_EQ(entry["source"], "stale");
}

TEST(LanStatus, WithoutAClusterTheBlockHoldsThePeerPartAlone) {
  PeerRegistry registry;
  record_directory_peer(registry, "T2", tcp::endpoint(boost::asio::ip::make_address("10.0.0.2"), 7645), kNow, kNow);
  // Recorded second but listed first: ids are ordered as text, where "T10" comes before "T2".
  record_directory_peer(registry, "T10", std::nullopt, kNow, kNow);
  Json peers = snapshot_peer_status(registry, false, kNow);
  EXPECT_EQ(keys_of(peers), (std::vector<std::string>{"clientIsolation", "enabled", "peers"}));
  EXPECT_EQ(peers["enabled"], false);
  ASSERT_EQ(peers["peers"].size(), 2u);
  EXPECT_EQ(peers["peers"][0]["terminalId"], "T10");
  // A null consensus block leaves the peer part unchanged, while an object's members are merged in
  // beside it at the same level.
  EXPECT_EQ(compose_lan_status(peers, Json()), peers);

  Json composed = compose_lan_status(peers, Json{{"role", "leader"}, {"term", 3}});
  EXPECT_EQ(keys_of(composed), (std::vector<std::string>{"clientIsolation", "enabled", "peers", "role", "term"}));
}

}  // namespace
