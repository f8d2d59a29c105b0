/*
 * Exercises both directions of the branch directory against a scripted cloud: reading the other
 * tills' entries and reporting this till's own. A lookup reply is first deserialized as a whole,
 * then its entries go into the peer registry, where an address is kept only if it is an IP literal
 * with a port. The tests read the outcome from two places, the registry's records and the requests
 * the cloud stub received. A self-report depends on the listener port held in the shared runtime:
 * while that is 0, nothing is sent.
 */
#include "core/lan/transport/branch_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/local_db/document_layer.h"
#include "core/sync/device_credential.h"
#include "tests/lan/pki/lan_pki_fixture.h"

namespace pos {
namespace {

using testing_support::kJan2026Ms;
using testing_support::LanCloudOperation;
using testing_support::LanCloudRequest;
using testing_support::LanPkiTill;
using testing_support::stub_reply;

constexpr int64_t kT = kJan2026Ms;
// Set 42 seconds before kT so that the entry's own update time and the time of the lookup cannot
// be mistaken for each other in the records.
constexpr int64_t kUpdated = kT - 42'000;

std::optional<std::string> address_of(const PeerRecord& record) {
  if (!record.address) return std::nullopt;
  const auto ip = record.address->address();
  return (ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string()) + ":" + std::to_string(record.address->port());
}

class LanDirectory : public LanPkiTill {
 protected:
  const PeerRegistry& registry() const { return lan_runtime(state_).peers; }
  // Keyed by terminal id, so the tests can ask for one till without depending on the order in
  // which the registry lists them.
  std::map<std::string, PeerRecord> records() const {
    std::map<std::string, PeerRecord> out;
    for (PeerRecord& record : list_known_peers(registry())) out[record.terminal_id] = std::move(record);
    return out;
  }
  void answer_lookup(const Json& reply) { cloud_->script(LanCloudOperation::directory_get, stub_reply(200, reply.dump()), 1); }
  std::vector<LanCloudRequest> lookups() const { return cloud_->requests(LanCloudOperation::directory_get); }
  std::vector<LanCloudRequest> reports() const { return cloud_->requests(LanCloudOperation::directory_put); }
};

TEST_F(LanDirectory, TheReadersTakeObjectsAndPositionalArraysAndRefuseWrongShapes) {
  struct Case {
    const char* name;
    Json reply;
    std::string error;  // empty: reads
  };
  // In the positional form the outer array is the response, its first element the list of peers,
  // and each peer has exactly four elements in the order terminalId, lanIp, apiPort, updatedAt.
  // Three elements are reported as a missing updatedAt, five as a wrong length. In the object form
  // unknown members such as x and y are ignored, and only terminalId and updatedAt are required.
  const std::vector<Case> cases{
      {"object with every member", Json::parse(R"({"peers":[{"terminalId":"T2","lanIp":"10.0.0.7","apiPort":7645,"updatedAt":5,"x":1}],"y":2})"), ""},
      {"positional arrays", Json::parse(R"([[["T2","10.0.0.7",7645,5]]])"), ""},
      {"no peers", Json::object(), ""},
      {"nulls", Json::parse(R"({"peers":[{"terminalId":"T2","lanIp":null,"apiPort":null,"updatedAt":5}]})"), ""},
      {"not an object", Json("peers"), "invalid type, expected struct DirectoryResponse"},
      {"an entry not an object", Json::parse(R"({"peers":[7]})"), "invalid type, expected struct DirectoryPeer"},
      {"no updatedAt", Json::parse(R"({"peers":[{"terminalId":"T2"}]})"), "missing field `updatedAt`"},
      {"no terminalId", Json::parse(R"({"peers":[{"updatedAt":5}]})"), "missing field `terminalId`"},
      {"a fractional time", Json::parse(R"({"peers":[{"terminalId":"T2","updatedAt":5.5}]})"),
       "invalid type for `updatedAt`, expected i64"},
      {"a port past 16 bits", Json::parse(R"({"peers":[{"terminalId":"T2","apiPort":65536,"updatedAt":5}]})"),
       "invalid type for `apiPort`, expected u16 or null"},
      {"a negative port", Json::parse(R"({"peers":[{"terminalId":"T2","apiPort":-1,"updatedAt":5}]})"),
       "invalid type for `apiPort`, expected u16 or null"},
      {"an address as a number", Json::parse(R"({"peers":[{"terminalId":"T2","lanIp":7,"updatedAt":5}]})"),
       "invalid type for `lanIp`, expected a string or null"},
      {"peers not a list", Json::parse(R"({"peers":{}})"), "invalid type for `peers`, expected a sequence"},
      {"a short positional entry", Json::parse(R"([[["T2","10.0.0.7",7645]]])"), "missing field `updatedAt`"},
      {"a long positional entry", Json::parse(R"([[["T2",null,null,5,1]]])"),
       "invalid length 5, expected struct DirectoryPeer with 4 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<DirectoryResponse> read = deserialize_directory_response(c.reply);
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << read.error().message;
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message, c.error);
    }
  }
  Result<DirectoryPeer> peer = deserialize_directory_peer(Json::parse(R"(["T2","10.0.0.7",7645,5])"));
  ASSERT_TRUE(peer.ok());
  EXPECT_EQ(peer->terminal_id, "T2");
  EXPECT_EQ(peer->lan_ip, "10.0.0.7");
  EXPECT_EQ(peer->api_port, 7645);
  EXPECT_EQ(peer->updated_at, 5);
}

TEST_F(LanDirectory, AnAddressIsAWholeIpLiteral) {
  for (const char* literal : {"192.168.1.20", "10.0.0.7", "fe80::1", "::ffff:10.0.0.7", "2001:DB8::5"}) {
    EXPECT_TRUE(parse_ip_literal(literal).has_value()) << literal;
  }
  // Near misses that a lenient parser might let through: surrounding blanks, a host name, a zone
  // suffix, too few or too many parts, a part above 255, brackets, a port, and hexadecimal.
  for (const char* other : {"", " 192.168.1.20", "192.168.1.20 ", "till-2.local", "fe80::1%eth0", "1.2.3", "256.1.1.1",
                            "1.2.3.4.5", "[fe80::1]", "10.0.0.7:7645", "0x7f.0.0.1"}) {
    EXPECT_FALSE(parse_ip_literal(other).has_value()) << other;
  }
}

TEST_F(LanDirectory, TheLookupRecordsTheBranchsEntriesWithUsableAddresses) {
  // The space and the slash in the branch id have to arrive percent-encoded, as a%20b%2Fc, or the
  // slash would change the query's text.
  set_draft("a b/c", "T1");
  // T4 is already known with a good address, seen 1 ms before the lookup. Its new entry has a
  // leading blank in lanIp, so the old address must survive while the seen time still moves on to
  // kT.
  record_directory_peer(registry(), "T4", boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("10.0.0.4"), 7645),
                        kUpdated, kT - 1);
  // A discarded value leaves the member out altogether, while nullptr writes an explicit null. T7
  // uses the first for its port, T6 the second for its address.
  auto entry = [](const char* terminal, Json ip, Json port) {
    Json made{{"terminalId", terminal}, {"updatedAt", kUpdated}};
    if (!ip.is_discarded()) made["lanIp"] = ip;
    if (!port.is_discarded()) made["apiPort"] = port;
    return made;
  };
  const Json absent(Json::value_t::discarded);
  answer_lookup(Json{{"peers",
                      {entry("T1", "192.168.1.99", 7645), entry("T2", "192.168.1.20", 7646), entry("T3", "fe80::1", 7646),
                       entry("T4", " 192.168.1.20", 7646), entry("T5", "till-2.local", 7646), entry("T6", nullptr, 7646),
                       entry("T7", "192.168.1.27", absent)}}});
  ASSERT_TRUE(lookup_branch_directory(state_).ok());

