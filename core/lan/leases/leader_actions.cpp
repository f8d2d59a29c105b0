#include "core/lan/leases/leader_actions.h"

namespace pos {

LanActionAnswer handle_lan_action(const ApiState&, const PeerIdentity&, const std::string&, const Json&) {
  // placeholder: the leader's actions (lease grants and returns, reconciliation, stock decrements
  // and allotments, proposed through the consensus node) fill this; until a node runs in the
  // process no till can be the leader, and a caller falls back as it does for a busy leader.
  return LanActionAnswer{503, lan_error_body("ERR_NOT_READY")};
}

}  // namespace pos
