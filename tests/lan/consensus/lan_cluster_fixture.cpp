/*
 * Runs a cluster of tills inside one test process, each with its own store, certificates, loopback
 * listener and consensus node. Listeners have to be bound before peers are recorded, because a
 * till's port is known only then, and the node threads start last. A test can let those threads
 * elect a leader and poll the outcome, or make a node without a thread and feed it messages by
 * hand. Both ways reach the node through the till's consensus runtime, under its node lock.
 */
#include "tests/lan/consensus/lan_cluster_fixture.h"

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/api_runtime/tenant_settings.h"
#include "core/base/time_ids.h"
#include "core/lan/consensus/consensus_dispatch.h"
#include "core/lan/consensus/consensus_pass.h"
#include "core/lan/consensus/consensus_thread.h"
#include "core/lan/pki/lan_pki_state.h"
#include "core/lan/pki/lan_tls_credentials.h"
#include "core/lan/pki/peer_certificate.h"
#include "core/lan/pki/pki_encoding.h"
#include "core/local_db/sql_helpers.h"
#include "core/onboarding/runtime_config.h"
#include "core/sync/sync_runtime.h"
#include "tests/support/http_client.h"
#include "tests/lan/consensus/node_fixture.h"
#include "tests/support/schema_store.h"

namespace consensus_test {

using namespace pos;
using namespace pos::testing_support;

tcp::endpoint ClusterTill::endpoint() const { return tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port()); }

// The condition is checked once more after the limit, so one that came true during the last sleep
// still counts, and a limit of zero checks it once. A call to `done` is not interrupted, so a slow
// one can overrun the limit.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

std::vector<std::string> lan_lines(const std::filesystem::path& scope, const std::string& level) {
  std::vector<std::string> lines;
  std::error_code error;
  std::vector<std::filesystem::path> files;
  // A missing logs directory sets `error` and gives an empty iteration, so a till that has logged
  // nothing yields no lines instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(scope / "logs", error)) files.push_back(entry.path());
  // Directory order is unspecified, so sorting by path makes the order of the lines repeatable.
  std::sort(files.begin(), files.end());
  const std::string marker = " [" + level + "] [lan] ";
  for (const auto& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(marker);
      if (at != std::string::npos) lines.push_back(line.substr(at + marker.size()));
    }
  }
  return lines;
}

std::vector<std::string> new_lan_lines(const ClusterTill& till) {
  std::vector<std::string> lines = lan_lines(till.scope);
  // Drops the lines that were there once add_till had seeded the till: with 3 seeded and 5 now,
  // the last 2 remain. The min keeps the erase in range if the logs hold fewer lines than before.
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(till.seeded_lines, lines.size())));
  return lines;
}

// All fields are read under one hold of the node lock, so they belong to the same moment. There is
// no view when the lock is poisoned or no node has been made yet, and a term that cannot be read
// shows as -1.
std::optional<NodeView> view_node(const ClusterTill& till) {
  ConsensusRuntime& runtime = till.consensus();
  auto guard = runtime.node_lock.lock();
  if (guard.poisoned() || !runtime.node) return std::nullopt;
  NodeView view;
  view.role = runtime.node->role();
  view.leader = runtime.node->leader_id();
  view.term = runtime.node->stored_current_term().value_or(-1);
  view.commit_seq = runtime.node->commit_seq();
  return view;
}

// Gets the identity by verifying the till's own certificate with the till as the only roster
// entry. If the verdict is anything else, std::get throws and the test fails there.
PeerIdentity identity_of(const ClusterTill& till) {
  std::optional<LanPkiState> pki = load_lan_pki_state(till.scope);
  EXPECT_TRUE(pki.has_value());
  Result<Bytes> ca_key = pki_base64_decode(pki ? pki->ca_public_key : "");
  EXPECT_TRUE(ca_key.ok());
  PeerVerdict verdict = verify_peer_certificate(till.credentials.certificate, ca_key.value_or(Bytes{}), "t1", "b1",
                                                {till.id}, now_unix_ms());
  return std::get<PeerIdentity>(verdict);
}

void LanCluster::TearDown() {
  // All nodes stop before the first listener does, so no node is still running while the listeners
  // go down.
  for (auto& [id, till] : tills_) stop_node(*till);
  for (auto& [id, till] : tills_) stop_lan_listener(*till->lan);
}

