#include "core/lan/consensus/consensus_thread.h"

#include <exception>
#include <memory>

#include "core/api_runtime/background_threads.h"
#include "core/lan/consensus/consensus_config.h"
#include "core/lan/consensus/consensus_pass.h"
#include "core/lan/consensus/consensus_runtime.h"
#include "core/lan/pki/lan_pki_state.h"
#include "core/lan/pki/signed_roster.h"
#include "core/lan/transport/lan_log.h"

namespace pos {
namespace {

void remove_node(ConsensusRuntime& runtime) {
  auto guard = runtime.node_lock.lock();
  // A poisoned lock leaves the node where it is: nothing may touch it again.
  if (guard.poisoned()) return;
  runtime.node.reset();
  runtime.store.reset();
}

}  // namespace

void start_consensus_thread(const ApiState& state) {
  if (!lan_flag_on(state, "lan.enabled")) return;
  if (lan_runtime(state).lan_listener_port.load() == 0) return;
  if (!load_lan_pki_state(state.data_dir)) return;
  if (!load_current_roster(state.data_dir)) return;
  ConsensusRuntime& runtime = consensus_runtime(state);
  if (runtime.started.exchange(true)) return;
  Status started = start_background_thread([state] { consensus_thread_body(state); });
  // A thread the system could not make leaves the flag clear for the next round to try again.
  if (!started.ok()) runtime.started.store(false);
}

void consensus_thread_body(const ApiState& state) {
  std::optional<std::string> failure = run_consensus_node(state);
  if (failure) log_lan_info(state.data_dir, "branch-raft driver stopped: " + *failure);
  ConsensusRuntime& runtime = consensus_runtime(state);
  {
    std::lock_guard<std::mutex> lock(runtime.thread_mutex);
    runtime.started.store(false);
  }
  runtime.thread_ended.notify_all();
}

std::optional<std::string> run_consensus_node(const ApiState& state) {
  ConsensusRuntime& runtime = consensus_runtime(state);
  std::unique_ptr<ConsensusCourier> courier;
  try {
    courier = std::make_unique<ConsensusCourier>(state, runtime.peer_limit);
  } catch (const std::exception& error) {
    return "consensus runtime: " + std::string(error.what());
  }
  while (!shutdown_requested() && !runtime.stop_requested.load()) {
    if (run_consensus_pass(state, *courier) == PassEnd::leave) break;
    // The sleep between passes is when the pass's requests run and their answers come in.
    courier->run_for(runtime.pass_interval);
  }
  remove_node(runtime);
  return std::nullopt;
}

void stop_consensus_thread(const ApiState& state) {
  ConsensusRuntime& runtime = consensus_runtime(state);
  std::unique_lock<std::mutex> lock(runtime.thread_mutex);
  runtime.stop_requested.store(true);
  runtime.thread_ended.wait(lock, [&runtime] { return !runtime.started.load(); });
  runtime.stop_requested.store(false);
}

}  // namespace pos
