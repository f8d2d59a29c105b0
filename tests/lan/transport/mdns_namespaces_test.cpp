// Two real tills on a link of their own: namespaces lanA and lanB joined by a veth pair
// (10.231.0.1/24 - 10.231.0.2/24), T1 in lanA and T2 in lanB, both of tenant t1 and branch b1 with
// a roster of both at epoch 3, find each other by multicast DNS. Needs root and `ip netns`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "core/lan/transport/branch_directory.h"
#include "core/local_db/store_scope.h"
#include "tests/lan/transport/lan_transport_fixture.h"
#include "tests/support/netns.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos::testing_support {
namespace {

using namespace std::chrono_literals;

constexpr auto kDiscoveryStepWithin = 45s;
constexpr auto kFoundWithin = 10s;
constexpr auto kProbedWithin = 20s;
constexpr const char* kLanBlockMissing = "GET /api/sync/status has no LAN block with lan.enabled true";

// A till started inside a namespace, signed in there and its background worker started.
struct NamespacedTill {
  TempStoreEnv env;
  std::unique_ptr<TillProcess> process;
  std::filesystem::path scope;
  std::string token;
  pid_t pid = -1;
};

bool has_line(const std::filesystem::path& scope, const std::string& part) {
  for (const std::string& line : lan_lines_of(scope)) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string all_lan_lines(const std::filesystem::path& scope) {
  std::string text;
  for (const std::string& line : lan_lines_of(scope)) text += line + "\n";
  return text;
}

class MdnsNamespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> reason = netns_unavailable_reason()) GTEST_SKIP() << reason.value();
    // Named with the test's pid, so that parallel runs never meet.
    const std::string tag = std::to_string(::getpid());
    names_ = {"lanA-" + tag, "lanB-" + tag};
    veth_names_ = {"va" + tag, "vb" + tag};
    lan_a_ = std::make_unique<NetworkNamespace>(names_[0]);
    lan_b_ = std::make_unique<NetworkNamespace>(names_[1]);
    ASSERT_TRUE(lan_a_->ok() && lan_b_->ok());
    veth_ = std::make_unique<VethPair>(*lan_a_, veth_names_[0], "10.231.0.1/24", *lan_b_, veth_names_[1], "10.231.0.2/24");
    ASSERT_TRUE(veth_->ok());
  }

  void start_t1() {
    t1_ = start_till("T1", *lan_a_, veth_names_[0], "10.231.0.1");
    ASSERT_TRUE(t1_ != nullptr);
  }
  void start_t2() {
    t2_ = start_till("T2", *lan_b_, veth_names_[1], "10.231.0.2");
    ASSERT_TRUE(t2_ != nullptr);
  }

  void TearDown() override {
    std::vector<pid_t> pids;
    for (auto& helper : helpers_) pids.push_back(helper->pid());
    for (NamespacedTill* till : {t1_.get(), t2_.get()}) {
      if (till != nullptr) pids.push_back(till->pid);
    }
    helpers_.clear();
    t1_.reset();
    t2_.reset();
    veth_.reset();
    lan_a_.reset();
    lan_b_.reset();
    for (const std::string& name : names_) EXPECT_FALSE(network_namespace_exists(name)) << name;
    for (const std::string& name : veth_names_) EXPECT_FALSE(host_link_exists(name)) << name;
    for (pid_t pid : pids) EXPECT_FALSE(process_alive(pid)) << pid;
  }

  // Published outside (that till has no LAN and announces nothing), seeded while stopped, then
  // started inside `ns` and its worker started by a signed-in status request made from inside.
  std::unique_ptr<NamespacedTill> start_till(const std::string& terminal, const NetworkNamespace& ns,
                                             const std::string& veth, const std::string& ip) {
    auto till = std::make_unique<NamespacedTill>();
    std::string tenant_id;
    {
      TillProcess first(till->env);
      if (!first.ready()) return nullptr;
      tenant_id = publish_tenant(first, 1);
      first.stop(SIGTERM);
    }
    if (tenant_id.empty()) return nullptr;
    till->scope = till->env.app_data_dir() / industry_folder_name(1) / tenant_id;
    LanTillIds ids;
    ids.tenant_id = "t1";
    ids.branch_id = "b1";
    ids.terminal_id = terminal;
    ids.roster = {"T1", "T2"};
    ids.roster_epoch = 3;
    seed_lan_till(till->scope, ids, ca_);

    const EnvList lan_env{{"POS_LAN_MDNS_INTERFACES", veth}, {"POS_LAN_LISTEN", ip + ":7645"}};
    till->process = std::make_unique<TillProcess>(till->env, lan_env, ns.exec_prefix());
    if (!till->process->ready()) {
      ADD_FAILURE() << terminal << " did not start inside " << ns.name();
      return nullptr;
    }
    till->pid = till->process->pid();
    TestResponse status;
    const bool ran = ns.run([&] {
      till->token = sign_in(*till->process, kTestOwnerEmail, kTestOwnerPassword);
      if (!till->token.empty()) status = till->process->send("GET", "/api/sync/status", "", till->token);
    });
    if (!ran || till->token.empty() || status.status != 200) {
      ADD_FAILURE() << terminal << ": sign-in or status inside " << ns.name() << " failed (" << status.status << ") "
                    << status.body;
      return nullptr;
    }
    return till;
  }

  // The LAN port a till's listener announced ("LAN mTLS listener up on <ip>:<port>").
  static uint16_t listener_port(const NamespacedTill& till, const std::string& ip) {
    const std::string up = "LAN mTLS listener up on " + ip + ":";
    for (const std::string& line : lan_lines_of(till.scope)) {
      if (size_t at = line.find(up); at != std::string::npos) return static_cast<uint16_t>(std::stoi(line.substr(at + up.size())));
    }
    return 0;
  }

  // The sync status's `lan` block as a till sees it from inside its namespace; null when absent.
  Json lan_status(const NamespacedTill& till, const NetworkNamespace& ns) const {
    Json lan;
    ns.run([&] {
      TestResponse status = till.process->send("GET", "/api/sync/status", "", till.token);
      Json body = json_of(status);
      if (body.is_object() && body.contains("lan")) lan = body["lan"];
    });
    return lan;
  }
  static bool lan_block_built(const Json& lan) {
    return lan.is_object() && lan.contains("enabled") && lan["enabled"] == true;
  }
  static Json peer_in(const Json& lan, const std::string& terminal) {
    if (!lan.is_object() || !lan.contains("peers") || !lan["peers"].is_array()) return nullptr;
    for (const Json& peer : lan["peers"]) {
      if (peer.is_object() && peer.value("terminalId", "") == terminal) return peer;
    }
    return nullptr;
  }

  // Both tills announce, and within kFoundWithin of the later announcement have found each other.
  // The background worker starts the listener in its first round and discovery in a round after
  // the listener is bound; rounds follow the cloud's pace (30 s while it is unreachable).
  void expect_mutual_discovery(uint16_t& p1, uint16_t& p2) {
    auto announcing = [](const NamespacedTill& till, const std::string& terminal) {
      return has_line(till.scope, "mDNS announcing " + terminal + " on port ");
    };
    ASSERT_TRUE(eventually([&] { return announcing(*t1_, "T1") && announcing(*t2_, "T2"); }, kDiscoveryStepWithin))
        << "T1:\n" << all_lan_lines(t1_->scope) << "T2:\n" << all_lan_lines(t2_->scope);
    p1 = listener_port(*t1_, "10.231.0.1");
    p2 = listener_port(*t2_, "10.231.0.2");
    const std::vector<std::pair<const NamespacedTill*, std::string>> expected{
        {t1_.get(), "mDNS announcing T1 on port " + std::to_string(p1)},
        {t1_.get(), "mDNS found peer T2 at 10.231.0.2:" + std::to_string(p2) + " (epoch 3)"},
        {t2_.get(), "mDNS announcing T2 on port " + std::to_string(p2)},
        {t2_.get(), "mDNS found peer T1 at 10.231.0.1:" + std::to_string(p1) + " (epoch 3)"},
    };
    ASSERT_TRUE(eventually(
        [&] {
          for (const auto& [till, line] : expected) {
            if (!has_line(till->scope, line)) return false;
          }
          return true;
        },
        kFoundWithin))
        << "T1:\n" << all_lan_lines(t1_->scope) << "T2:\n" << all_lan_lines(t2_->scope);
  }

  // An advert helper in lanB on T2's host name.
  ChildProgram& advertise(const std::string& instance, const std::string& tenant, const std::string& branch,
                          const std::string& terminal, uint16_t port) {
    std::vector<std::string> argv = lan_b_->exec_prefix();
    const std::vector<std::string> tool{POS_TEST_BINARY_DIR "/mdns_advert_tool",
                                        "--host", "pos-t2.local", "--instance", instance, "--port", std::to_string(port),
                                        "--interface", veth_names_[1],
                                        "--txt", "tenant=" + tenant, "--txt", "branch=" + branch,
                                        "--txt", "terminal=" + terminal, "--txt", "epoch=3",
                                        "--txt", "port=" + std::to_string(port)};
    argv.insert(argv.end(), tool.begin(), tool.end());
    helpers_.push_back(std::make_unique<ChildProgram>(argv));
    return *helpers_.back();
  }

  std::vector<std::string> names_;
  std::vector<std::string> veth_names_;
  std::unique_ptr<NetworkNamespace> lan_a_;
  std::unique_ptr<NetworkNamespace> lan_b_;
  std::unique_ptr<VethPair> veth_;
  test::LanTestCa ca_;
  std::unique_ptr<NamespacedTill> t1_;
  std::unique_ptr<NamespacedTill> t2_;
  std::vector<std::unique_ptr<ChildProgram>> helpers_;
};

