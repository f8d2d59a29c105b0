#pragma once
// The till's local API as one value: every route family's table and the checks the dispatcher
// runs around them. Tests build a Dispatcher of their own from these rows and their own checks.
#include <memory>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_dispatch.h"
#include "core/api_runtime/route_table.h"
#include "core/lan/leases/lan_sync_services.h"
#include "core/lan/transport/lan_routes.h"

namespace pos {

// Every family's table, concatenated in the order listed in till_routes.cpp.
const std::vector<RouteRow>& till_routes();

// The till's real checks: the bearer-token access check, the manager, owner and
// owner-after-onboarding guards, the sync trigger and the floor area table.
DispatchChecks till_dispatch_checks();

// The dispatcher the running till serves every request through.
std::shared_ptr<const Dispatcher> make_till_dispatcher();

// What the running till's sales use besides the store: the LAN cluster's answers to the sale's
// questions (receipt-number lease, branch stock guard) and the fiscal filing of a paid sale; the
// rest stays the till's own.
SaleServices till_sale_services();

// What the LAN listener's routes answer with: the summary, the consensus node's message handler
// and the leader's actions.
LanRouteHooks till_lan_route_hooks();

// The consensus node's part of the LAN answers: its thread and the branch sequences it assigned.
LanConsensusHooks till_lan_consensus_hooks();

// What the running till's sync engine shares: the LAN cluster's answers to it, and the cloud
// context and governed-settings refresh of the modules above it.
std::shared_ptr<const SyncRuntime> till_sync_runtime();

}  // namespace pos
