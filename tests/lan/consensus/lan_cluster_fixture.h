#pragma once
// Tills of branch b1 in one process, each with its own store (seed_lan_till), LAN runtime and
// listener on a free loopback port, all of one signed roster. The peer registries are seeded with
// directory sightings, so every till finds the others on 127.0.0.1 alone.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/lan/consensus/consensus_runtime.h"
#include "core/lan/transport/lan_listener.h"
#include "core/lan/transport/lan_runtime.h"
#include "tests/support/lan_test_ca.h"
#include "tests/support/lan_till_seed.h"
#include "tests/support/temp_store_env.h"

namespace consensus_test {

using tcp = boost::asio::ip::tcp;

struct ClusterTill {
  std::string id;
  std::filesystem::path scope;
  pos::ApiState state;
  std::shared_ptr<pos::LanRuntime> lan;
  pos::testing_support::LanTerminalCredentials credentials;
  bool listening = false;
  size_t seeded_lines = 0;  // the "lan" lines its seeding wrote

  pos::ConsensusRuntime& consensus() const { return pos::consensus_runtime(*lan); }
  uint16_t port() const { return static_cast<uint16_t>(lan->lan_listener_port.load()); }
  tcp::endpoint endpoint() const;
};

// Waits for `done`, looking every few milliseconds, for at most `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The "lan" lines of a store's logs at `level` ("INFO", "ERROR").
std::vector<std::string> lan_lines(const std::filesystem::path& scope, const std::string& level = "INFO");

// The INFO "lan" lines the till wrote after its seeding.
std::vector<std::string> new_lan_lines(const ClusterTill& till);

// A node's reading under its lock; none while the till has no node.
struct NodeView {
  pos::NodeRole role = pos::NodeRole::discovering;
  std::optional<std::string> leader;
  int64_t term = 0;
  int64_t commit_seq = 0;
};
std::optional<NodeView> view_node(const ClusterTill& till);

// The verified identity of a till's certificate, as a listener hands it to a route.
pos::PeerIdentity identity_of(const ClusterTill& till);

// A port that takes connections and never says a word, as a till hung mid-answer would.
class SilentPeer {
 public:
  SilentPeer() : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentPeer() {
    io_.stop();
    thread_.join();
  }
  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) return;
      held_.push_back(std::move(socket));
      accept();
    });
  }
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<tcp::socket> held_;
  std::thread thread_;
};

class LanCluster : public ::testing::Test {
 protected:
  void TearDown() override;

  // A till of the roster `roster` with its store seeded and `settings` stored; not started.
  ClusterTill& add_till(const std::string& id, const std::vector<std::string>& roster,
                        const std::map<std::string, std::string>& settings = {});
  ClusterTill& till(const std::string& id) { return *tills_.at(id); }
  // The till's listener with the consensus route hook (or `hooks`), once it has bound.
  void start_listener(ClusterTill& till, std::optional<pos::LanRouteHooks> hooks = std::nullopt,
                      std::function<pos::Result<pos::LanServerCredentials>()> credentials = {});
  void stop_listener(ClusterTill& till);
  // `till` learns that `peer` listens at `address` from the branch directory.
  void record_peer(ClusterTill& till, const std::string& peer, const tcp::endpoint& address);
  // Every till learns every other till's listener.
  void seed_registries();
  // The node thread, started as the background worker starts it; passes every 20 ms.
  void start_node(ClusterTill& till);
  void stop_node(ClusterTill& till);
  void set_setting(ClusterTill& till, const std::string& key, const std::string& value);

  // Does what the leader's roster publishing does: proposes the roster step the node plans, unless
  // the leader's node thread did already.
  bool publish_roster(ClusterTill& leader);

  // The one till whose node leads, when exactly one does.
  std::optional<std::string> sole_leader();

  // Tills `ids`, all of roster `ids`, listening, known to each other and running their nodes.
  void start_cluster(const std::vector<std::string>& ids, const std::map<std::string, std::string>& settings);
  // Exactly one leader among `ids`, the others its followers, all with a live quorum.
  bool settled(const std::vector<std::string>& ids, std::string* leader);

  // A till whose node one pass has made, without a thread.
  ClusterTill& add_till_with_node(const std::string& id, const std::vector<std::string>& roster);
  // Runs `step` on the till's node under its lock, at the node's now.
  void on_node(ClusterTill& till, const std::function<void(pos::ConsensusNode&, int64_t now, pos::LanOutbox&)>& step);
  // The till leads term 1 of roster {till, "T2"} with T2's vote and its log holds `held` entries, the
  // first the one its term opened with; T2 holds and has acknowledged them all.
  void lead_with(ClusterTill& till, int64_t held);

  pos::testing_support::TempStoreEnv env_;
  pos::test::LanTestCa ca_;
  std::map<std::string, std::unique_ptr<ClusterTill>> tills_;
};

}  // namespace consensus_test
