#include "core/lan/leases/write_path_policy.h"

namespace pos {

LanWriteVerdict classify_lan_write(const ApiState& state, LanWriteClass write_class,
                                   LeaseStanding standing, bool fiscal) {
  (void)state;
  (void)standing;
  (void)fiscal;
  switch (write_class) {
    // These never conflict with another till, whatever the cluster's state.
    case LanWriteClass::additive_write:
      return {"unconstrained_additive_path", LanWriteDisposition::write_locally};
    case LanWriteClass::independent_write:
      return {"independent_entity", LanWriteDisposition::write_locally};
    // placeholder: the LAN consensus issue fills in the live-quorum check, the leader paths, the
    // lease standings and the two exhaustion policies. Until then this till runs no consensus
    // node and so never has a live quorum: a branch-wide setting waits in the queue for the leader.
    case LanWriteClass::config_change:
      return {"queued_shared_config", LanWriteDisposition::queue_for_leader};
    default:
      return {"unspecified_action", LanWriteDisposition::refused};
  }
}

}  // namespace pos
