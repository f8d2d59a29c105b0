#pragma once
// The committed entries a watching till is streamed: the batch read behind the listener's
// `stream_hook`.
#include <cstdint>

#include "core/api_runtime/api_types.h"
#include "core/lan/transport/lan_routes.h"

namespace pos {

inline constexpr size_t kLogStreamBatchLimit = 64;

// Up to 64 frames {"entry": …, "type": "entry", "v": 1} of the committed entries after `cursor`,
// in seq order, and the seq of the last one (the cursor unchanged when there is none). Entries the
// store does not hold are skipped. No node, a poisoned node lock or a role other than leader give
// an empty batch. Takes the node lock for the whole batch; the caller must not hold it.
LanStreamBatch collect_stream_batch(const ApiState& state, const PeerIdentity& peer, int64_t cursor);

}  // namespace pos
