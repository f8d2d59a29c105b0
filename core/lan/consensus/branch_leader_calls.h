#pragma once
// The consensus node's answers to the lease module's questions about the branch leader
// (LanConsensusHooks::branch_leader and ::call_leader): who leads, and one action asked of it.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/lan/leases/leader_calls.h"

namespace pos {

// The leader, the term and the roster epoch of this till's node, read under the node lock.
BranchLeaderView read_branch_leader(const ApiState& state);

// `action` ("stock_decrement" or "stock_lease") of the leader: in-process when `leader` is this till,
// else a POST to the leader's route within 5 s.
LeaderCallOutcome call_branch_leader(const ApiState& state, const std::string& own_terminal_id,
                                     const std::string& leader, const std::string& action, const Json& body);

}  // namespace pos
