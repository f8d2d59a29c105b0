#include "core/lan/consensus/consensus_pass.h"

#include <utility>
#include <vector>

#include "core/app/file_log.h"
#include "core/lan/consensus/cloud_witness.h"
#include "core/lan/consensus/consensus_config.h"
#include "core/lan/consensus/consensus_duties.h"
#include "core/lan/consensus/consensus_runtime.h"
#include "core/lan/pki/lan_enrolment.h"
#include "core/lan/pki/lan_tls_credentials.h"
#include "core/lan/pki/signed_roster.h"
#include "core/lan/transport/lan_log.h"

namespace pos {
namespace {

// A stored snapshot the till cannot read must not be run over by an empty state that would hand
// out receipt numbers and stock again: the node is not made, and the owner is told once.
std::optional<std::string> unreadable_snapshot(ConsensusStore& store) {
  Result<std::optional<StoredSnapshot>> snapshot = store.load_snapshot();
  if (!snapshot.ok() || !*snapshot) return std::nullopt;
  Result<AllocState> state = read_alloc_state((*snapshot)->document);
  if (state.ok()) return std::nullopt;
  return state.error().message;
}

void make_node(const ApiState& state, ConsensusRuntime& runtime, const CloudContext& context,
               const CurrentRoster& roster) {
  ConsensusConfig config = read_consensus_config(state, context.register_id);
  auto store = std::make_shared<StoreConsensusStore>(state.data_dir);
  if (std::optional<std::string> unreadable = unreadable_snapshot(*store)) {
    if (!runtime.snapshot_failure_logged.exchange(true)) {
      append_log_line(state.data_dir, "ERROR", "lan", "branch log snapshot unreadable: " + lan_outside_text(*unreadable));
    }
    return;
  }
  NodeRoster built{roster.terminal_ids, roster.roster_epoch, latest_roster_document(state.data_dir).value_or(Json())};
  Result<ConsensusNode> opened = new_consensus_node(node_settings_of(config), store, std::move(built));
  // A store that could not be read is tried again at the next pass.
  if (!opened.ok()) return;
  runtime.node.emplace(std::move(opened).value());
  runtime.store = std::move(store);
  log_lan_info(state.data_dir, "branch-raft node started as " + lan_outside_text(config.terminal_id));
}

// The newest stored roster becomes the node's target whenever its epoch differs; the node moves
// its voters there one at a time through the log.
void keep_node_current(const ApiState& state, ConsensusNode& node, const CurrentRoster& roster, bool witness) {
  if (roster.roster_epoch != node.target_roster().epoch) {
    node.apply_roster(roster.terminal_ids, roster.roster_epoch,
                      latest_roster_document(state.data_dir).value_or(Json()), node_now_ms());
  }
  if (witness != node.settings().witness_enabled) node.set_witness_enabled(witness);
}

}  // namespace

PassEnd run_consensus_pass(const ApiState& state, ConsensusCourier& courier) {
  ConsensusRuntime& runtime = consensus_runtime(state);
  if (!lan_flag_on(state, "lan.enabled")) return PassEnd::leave;
  Result<CloudContext> context = lan_cloud_context(state);
  if (!context.ok()) return PassEnd::next_pass;
  std::optional<CurrentRoster> roster = load_current_roster(state.data_dir);
  if (!roster) return PassEnd::next_pass;
  const bool witness = lan_flag_on(state, "lan.witness.enabled");
  {
    auto guard = runtime.node_lock.lock();
    if (!guard.poisoned()) {
      if (!runtime.node) {
        make_node(state, runtime, *context, *roster);
      } else {
        keep_node_current(state, *runtime.node, *roster, witness);
      }
    }
  }

  run_witness_step(state);
  send_cluster_summary(state);
  publish_roster(state);
  fence_leases(state);
  assign_branch_sequences(state);
  submit_lease_spends(state);
  check_log_compaction(state);

  std::vector<OutgoingLanMessage> messages;
  for (auto& [to, message] : runtime.outbox.take_all()) messages.push_back({std::move(to), std::move(message)});
  std::vector<std::pair<int64_t, ApplyOutcome>> applied;
  std::optional<std::string> conflict;
  {
    auto guard = runtime.node_lock.lock();
    if (!guard.poisoned() && runtime.node) {
      LanOutbox ticked;
      runtime.node->tick(node_now_ms(), ticked);
      applied = runtime.node->take_apply_outcomes();
      conflict = runtime.node->branch_conflict();
      for (OutgoingLanMessage& message : ticked) messages.push_back(std::move(message));
    }
  }
  act_on_applied_entries(state, applied);
  if (conflict && !runtime.conflict_logged.exchange(true)) {
    append_log_line(state.data_dir, "ERROR", "lan",
                    "branch log conflict: " + lan_outside_text(*conflict) +
                        "; this till stopped leading and granting receipt numbers and stock leases");
  }

  if (!messages.empty()) {
    // Not enrolled yet: this pass's messages are lost, and the node's next heartbeat or election
    // asks again.
    Result<std::shared_ptr<const LanTlsConfig>> tls = load_lan_client_tls(state.data_dir);
    if (tls.ok()) courier.send_consensus_messages(std::move(messages), std::move(tls).value());
  }
  return PassEnd::next_pass;
}

}  // namespace pos
