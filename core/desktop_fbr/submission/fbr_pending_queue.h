#pragma once
// The fiscal invoices a sale left unaccepted, filed again: the pass over this register's due rows
// (Pending from two minutes after creation, Failed from their retry time), the background retry
// thread that runs one pass of 20, and the route that runs one on demand.
#include <cstdint>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// Hands this register's due rows, oldest first and at most `limit`, to submit_order_to_authority
// one after the other; the number handed over (not the number accepted). 0 when the till knows no
// register or the query fails. "Now" is the wall clock.
uint64_t process_pending_fbr_invoices(const ApiState& state, uint64_t limit);

// The background retry thread: one pass of 20, its "background retry attempted=" line when it
// handed anything over, and, last, the sync runtime's `fbr_retry_in_flight` cleared.
void fbr_retry_thread(const ApiState& state);

// POST /api/fbr/pending/retry?maxBatches=&batchSize=: one pass of maxBatches × batchSize (each
// read as an unsigned number, 0 taken as 1, capped at 50 and 200; defaults 10 and 20); answers
// {"attempted": n, "remaining": rows not Submitted, of every register}.
ApiResponse retry_pending_fbr_route(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

}  // namespace pos