// The returned reference stays valid as more tills are added, since each till lives on the heap
// behind the map. Adding the same id again destroys the earlier till and leaves references to it
// dangling.
ClusterTill& LanCluster::add_till(const std::string& id, const std::vector<std::string>& roster,
                                  const std::map<std::string, std::string>& settings) {
  auto till = std::make_unique<ClusterTill>();
  till->id = id;
  till->scope = env_.scope_dir("retail", "till-" + id);
  make_schema_store(till->scope);
  auto inserted = execute_sql(till->scope,
                              "INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('t1', 'T', "
                              "'retail', 0, 0)",
                              {});
  EXPECT_TRUE(inserted.ok());
  LanTillIds ids;
  ids.terminal_id = id;
  ids.roster = roster;
  till->credentials = seed_lan_till(till->scope, ids, ca_);
  // Counted after seeding, so that new_lan_lines leaves out whatever the seeding itself logged.
  till->seeded_lines = lan_lines(till->scope).size();
  till->lan = std::make_shared<LanRuntime>();
  till->lan->listen_address = "127.0.0.1";
  till->lan->first_port = free_port_run(6);
  auto sync = std::make_shared<SyncRuntime>();
  sync->steps.build_cloud_context = [](const ApiState& state) { return build_cloud_context(state); };
  till->state.data_dir = till->scope;
  till->state.sync = sync;
  till->state.lan = till->lan;
  ConsensusRuntime& consensus = till->consensus();
  // A short interval between passes keeps tests that wait for elections and commits quick.
  consensus.pass_interval = std::chrono::milliseconds(20);
  // Settings are written through the till's state, so this has to follow the lines that fill it
  // in.
  for (const auto& [key, value] : settings) set_setting(*till, key, value);
  auto& placed = *till;
  tills_[id] = std::move(till);
  return placed;
}

void LanCluster::set_setting(ClusterTill& till, const std::string& key, const std::string& value) {
  Status stored = upsert_tenant_setting(till.state, key, value, now_unix_ms(), "owner");
  ASSERT_TRUE(stored.ok()) << stored.error().message;
}

void LanCluster::start_listener(ClusterTill& till, std::optional<LanRouteHooks> hooks,
                                std::function<Result<LanServerCredentials>()> credentials) {
  LanListenerSetup setup;
  // The consensus dispatch is wired in only when no hooks are given. A test that passes its own
  // hooks must set consensus_hook itself if it wants messages to reach the node.
  if (!hooks) {
    hooks = LanRouteHooks{};
    hooks->consensus_hook = dispatch_consensus_message;
  }
  setup.hooks = complete_lan_route_hooks(std::move(*hooks));
  // The default loader holds its own copy of the scope, because it is moved into the setup handed
  // to the listener thread.
  setup.credentials = credentials ? credentials : [scope = till.scope] { return load_lan_server_credentials(scope); };
  start_lan_listener_thread(till.state, std::move(setup));
  // The listener binds on its own thread and the port reads 0 until then. On a timeout the
  // assertion returns here, so `listening` stays false.
  ASSERT_TRUE(eventually([&till] { return till.port() != 0; }, std::chrono::seconds(20))) << till.id << " never bound";
  till.listening = true;
}

void LanCluster::stop_listener(ClusterTill& till) {
  stop_lan_listener(*till.lan);
  till.listening = false;
}

void LanCluster::record_peer(ClusterTill& till, const std::string& peer, const tcp::endpoint& address) {
  const int64_t now = now_unix_ms();
  record_directory_peer(till.lan->peers, peer, address, now, now);
}

// Makes every listening till known to all the others: three listening tills give six records. A
// till that is not listening is recorded nowhere, but still learns of the rest.
void LanCluster::seed_registries() {
  for (auto& [id, till] : tills_) {
    for (auto& [other_id, other] : tills_) {
      if (other_id != id && other->listening) record_peer(*till, other_id, other->endpoint());
    }
  }
}

void LanCluster::start_node(ClusterTill& till) {
  start_consensus_thread(till.state);
  ASSERT_TRUE(till.consensus().started.load()) << till.id << "'s node thread did not start";
}

void LanCluster::stop_node(ClusterTill& till) { stop_consensus_thread(till.state); }

