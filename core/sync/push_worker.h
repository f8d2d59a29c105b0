#pragma once
// One push run: a single run at a time, the pause a busy cloud asked for honoured, the owner's
// changed policy settings published first, then push batches until the outbox is drained, the
// cloud stops making progress, or the run has used 500 batches or 90 seconds.
#include <optional>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/cloud/sync_error.h"

namespace pos {

// The failure that ended the run; none when it ended well (another run active, pushes parked and
// a state without a sync runtime included). Blocking.
std::optional<SyncError> run_push_worker(const ApiState& state);

// The background entry: one run, its failure logged as "push skipped (<kind>): <text>".
void push_tick(const ApiState& state);

// The settings rows (key, value, updatedAt) changed since the publication recorded in
// `published` (key -> updatedAt of the value last published), in order.
std::vector<Json> select_unpublished_policy_rows(const std::vector<Json>& rows, const Json& published);

}  // namespace pos
