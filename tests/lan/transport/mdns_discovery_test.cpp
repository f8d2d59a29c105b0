// The multicast DNS discovery's readers and the discovery step's pacing. The engine itself is
// exercised on a link of its own by the namespace tests (mdns_namespaces_test.cpp).
#include "core/lan/transport/mdns_discovery.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <map>
#include <string>
#include <vector>

#include "core/lan/transport/lan_discovery.h"
#include "core/lan/transport/lan_runtime.h"
#include "tests/lan/pki/lan_pki_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using boost::asio::ip::make_address;
using testing_support::kJan2026Ms;
using testing_support::LanCloudOperation;
using testing_support::LanPkiTill;

// A LAN-ready till for the discovery step: a stub starts multicast DNS, the LAN test cloud answers
// the directory, and the wall clock moves as the test says.
class MdnsDiscovery : public LanPkiTill {
 protected:
  void SetUp() override {
    LanPkiTill::SetUp();
    // A fixed negative epoch, so the announcement tests also cover the sign.
    setup_.roster_epoch = [](const ApiState&) { return int64_t{-5}; };
    // Replaces the real daemon start. The announcement is recorded before the error is looked at,
    // so announcements_ counts failed attempts as well as successful ones.
    setup_.start_mdns = [this](const MdnsAnnouncement& announcement, MdnsLogger, const PeerRegistry&)
        -> Result<std::shared_ptr<MdnsDaemonHandle>> {
      announcements_.push_back(announcement);
      // Read at each call, so a test can set start_error_ after SetUp.
      if (!start_error_.empty()) return fail(start_error_);
      return std::make_shared<MdnsDaemonHandle>();
    };
    // Discovery does nothing while the listener port is 0, so the fixture pretends one is bound.
    lan_runtime(state_).lan_listener_port.store(7646);
  }
  // Runs one discovery step at the given wall-clock time. The clock is set first because the step
  // compares it with the times of the earlier attempts.
  void cycle_at(int64_t ms) {
    set_now(ms);
    start_lan_discovery(state_, setup_);
  }
  // A report is a PUT of this till's own entry to the directory and a lookup is a GET; both are
  // counted from what the test cloud received.
  size_t reports() const { return cloud_->requests(LanCloudOperation::directory_put).size(); }
  size_t lookups() const { return cloud_->requests(LanCloudOperation::directory_get).size(); }
  // Counts lines, not occurrences: a line holding the part twice counts once.
  size_t lines_with(const std::string& part) const {
    size_t count = 0;
    for (const std::string& line : lan_lines()) count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
  }

  LanDiscoverySetup setup_;
  // One entry for each call of the start stub, in order.
  std::vector<MdnsAnnouncement> announcements_;
  // While not empty, the start stub fails with this text.
  std::string start_error_;
};

TEST_F(MdnsDiscovery, TheHostNameIsMadeFromTheTerminalId) {
  // Each character outside the allowed set becomes one dash, then dashes at both ends are dropped:
  // the space and the # of "Till #1" give two dashes. When nothing is left the name falls back to
  // pos-terminal. Ä is two bytes but one character and so gives one dash. The literals are split
  // because a hex escape would swallow a following 2 or a.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Till #1", "pos-till--1.local."},
      {"-- --", "pos-terminal.local."},
      {"", "pos-terminal.local."},
      {"Kasse-\xC3\x84" "2", "pos-kasse--2.local."},
      {"T1", "pos-t1.local."},
      {"\xFF" "a\xFF", "pos-a.local."},
  };
  for (const auto& [terminal, host] : cases) EXPECT_EQ(mdns_host_name(terminal), host) << terminal;
  const std::string label = mdns_host_label(std::string(60, 'Q'));
  EXPECT_EQ(label, std::string(48, 'q'));
  // The cut to 48 characters comes after the dashes at the ends are dropped: 47 letters, a dash
  // and b make 49, and cutting the b leaves a dash at the end that stays.
  EXPECT_EQ(mdns_host_label(std::string(47, 'a') + " b"), std::string(47, 'a') + "-");
}

TEST_F(MdnsDiscovery, TheTxtRecordCarriesFivePropertiesInOrder) {
  const MdnsAnnouncement announcement{"t1", "b1", "T1", -5, 7646};
  const std::vector<std::pair<std::string, std::string>> expected{
      {"tenant", "t1"}, {"branch", "b1"}, {"terminal", "T1"}, {"epoch", "-5"}, {"port", "7646"}};
  EXPECT_EQ(build_mdns_txt_properties(announcement), expected);
  // And so they go on the wire.
  EXPECT_EQ(mdns_txt_wire_bytes(expected), std::string("\x09tenant=t1\x09" "branch=b1\x0bterminal=T1\x08" "epoch=-5\x09port=7646"));
}

