#pragma once
// The LAN cluster's answers to the sync engine, as the start-up hands them to the sync runtime.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/lan/leases/leader_calls.h"
#include "core/lan/leases/receipt_number_lease.h"
#include "core/lan/transport/lan_routes.h"
#include "core/sync/lan_services.h"

namespace pos {

// The consensus node's part, which lives above this module; the start-up hands it in. An empty
// member answers as a till without a node.
struct LanConsensusHooks {
  std::function<void(const ApiState&)> start_consensus_thread;
  std::function<std::optional<int64_t>(std::string_view change_id)> assigned_branch_sequence;
  // A new receipt-number block from the leader or the cloud; empty asks the cloud alone.
  ReceiptLeaseRefill refill_receipt_lease;
  // The live quorum the write-path policy asks for; empty answers none.
  std::function<bool(const ApiState&)> lan_has_live_quorum;
  // The background round's shared-configuration step.
  std::function<void(const ApiState&)> publish_shared_config_queue;
  // The branch leader as the node knows it; empty answers a till without a node.
  std::function<BranchLeaderView(const ApiState&)> branch_leader;
  // One action ("stock_decrement", "stock_lease") asked of `leader` for this till, known as
  // `own_terminal_id`: in-process when this till leads, else over the LAN within 5 s.
  std::function<LeaderCallOutcome(const ApiState&, const std::string& own_terminal_id, const std::string& leader,
                                  const std::string& action, const Json& body)>
      call_leader;
  // The monotonic clock (ms) of the stock-lease request's pacing; empty reads the process's.
  std::function<int64_t()> stock_lease_clock;
  // The sync status's `lan` block; empty answers as a till without the LAN.
  std::function<Json(const ApiState&)> build_lan_status;
};

// `hooks` are what the LAN listener's routes answer with (the start-up fills them).
std::shared_ptr<const LanServices> lan_sync_services(LanRouteHooks hooks, LanConsensusHooks consensus = {});

// The consensus hooks the start-up handed in with the state's sync runtime; empty hooks when the
// state carries none.
const LanConsensusHooks& lan_consensus_hooks(const ApiState& state);

// The listener step of a background round: with `lan.enabled` exactly "true", a stored LAN
// identity and a certificate not yet past its notAfter, starts the listener unless one runs.
void start_lan_listener_thread(const ApiState& state, const LanRouteHooks& hooks);

}  // namespace pos