  ASSERT_EQ(lookups().size(), 1u);
  EXPECT_EQ(lookups()[0].target, "/api/branch-lan/directory?branchId=a%20b%2Fc");
  EXPECT_EQ(lookups()[0].bearer, kOnboardingKey);
  EXPECT_EQ(lookups()[0].terminal_id, "T1");
  const auto found = records();
  EXPECT_FALSE(found.contains("T1")) << "this till's own entry";
  const std::map<std::string, std::optional<std::string>> expected{
      {"T2", "192.168.1.20:7646"}, {"T3", "[fe80::1]:7646"}, {"T4", "10.0.0.4:7645"},
      {"T5", std::nullopt},        {"T6", std::nullopt},     {"T7", std::nullopt}};
  // T5, T6 and T7 are recorded without an address: an unusable lanIp or an absent port costs a
  // peer its address but not its place in the registry.
  for (const auto& [terminal, address] : expected) {
    ASSERT_TRUE(found.contains(terminal)) << terminal;
    EXPECT_EQ(address_of(found.at(terminal)), address) << terminal;
    EXPECT_EQ(found.at(terminal).directory_updated_at_ms, kUpdated) << terminal;
    EXPECT_EQ(found.at(terminal).directory_seen_ms, kT) << terminal;
  }
}

