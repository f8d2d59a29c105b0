#pragma once
// Settling lease spends with the branch leader, the parts that reach the consensus node: the
// till's submission to its leader, the leader's answer to a submission, and the leading till's
// own stock spends, which it settles on its log without a submission.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/lan/consensus/consensus_store.h"
#include "core/lan/leases/lease_planning.h"
#include "core/lan/transport/lan_routes.h"

namespace pos {

// seq -> term of the leader's own log for the reported entries at or below `commit_seq` that
// the log holds.
std::map<int64_t, int64_t> collect_seq_term_map(ConsensusStore& store, int64_t commit_seq,
                                                const std::vector<ReconcileLogEntry>& entries);

// Sends this till's unsynced spends to its leader and takes in the answer: the number of spends
// the leader accepted, or why nothing was settled. A leading till reports nothing; it settles its
// own stock spends instead (settle_own_stock_spends).
Result<int64_t> report_lease_spends(const ApiState& state);

// The "reconcile" action for `caller_terminal_id`: each spend checked against the replicated
// state, the new receipt-number spends numbered by one "seq_assign_batch" entry and the stock
// spends taken off the branch's stock by one "stock_decrement" entry each. A proposal that fails
// answers 409 with its text, so the till keeps its spends and submits them again.
LanActionAnswer reconcile_lease_spends(const ApiState& state, const std::string& caller_terminal_id, const Json& body);

// On a leading till: proposes the decrement of every unsynced stock spend of its own that the log
// lacks and marks synced those the committed state holds; never waits for a commit. The number
// marked synced.
Result<int64_t> settle_own_stock_spends(const ApiState& state);

}  // namespace pos