TEST_F(MdnsNamespaces, TheTillsFindEachOtherAndOnlyAdvertsOfTheirOwnTenantAndBranch) {
  ASSERT_NO_FATAL_FAILURE(start_t1());
  ASSERT_NO_FATAL_FAILURE(start_t2());
  uint16_t p1 = 0;
  uint16_t p2 = 0;
  ASSERT_NO_FATAL_FAILURE(expect_mutual_discovery(p1, p2));

  std::optional<std::string> outgoing;
  ASSERT_TRUE(lan_a_->run([&] { outgoing = detect_local_ipv4(boost::asio::ip::make_address_v4("10.231.0.2")); }));
  EXPECT_EQ(outgoing, "10.231.0.1");

  advertise("B2-advert", "t1", "b2", "B2T", 7990);
  advertise("T2-advert", "t2", "b1", "TT2", 7991);
  advertise("T1-echo", "t1", "b1", "T1", 7992);
  ChildProgram& x9 = advertise("X9", "t1", "b1", "X9", 7999);
  for (auto& helper : helpers_) {
    ASSERT_TRUE(helper->started());
    EXPECT_EQ(helper->read_line(10s), "announced");
  }
  const std::string x9_found = "mDNS found peer X9 at 10.231.0.2:7999 (epoch 3)";
  ASSERT_TRUE(eventually([&] { return has_line(t1_->scope, x9_found); }, kFoundWithin)) << all_lan_lines(t1_->scope);
  // Every helper had passed its probes before X9 was found, so T1 heard the others too.
  for (const char* never : {"found peer B2T", "found peer TT2", "found peer T1 "}) {
    EXPECT_FALSE(has_line(t1_->scope, never)) << never << "\n" << all_lan_lines(t1_->scope);
  }
  ASSERT_TRUE(x9.write_line("withdraw"));
  EXPECT_EQ(x9.read_line(5s), "withdrawn");
}