// Proposes at most one roster step per call. True means that the step was proposed, or that a
// leader had none left; it does not mean that the step is committed.
bool LanCluster::publish_roster(ClusterTill& leader) {
  ConsensusRuntime& runtime = leader.consensus();
  LanOutbox produced;
  {
    auto guard = runtime.node_lock.lock();
    if (guard.poisoned() || !runtime.node) return false;
    std::optional<Json> step = runtime.node->next_roster_step();
    // No step left: the leader's own roster publishing put it in the log already.
    if (!step) return runtime.node->role() == NodeRole::leader;
    if (!runtime.node->propose("roster_change", *step, now_unix_ms(), produced).ok()) return false;
  }
  // The messages are queued after the block above has released the node lock.
  queue_lan_messages(runtime, std::move(produced));
  return true;
}

// Gives nothing when no till leads and also when two do, as can happen while an old leader has not
// yet heard of a newer term. The tills are read one after another, so the answer may be out of
// date by the time it is used.
std::optional<std::string> LanCluster::sole_leader() {
  std::vector<std::string> leaders;
  for (auto& [id, till] : tills_) {
    std::optional<NodeView> view = view_node(*till);
    if (view && view->role == NodeRole::leader) leaders.push_back(id);
  }
  if (leaders.size() != 1) return std::nullopt;
  return leaders.front();
}

void LanCluster::start_cluster(const std::vector<std::string>& ids, const std::map<std::string, std::string>& settings) {
  for (const std::string& id : ids) add_till(id, ids, settings);
  for (const std::string& id : ids) start_listener(till(id));
  seed_registries();
  for (const std::string& id : ids) start_node(till(id));
}

// Meant to be polled. `leader` is written only on success, once each listed till other than the
// leader follows that same leader and each listed till sees a live quorum.
bool LanCluster::settled(const std::vector<std::string>& ids, std::string* leader) {
  std::optional<std::string> found = sole_leader();
  if (!found) return false;
  for (const std::string& id : ids) {
    std::optional<NodeView> view = view_node(till(id));
    if (!view) return false;
    if (id != *found && (view->role != NodeRole::follower || view->leader != *found)) return false;
    if (!lan_has_live_quorum(till(id).state)) return false;
  }
  *leader = *found;
  return true;
}

ClusterTill& LanCluster::add_till_with_node(const std::string& id, const std::vector<std::string>& roster) {
  ClusterTill& made = add_till(id, roster);
  ConsensusCourier courier(made.state, std::chrono::seconds(2));
  // One pass run by hand creates the node and no thread is started, so afterwards the node moves
  // only when the test drives it.
  EXPECT_EQ(run_consensus_pass(made.state, courier), PassEnd::next_pass);
  EXPECT_TRUE(view_node(made).has_value());
  return made;
}

void LanCluster::on_node(ClusterTill& till,
                         const std::function<void(pos::ConsensusNode&, int64_t now, LanOutbox&)>& step) {
  ConsensusRuntime& runtime = till.consensus();
  auto guard = runtime.node_lock.lock();
  ASSERT_TRUE(runtime.node.has_value());
  // What the node sends is thrown away when this returns. No peer hears it, so the test has to
  // play their answers itself.
  LanOutbox sent;
  step(*runtime.node, node_now_ms(), sent);
}

// Expects a fresh node whose first campaign is for term 1, in a roster where its own vote and T2's
// make a majority. With `held` at 3, the opening entry is seq 1, the loop proposes 2 and 3, and
// T2's answer for 3 commits all three.
void LanCluster::lead_with(ClusterTill& till, int64_t held) {
  on_node(till, [&](pos::ConsensusNode& node, int64_t now, LanOutbox& sent) {
    // Ten seconds ahead is meant to be past the election deadline, so this one tick starts the
    // campaign that T2's vote then wins.
    node.tick(now + 10'000, sent);
    node.handle_consensus_message("T2", VoteResponse{Envelope{1, 1, 1, "T2"}, true, std::nullopt}, now, sent);
    ASSERT_EQ(node.role(), NodeRole::leader);
    // The entry its term opened with is the first of the `held`.
    for (const LogEntry& entry : entries(2, held, 1)) ASSERT_TRUE(node.propose(entry.kind, entry.payload, 0, sent).ok());
    node.handle_consensus_message("T2", AppendResponse{Envelope{1, 1, 1, "T2"}, true, held, std::nullopt}, now, sent);
    ASSERT_EQ(node.commit_seq(), held);
  });
}

}  // namespace consensus_test
