#pragma once
// The leader's answers to the branch's tills (the LAN action routes): receipt-number leases and
// their return, and stock allotments. Each grant is proposed to the branch log and answered from
// the committed state; a till that is not the leader answers who is.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/lan/transport/lan_routes.h"
#include "core/lan/transport/peer_identity.h"

namespace pos {

// `action` is "request", "return", "reconcile", "stock_decrement" or "stock_lease", byte for
// byte; any other answers 404 {"error":"ERR_UNKNOWN_ACTION"}.
LanActionAnswer handle_lan_action(const ApiState& state, const PeerIdentity& caller, const std::string& action,
                                  const Json& body);

// As handle_lan_action for a caller known by its terminal id alone: this till asking itself.
LanActionAnswer run_lan_action(const ApiState& state, const std::string& caller_terminal_id,
                               const std::string& action, const Json& body);

// The "stock_lease" action for `terminal_id`.
LanActionAnswer grant_stock_lease(const ApiState& state, const std::string& terminal_id, const Json& body);

}  // namespace pos
