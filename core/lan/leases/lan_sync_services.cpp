/*
 * Adapts the LAN modules to the interface the sync engine calls. Calls about consensus go to the
 * hooks handed in at start-up, with a fallback where a hook is empty; the others go to free
 * functions in `pos`. The listener start passes the stored route hooks to a gate that checks the
 * setting, the identity and the certificate's end before a listener is set up.
 * `lan_consensus_hooks` goes the other way and recovers the hooks from a state's services.
 */
#include "core/lan/leases/lan_sync_services.h"

#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/lan/leases/receipt_number_lease.h"
#include "core/lan/leases/stock_lease.h"
#include "core/lan/pki/lan_pki_state.h"
#include "core/lan/pki/lan_pki_upkeep.h"
#include "core/lan/pki/lan_tls_credentials.h"
#include "core/lan/pki/signed_roster.h"
#include "core/lan/transport/lan_discovery.h"
#include "core/lan/transport/lan_listener.h"
#include "core/lan/transport/peer_probe.h"
#include "core/sync/sync_runtime.h"

namespace pos {
namespace {

class LanSyncServices final : public LanServices {
 public:
  LanSyncServices(LanRouteHooks hooks, LanConsensusHooks consensus)
      : hooks_(std::move(hooks)), consensus_(std::move(consensus)) {}

  std::optional<int64_t> assigned_branch_sequence(std::string_view change_id) const override {
    // Calling an empty `std::function` throws, so each hook invoked in this class is tested first.
    if (!consensus_.assigned_branch_sequence) return std::nullopt;
    return consensus_.assigned_branch_sequence(change_id);
  }

  void start_consensus_thread(const ApiState& state) const override {
    if (consensus_.start_consensus_thread) consensus_.start_consensus_thread(state);
  }

  void refill_receipt_lease_in_background(const ApiState& state) const override {
    pos::refill_receipt_lease_in_background(state, consensus_.refill_receipt_lease);
  }

  // The `pos::` is needed: inside the class the bare name finds this member, which would call
  // itself without end. The same holds for `lan_pki_upkeep`.
  Json receipt_sequence_status(const ApiState& state) const override { return pos::receipt_sequence_status(state); }

  void request_stock_lease(const ApiState& state) const override { pos::request_stock_lease(state, consensus_); }

  Json build_lan_status(const ApiState& state) const override {
    if (!consensus_.build_lan_status) return LanServices::build_lan_status(state);
    return consensus_.build_lan_status(state);
  }

  void publish_shared_config_queue(const ApiState& state) const override {
    if (consensus_.publish_shared_config_queue) consensus_.publish_shared_config_queue(state);
  }

  void lan_pki_upkeep(const ApiState& state) const override { pos::lan_pki_upkeep(state); }

  void start_lan_listener_thread(const ApiState& state) const override { pos::start_lan_listener_thread(state, hooks_); }

  void start_lan_discovery(const ApiState& state) const override {
    LanDiscoverySetup setup;
    setup.roster_epoch = [](const ApiState& at) { return current_roster_epoch(at.data_dir); };
    pos::start_lan_discovery(state, setup);
  }

  const LanConsensusHooks& consensus_hooks() const { return consensus_; }

  void start_peer_probe_thread(const ApiState& state) const override {
    PeerProbeSetup setup;
    // The closure owns a copy of the data directory, so it stays valid after `state` is gone, and
    // it loads the credentials anew on each call.
    setup.client_tls = [scope = state.data_dir]() { return load_lan_client_tls(scope); };
    pos::start_peer_probe_thread(state, std::move(setup));
  }

 private:
  LanRouteHooks hooks_;
  LanConsensusHooks consensus_;
};

}  // namespace

// Returns a reference in every case, which is why the empty hooks are a static. The cast yields
// null when the state carries another `LanServices` implementation, and the empty hooks are
// returned then too. Otherwise the reference lives only as long as the services object.
const LanConsensusHooks& lan_consensus_hooks(const ApiState& state) {
  static const LanConsensusHooks none;
  if (!state.sync) return none;
  const auto* services = dynamic_cast<const LanSyncServices*>(&lan_services(state));
  return services != nullptr ? services->consensus_hooks() : none;
}

void start_lan_listener_thread(const ApiState& state, const LanRouteHooks& hooks) {
  // An unset value, "TRUE" and "1" all differ from "true" and stop here.
  if (read_tenant_setting(state, "lan.enabled") != std::optional<std::string>("true")) return;
  std::optional<LanPkiState> pki = load_lan_pki_state(state.data_dir);
  if (!pki) return;
  // The end instant itself counts as expired: with `not_after` 1000, a clock of 999 goes on and
  // 1000 returns.
  if (now_unix_ms() >= pki->not_after) return;
  LanListenerSetup setup;
  setup.hooks = hooks;
  setup.credentials = [scope = state.data_dir]() { return load_lan_server_credentials(scope); };
  // The type of `setup` selects the overload that takes a `LanListenerSetup`, not this function
  // again.
  pos::start_lan_listener_thread(state, std::move(setup));
}

std::shared_ptr<const LanServices> lan_sync_services(LanRouteHooks hooks, LanConsensusHooks consensus) {
  return std::make_shared<LanSyncServices>(std::move(hooks), std::move(consensus));
}

}  // namespace pos
