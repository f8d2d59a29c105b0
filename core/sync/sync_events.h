#pragma once
// The short list of recent sync events the status views show: the changes still waiting to go up,
// the events the status document already holds, and the entities whose last push was accepted.
#include "core/base/json.h"
#include "core/sync/sync_outbox.h"

namespace pos {

inline constexpr size_t kStoredEventsLooked = 25;
inline constexpr size_t kDoneEventsLooked = 25;

// Every pending change, then up to 25 stored events not already listed by their `eventId`, then
// done events for up to 25 hash entries (an entity already listed is skipped but counted). Pure;
// `status_document` may be null.
Json list_sync_events(const SyncOutboxState& outbox, const Json& status_document);

// The "pending" event of one outbox entry.
Json pending_change_event(const SyncPendingChange& entry);

}  // namespace pos
