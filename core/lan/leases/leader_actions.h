#pragma once
// The leader's answers to the branch's tills: receipt-number leases and their return, spend
// reconciliation, stock decrements and stock allotments (the LAN action routes).
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/lan/transport/lan_routes.h"
#include "core/lan/transport/peer_identity.h"

namespace pos {

// `action` is "request", "return", "reconcile", "stock_decrement" or "stock_lease".
LanActionAnswer handle_lan_action(const ApiState& state, const PeerIdentity& caller, const std::string& action,
                                  const Json& body);

}  // namespace pos
