/*
 * Decides which road a branch-wide write takes. classify_lan_write gathers the quorum, both
 * policies and the cloud's reachability into LanWriteInputs, and decide_lan_write turns them into
 * a verdict without further reads, so equal inputs give equal verdicts. Without a quorum, guarded
 * decrements go on to guarded_without_quorum, where the lease comes before the policy.
 */
#include "core/lan/leases/write_path_policy.h"

#include "core/api_runtime/request_context.h"
#include "core/lan/leases/lan_sync_services.h"
#include "core/sync/cloud_reachability.h"

namespace pos {
namespace {

// The policy texts count byte for byte: "Block" or " block" allow, as any other text does.
bool stock_policy_blocks(const std::optional<std::string>& policy) { return policy == "block"; }
// The defaults are opposite: an unset optional equals no text, so a missing or misspelt fiscal
// setting blocks while a missing stock setting allows.
bool fiscal_policy_blocks(const std::optional<std::string>& policy) { return policy != "allow_and_flag"; }

// A covering lease wins whatever the policies say. The other two standings reach the same
// dispositions and differ only in the path text: a used-up lease with stock policy "block" gives
// "exhausted_policy_block", no lease gives "no_lease_policy_block".
LanWriteVerdict guarded_without_quorum(LeaseStanding standing, bool fiscal, const LanWriteInputs& inputs) {
  if (standing == LeaseStanding::lease_covers) return {"within_lease", LanWriteDisposition::from_lease};
  const bool blocks = fiscal ? fiscal_policy_blocks(inputs.fiscal_policy) : stock_policy_blocks(inputs.stock_policy);
  if (standing == LeaseStanding::lease_used_up) {
    if (blocks) return {"exhausted_policy_block", LanWriteDisposition::blocked};
    return {"exhausted_policy_allow_and_flag", LanWriteDisposition::allowed_flagged};
  }
  if (blocks) return {"no_lease_policy_block", LanWriteDisposition::blocked};
  return {"no_lease_policy_allow_and_flag", LanWriteDisposition::allowed_flagged};
}

}  // namespace

LanWriteVerdict decide_lan_write(LanWriteClass write_class, LeaseStanding standing, bool fiscal,
                                 const LanWriteInputs& inputs) {
  // These never conflict with another till, whatever the cluster's state.
  if (write_class == LanWriteClass::additive_write) {
    return {"unconstrained_additive_path", LanWriteDisposition::write_locally};
  }
  if (write_class == LanWriteClass::independent_write) {
    return {"independent_entity", LanWriteDisposition::write_locally};
  }
  // With a quorum the standing, the policies and the cloud play no part: even a decrement that a
  // held lease covers goes through the leader.
  if (inputs.live_quorum) {
    switch (write_class) {
      case LanWriteClass::guarded_decrement: return {"leader_guarded_decrement", LanWriteDisposition::via_leader};
      case LanWriteClass::allocation: return {"leader_allocates", LanWriteDisposition::via_leader};
      case LanWriteClass::config_change: return {"leader_applies_config", LanWriteDisposition::via_leader};
      case LanWriteClass::shared_state_write: return {"leader_applies_write", LanWriteDisposition::via_leader};
      // The two conflict-free classes have returned above, so only values outside the enum come
      // here.
      default: return {"unspecified_action", LanWriteDisposition::refused};
    }
  }
  switch (write_class) {
    case LanWriteClass::guarded_decrement: return guarded_without_quorum(standing, fiscal, inputs);
    case LanWriteClass::allocation:
      // The cloud stands in as allocator; with neither leader nor cloud the write is blocked.
      if (inputs.cloud_reachable) return {"cloud_allocator_fallback", LanWriteDisposition::write_locally};
      return {"no_allocator_reachable", LanWriteDisposition::blocked};
    // A settings change can wait for the leader, whereas the shared-state write below is refused
    // outright.
    case LanWriteClass::config_change: return {"queued_shared_config", LanWriteDisposition::queue_for_leader};
    case LanWriteClass::shared_state_write: return {"shared_state_read_only", LanWriteDisposition::refused};
    default: return {"unspecified_action", LanWriteDisposition::refused};
  }
}

LanWriteVerdict classify_lan_write(const ApiState& state, LanWriteClass write_class,
                                   LeaseStanding standing, bool fiscal) {
  LanWriteInputs inputs;
  const LanConsensusHooks& consensus = lan_consensus_hooks(state);
  // A hook that is not set counts as no quorum, which leads to the lease and policy branches.
  inputs.live_quorum = consensus.lan_has_live_quorum && consensus.lan_has_live_quorum(state);
  inputs.stock_policy = read_tenant_setting(state, "lan.policy.stockExhausted");
  inputs.fiscal_policy = read_tenant_setting(state, "lan.policy.fiscalExhausted");
  // Only a known outage gives false; an undetermined state counts as reachable.
  inputs.cloud_reachable = !cloud_known_unreachable(state.data_dir);
  return decide_lan_write(write_class, standing, fiscal, inputs);
}

}  // namespace pos