// A resolved service in which only the TXT properties vary. service_port is left alone, since the
// advert takes its port from the TXT record.
MdnsResolvedService advert_with(std::vector<MdnsTxtProperty> txt) {
  MdnsResolvedService service;
  service.instance = "T2";
  service.txt = std::move(txt);
  service.addresses = {make_address("192.168.1.20")};
  return service;
}

// The five valid properties with the one under `key` replaced. An empty optional stands for a key
// given without a value, which differs from an empty value.
std::vector<MdnsTxtProperty> txt_with(const std::string& key, std::optional<std::string> value) {
  std::vector<MdnsTxtProperty> txt{{"tenant", "t1"}, {"branch", "b1"}, {"terminal", "T2"}, {"epoch", "3"}, {"port", "7645"}};
  bool replaced = false;
  for (auto& property : txt) {
    if (property.first == key) {
      property.second = std::move(value);
      replaced = true;
    }
  }
  if (!replaced) txt.emplace_back(key, std::move(value));
  return txt;
}

TEST_F(MdnsDiscovery, AnAdvertIsReadOnlyWhenEveryPropertyHolds) {
  struct Case {
    const char* name;
    std::vector<MdnsTxtProperty> txt;
    std::optional<int64_t> epoch;  // none: no advert
    // Compared only when an advert is expected, so the rows that expect none leave it at 0.
    uint16_t port = 0;
  };
  std::vector<MdnsTxtProperty> no_branch = txt_with("branch", "b1");
  // txt_with keeps the order of its list, so the branch is the second entry.
  no_branch.erase(no_branch.begin() + 1);
  // The edges of both numbers: a port must lie in 1 to 65535, an epoch must fit a signed 64-bit
  // integer, so 9223372036854775808 is one too many while the lowest negative value still passes.
  // Spaces around a number and a leading plus are accepted, trailing letters are not. One bad
  // property drops the whole advert.
  const std::vector<Case> cases{
      {"complete", txt_with("port", "7645"), 3, 7645},
      {"port 0", txt_with("port", "0"), std::nullopt},
      {"port 65536", txt_with("port", "65536"), std::nullopt},
      {"port -1", txt_with("port", "-1"), std::nullopt},
      {"port without value", txt_with("port", std::nullopt), std::nullopt},
      {"port with a plus", txt_with("port", "+7645"), 3, 7645},
      {"port in spaces", txt_with("port", " 7645 "), 3, 7645},
      {"port 65535", txt_with("port", "65535"), 3, 65535},
      {"epoch 12a", txt_with("epoch", "12a"), std::nullopt},
      {"epoch in spaces", txt_with("epoch", " -5 "), -5, 7645},
      {"epoch with a plus", txt_with("epoch", "+9"), 9, 7645},
      {"epoch past 64 bits", txt_with("epoch", "9223372036854775808"), std::nullopt},
      {"lowest epoch", txt_with("epoch", "-9223372036854775808"), INT64_MIN, 7645},
      {"epoch without value", txt_with("epoch", std::nullopt), std::nullopt},
      {"empty tenant", txt_with("tenant", ""), std::nullopt},
      {"terminal of spaces", txt_with("terminal", "  \t "), std::nullopt},
      {"value-less branch", txt_with("branch", std::nullopt), std::nullopt},
      {"no branch", no_branch, std::nullopt},
      {"non-UTF-8 tenant", txt_with("tenant", "t\xFF"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PeerAdvert> advert = read_peer_advert(advert_with(c.txt));
    // Checked before any field is read; a mismatch stops the test, so the dereferences below have
    // a value on both sides.
    ASSERT_EQ(advert.has_value(), c.epoch.has_value());
    if (!advert) continue;
    EXPECT_EQ(advert->tenant, "t1");
    EXPECT_EQ(advert->branch, "b1");
    EXPECT_EQ(advert->epoch, *c.epoch);
    EXPECT_EQ(advert->port, c.port);
  }
  // Values are trimmed; a key given twice counts by its first occurrence.
  std::vector<MdnsTxtProperty> twice = txt_with("terminal", " T2 ");
  twice.emplace_back("terminal", "T9");
  EXPECT_EQ(read_peer_advert(advert_with(twice))->terminal, "T2");
  // A port key without a value reads as empty text, whereas a missing key reads as no value at
  // all.
  EXPECT_EQ(read_txt_port(advert_with(txt_with("port", std::nullopt))), "");
  EXPECT_EQ(read_txt_port(advert_with({{"tenant", "t1"}})), std::nullopt);
}

TEST_F(MdnsDiscovery, APrivateIpv4AddressIsChosenFirst) {
  auto list = [](std::vector<const char*> texts) {
    std::vector<boost::asio::ip::address> addresses;
    for (const char* text : texts) addresses.push_back(make_address(text));
    return addresses;
  };
  const std::vector<std::pair<std::vector<const char*>, std::optional<std::string>>> cases{
      {{"8.8.8.8", "192.168.1.20"}, "192.168.1.20"},
      {{"172.32.0.1", "172.16.0.9"}, "172.16.0.9"},
      {{"8.8.8.8", "1.1.1.1"}, "8.8.8.8"},
      {{"fe80::1", "8.8.8.8", "10.1.2.3"}, "10.1.2.3"},
      {{"169.254.3.4", "10.0.0.1"}, "169.254.3.4"},
      {{"2001:db8::5", "fe80::1"}, "2001:db8::5"},
      {{}, std::nullopt},
  };
  for (const auto& [addresses, chosen] : cases) {
    std::optional<boost::asio::ip::address> got = choose_peer_ip(list(addresses));
    EXPECT_EQ(got ? std::optional<std::string>(got->to_string()) : std::nullopt, chosen);
  }
}

TEST_F(MdnsDiscovery, TheInterfaceSettingNamesTheInterfacesToUse) {
  // No value means that no restriction was set; an empty list, from "none", means that no
  // interface may be used. A blank setting counts as unset, and empty items between commas are
  // dropped.
  EXPECT_EQ(parse_mdns_interfaces(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_mdns_interfaces("  "), std::nullopt);
  EXPECT_EQ(parse_mdns_interfaces("none"), std::vector<std::string>{});
  EXPECT_EQ(parse_mdns_interfaces(" eth0, wlan0 ,,"), (std::vector<std::string>{"eth0", "wlan0"}));

  testing_support::ScopedEnv env;
  env.set("POS_LAN_MDNS_INTERFACES", "none");
  PeerRegistry registry;
  Result<std::shared_ptr<MdnsDaemonHandle>> started =
      start_mdns_discovery(MdnsAnnouncement{"t1", "b1", "T1", 3, 7645}, {}, registry);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "mDNS daemon failed to start: no interface allowed");
  // A failed start leaves the registry's start time at 0, as if discovery had never begun.
  EXPECT_EQ(registry.discovery_started_ms.load(), 0);
}

TEST_F(MdnsDiscovery, HelpNamesTheInterfaceSetting) {
  testing_support::TempStoreEnv env;
  testing_support::TillProcess till({"--help"}, env);
  ASSERT_TRUE(till.started());
  std::string text;
  // Stops reading at the first mention of the setting; the bound of 200 lines ends the loop if it
  // never comes.
  for (int i = 0; i < 200 && text.find("POS_LAN_MDNS_INTERFACES") == std::string::npos; ++i) text += till.read_line() + "\n";
  EXPECT_NE(text.find("POS_LAN_MDNS_INTERFACES"), std::string::npos) << text;
}

// All events are queued and the channel is closed before the loop runs, so run_mdns_event_loop
// works through them on this thread and returns. The test then compares the log lines and the
// registry records it left.
TEST_F(MdnsDiscovery, TheEventLoopRecordsTheTillsOfItsOwnBranchAndNotesRemovals) {
  set_now(kJan2026Ms);
  PeerRegistry registry;
  MdnsEventChannel channel;
  auto resolved = [](const std::string& tenant, const std::string& branch, const std::string& terminal,
                     std::vector<const char*> addresses) {
    MdnsResolvedService service;
    service.instance = terminal;
    // Differs from the port in the TXT record, so the 7646 expected below proves which of the two
    // is used.
    service.service_port = 9999;
    service.txt = {{"tenant", tenant}, {"branch", branch}, {"terminal", terminal}, {"epoch", "3"}, {"port", "7646"}};
    for (const char* text : addresses) service.addresses.push_back(make_address(text));
    return service;
  };
  // The first four adverts must leave no trace: another branch, another tenant, this till itself,
  // and a till without an address.
  channel.push(resolved("t1", "b2", "B2", {"10.0.0.2"}));
  channel.push(resolved("t2", "b1", "X2", {"10.0.0.3"}));
  channel.push(resolved("t1", "b1", "T1", {"10.0.0.4"}));
  channel.push(resolved("t1", "b1", "NOADDR", {}));
  channel.push(MdnsOtherEvent{});
  channel.push(resolved("t1", "b1", "T2", {"8.8.8.8", "192.168.1.20"}));
  // Without an IPv4 address the first IPv6 address is taken; the log puts it in brackets to set it
  // apart from the port.
  channel.push(resolved("t1", "b1", "T3", {"fe80::1", "2001:db8::7"}));
  // The escape character is written out in the log line, while the registry keeps the terminal id
  // as received.
  channel.push(resolved("t1", "b1", "T\x1b[4", {"10.0.0.5"}));
  // The removal of this till's own name adds no record, which the count of four below confirms.
  channel.push(MdnsRemovedService{"_posbranch._tcp.local.", "T1"});
  channel.push(MdnsRemovedService{"_posbranch._tcp.local.", "T3"});
  channel.push(MdnsRemovedService{"_posbranch._tcp.local.", "till.1"});
  channel.close();

  std::vector<std::string> lines;
  run_mdns_event_loop("t1", "b1", "T1", channel, [&](std::string_view line) { lines.emplace_back(line); }, registry);

  const std::vector<std::string> expected_lines{
      "mDNS found peer T2 at 192.168.1.20:7646 (epoch 3)",
      "mDNS found peer T3 at [fe80::1]:7646 (epoch 3)",
      "mDNS found peer T\\u001b[4 at 10.0.0.5:7646 (epoch 3)",
  };
  // Only the three accepted tills are logged; neither removals nor ignored adverts write a line.
  EXPECT_EQ(lines, expected_lines);
  std::map<std::string, PeerRecord> records;
  for (PeerRecord& record : list_known_peers(registry)) records[record.terminal_id] = record;
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records.at("T2").address, boost::asio::ip::tcp::endpoint(make_address("192.168.1.20"), 7646));
  EXPECT_EQ(records.at("T2").mdns_seen_ms, kJan2026Ms);
  // A removal clears the time of the last sighting but keeps the record of T3.
  EXPECT_FALSE(records.at("T3").mdns_seen_ms.has_value()) << "withdrawn";
  EXPECT_TRUE(records.contains("T\x1b[4"));
  // A removal of a till never heard of leaves an empty record, its name whole.
  ASSERT_TRUE(records.contains("till.1"));
  EXPECT_FALSE(records.at("till.1").address.has_value());
}

TEST_F(MdnsDiscovery, NothingHappensWithTheLanOffOrNoListenerBound) {
  // The value TRUE in capitals does not switch the LAN on, so the first cycle is stopped by the
  // setting and the second, with the LAN on, by the missing port.
  set_lan_enabled("TRUE");
  cycle_at(kJan2026Ms);
  set_lan_enabled("true");
  lan_runtime(state_).lan_listener_port.store(0);
  cycle_at(kJan2026Ms + 1);
  EXPECT_TRUE(announcements_.empty());
  EXPECT_TRUE(cloud_->requests().empty());
  // An idle cycle must not record an attempt, or the first real one would have to wait out the
  // interval.
  EXPECT_EQ(lan_runtime(state_).last_mdns_attempt_ms.load(), 0);
}

TEST_F(MdnsDiscovery, TheFirstCycleStartsAnnouncesReportsAndLooksUpThenNeverStartsAgain) {
  cycle_at(kJan2026Ms);
  ASSERT_EQ(announcements_.size(), 1u);
  EXPECT_EQ(announcements_[0].tenant, "t1");
  EXPECT_EQ(announcements_[0].branch, "b1");
  EXPECT_EQ(announcements_[0].terminal, "T1");
  EXPECT_EQ(announcements_[0].epoch, -5);
  EXPECT_EQ(announcements_[0].port, 7646);
  EXPECT_EQ(reports(), 1u);
  EXPECT_EQ(lookups(), 1u);
  EXPECT_EQ(lines_with("mDNS announcing T1 on port 7646"), 1u);
  EXPECT_TRUE(lan_runtime(state_).mdns_daemon_slot != nullptr);

  // 59'999 ms is one millisecond short of the lookup interval and causes nothing. The ten minutes
  // between the last two cycles add one report and one lookup, not one for each interval missed.
  for (int64_t ms : {kJan2026Ms + 59'999, kJan2026Ms + 60'000, kJan2026Ms + 300'000, kJan2026Ms + 900'000}) {
    cycle_at(ms);
  }
  EXPECT_EQ(announcements_.size(), 1u) << "running stays running";
  EXPECT_EQ(lines_with("mDNS announcing"), 1u);
  EXPECT_EQ(reports(), 3u);  // at 0, 300000 and 900000
  EXPECT_EQ(lookups(), 4u);  // at 0, 60000, 300000 and 900000
}

TEST_F(MdnsDiscovery, AFailingStartIsLoggedOncePerFiveMinutesWhileTheDirectoryGoesOn) {
  start_error_ = "mDNS daemon failed to start: no interface allowed";
  // Cycles come twice as often as the shortest interval, 21 in all, so the counts below are set by
  // the pacing and not by the number of calls.
  for (int64_t s = 0; s <= 600; s += 30) cycle_at(kJan2026Ms + s * 1000);
  // A failed start uses up its interval like a successful one would, so the retries are five
  // minutes apart, and each writes its one line.
  EXPECT_EQ(announcements_.size(), 3u);  // at 0, 300 and 600 s
  EXPECT_EQ(lines_with("mDNS start failed (directory fallback active): mDNS daemon failed to start: no interface allowed"),
            3u);
  EXPECT_EQ(reports(), 3u);
  EXPECT_EQ(lookups(), 11u);  // every 60 s from 0 to 600
  // The slot stays empty after a failure, which is what lets later cycles try again.
  EXPECT_TRUE(lan_runtime(state_).mdns_daemon_slot == nullptr);

  // A clock set back counts as no time passed.
  cycle_at(kJan2026Ms);
  // The last attempts are stamped at 600 s, so a clock back at 0 gives a negative difference, and
  // neither the start nor the lookup comes due.
  EXPECT_EQ(announcements_.size(), 3u);
  EXPECT_EQ(lookups(), 11u);
}

TEST_F(MdnsDiscovery, WithoutACloudContextTheAttemptCountsWithoutALine) {
  // A sync runtime whose only step set here fails, as on a till without a configured API address.
  auto no_cloud = std::make_shared<SyncRuntime>();
  no_cloud->steps.build_cloud_context = [](const ApiState&) -> Result<CloudContext> {
    return fail("POS API URL is not configured");
  };
  const std::shared_ptr<const SyncRuntime> kept = state_.sync;
  state_.sync = no_cloud;
  cycle_at(kJan2026Ms);
  EXPECT_TRUE(announcements_.empty());
  // The attempt is stamped although the start stub was never reached, so the five minutes run from
  // here.
  EXPECT_EQ(lan_runtime(state_).last_mdns_attempt_ms.load(), kJan2026Ms);
  EXPECT_EQ(lines_with("mDNS"), 0u);
  // The missing context silences only the mDNS side; the report and the lookup each say why they
  // were put off.
  EXPECT_EQ(lines_with("directory self-report deferred: POS API URL is not configured"), 1u);
  EXPECT_EQ(lines_with("directory fetch deferred: POS API URL is not configured"), 1u);

  state_.sync = kept;
  // The cloud context works again, but the stamp from the first cycle still holds: one millisecond
  // short of 300'000 nothing starts, and the next cycle starts it.
  cycle_at(kJan2026Ms + 299'999);
  EXPECT_TRUE(announcements_.empty()) << "the next attempt waits its five minutes";
  cycle_at(kJan2026Ms + 300'000);
  EXPECT_EQ(announcements_.size(), 1u);
}

TEST_F(MdnsDiscovery, RacingCallersTakeEachIntervalOnce) {
  std::vector<std::thread> callers;
  // The clock is set once before the threads begin, so all eight callers see the same time and
  // find every interval due. One caller may claim each; the others must see it as taken.
  set_now(kJan2026Ms);
  for (int i = 0; i < 8; ++i) callers.emplace_back([this] { start_lan_discovery(state_, setup_); });
  // The counts are read only after every caller has finished.
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(announcements_.size(), 1u);
  EXPECT_EQ(reports(), 1u);
  EXPECT_EQ(lookups(), 1u);
}

}  // namespace
}  // namespace pos