// What the sync status shows of the same: the peer probed over the veth, a withdrawn advert stale.
TEST_F(MdnsNamespaces, TheSyncStatusListsThePeerProbedAndAWithdrawnAdvertStale) {
  ASSERT_NO_FATAL_FAILURE(start_t1());
  ASSERT_TRUE(lan_block_built(lan_status(*t1_, *lan_a_))) << kLanBlockMissing;
  ASSERT_NO_FATAL_FAILURE(start_t2());
  uint16_t p1 = 0;
  uint16_t p2 = 0;
  ASSERT_NO_FATAL_FAILURE(expect_mutual_discovery(p1, p2));

  Json peer;
  const bool probed = eventually(
      [&] {
        peer = peer_in(lan_status(*t1_, *lan_a_), "T2");
        return peer.is_object() && peer.value("reachable", false) && peer.contains("rttMs") && !peer["rttMs"].is_null();
      },
      kProbedWithin);
  ASSERT_TRUE(probed) << peer.dump();
  EXPECT_EQ(peer["address"], "10.231.0.2:" + std::to_string(p2));
  EXPECT_EQ(peer["source"], "mdns");
  EXPECT_EQ(peer["certVerified"], true);

  advertise("B2-advert", "t1", "b2", "B2T", 7990);
  ChildProgram& x9 = advertise("X9", "t1", "b1", "X9", 7999);
  for (auto& helper : helpers_) EXPECT_EQ(helper->read_line(10s), "announced");
  EXPECT_TRUE(eventually([&] { return peer_in(lan_status(*t1_, *lan_a_), "X9").is_object(); }, kFoundWithin));
  EXPECT_TRUE(peer_in(lan_status(*t1_, *lan_a_), "B2T").is_null());
  ASSERT_TRUE(x9.write_line("withdraw"));
  EXPECT_EQ(x9.read_line(5s), "withdrawn");
  Json x9_peer;
  EXPECT_TRUE(eventually(
      [&] {
        x9_peer = peer_in(lan_status(*t1_, *lan_a_), "X9");
        return x9_peer.is_object() && x9_peer.value("source", "") == "stale";
      },
      kFoundWithin))
      << x9_peer.dump();
}

}  // namespace
}  // namespace pos::testing_support