TEST_F(LanDirectory, AnEmptyReplyRecordsNothingAndAnUnreadableOneTouchesNothing) {
  answer_lookup(Json::object());
  ASSERT_TRUE(lookup_branch_directory(state_).ok());
  EXPECT_TRUE(records().empty());

  // T2's entry is complete and only T3 lacks updatedAt, yet T2 must not be recorded either: one
  // bad entry rejects the reply before anything reaches the registry.
  answer_lookup(Json::parse(R"({"peers":[{"terminalId":"T2","lanIp":"10.0.0.7","apiPort":7645,"updatedAt":1},
                                          {"terminalId":"T3","lanIp":"10.0.0.8","apiPort":7645}]})"));
  Status failed = lookup_branch_directory(state_);
  ASSERT_FALSE(failed.ok());
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this prefix.
  EXPECT_EQ(failed.error().message.rfind("unusable cloud response: ", 0), 0u) << failed.error().message;
  EXPECT_TRUE(records().empty());
}

TEST_F(LanDirectory, ARefusedDeviceCredentialIsRevokedWithoutARetry) {
  const std::string device = "dvc_" + std::string(64, 'c');
  ASSERT_TRUE(store_device_credential(scope_, {"d1", device, false}).ok());
  cloud_->refuse_bearer(device);
  Status failed = lookup_branch_directory(state_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "This till's cloud access was revoked. Ask your administrator for a new setup code.");
  // One request, carrying the device credential, shows that the lookup did not try again with the
  // onboarding key. The refusal is also stored, which the last check reads back.
  ASSERT_EQ(lookups().size(), 1u);
  EXPECT_EQ(lookups()[0].bearer, device);
  EXPECT_TRUE(read_device_credential(state_)->revoked);
}

TEST_F(LanDirectory, TheSelfReportSendsThisTillsEntryOnceTheListenerIsBound) {
  ASSERT_TRUE(report_directory_entry(state_).ok());
  EXPECT_TRUE(cloud_->requests().empty()) << "port 0 sends nothing";

  // Storing a port here plays the part of a listener that has bound, which is the condition for a
  // report to go out.
  lan_runtime(state_).lan_listener_port.store(7645);
  ASSERT_TRUE(report_directory_entry(state_, [] { return detect_local_ipv4(boost::asio::ip::make_address_v4("127.0.0.1")); }).ok());
  ASSERT_TRUE(report_directory_entry(state_, [] { return std::optional<std::string>("10.0.0.7"); }).ok());
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/branch-lan/directory");
  EXPECT_EQ(sent[0].bearer, kOnboardingKey);
  // Comparing the raw text pins more than the values: an unknown lanIp is sent as an explicit null
  // and not left out.
  EXPECT_EQ(sent[0].raw_body, R"({"apiPort":7645,"branchId":"b1","lanIp":null,"terminalId":"T1"})");
  EXPECT_EQ(sent[1].raw_body, R"({"apiPort":7645,"branchId":"b1","lanIp":"10.0.0.7","terminalId":"T1"})");

  cloud_->script(LanCloudOperation::directory_put, stub_reply(500, R"({"error":"down"})"), 1);
  Status failed = report_directory_entry(state_, [] { return std::nullopt; });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message.rfind("cloud rejected the request with HTTP 500", 0), 0u) << failed.error().message;
}

TEST_F(LanDirectory, LoopbackIsNoOutgoingAddress) {
  EXPECT_FALSE(detect_local_ipv4(boost::asio::ip::make_address_v4("127.0.0.1")).has_value());
}

}  // namespace
}  // namespace pos
