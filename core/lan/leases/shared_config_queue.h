#pragma once
// Branch-wide settings changed while the till could not reach a quorum of its cluster, kept in
// `lan_shared_config_queue` until the till, as leader, gets them committed to the branch log.
// Every till has its own queue; rows are never deleted.
#include <cstdint>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// Queues `value` (stored as compact JSON) as the pending change of the entity
// `entity_type`:`entity_id`. A later change of the same entity replaces the earlier one, pending or
// applied, and makes it pending again. On a store failure: "failed to queue shared config: " and
// the store's text.
Status queue_shared_config_change(const ApiState& state, const std::string& entity_type,
                                  const std::string& entity_id, const Json& value);

// The number of queued changes not yet applied; 0 when the queue cannot be read.
int64_t count_pending_shared_config(const ApiState& state);

}  // namespace pos
