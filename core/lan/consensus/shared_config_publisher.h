#pragma once
// Drains the till's shared-configuration queue into the branch log while the till has a live
// quorum, and writes the queued value here once that is safe: on the leader after its
// "shared_config" entry committed, on a follower at once (as a save made now would).
#include <chrono>
#include <cstdint>
#include <functional>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

inline constexpr size_t kSharedConfigPassLimit = 50;

struct SharedConfigPublishing {
  // Writes a queued tax section stamped with the time it was queued; the settings writer lives
  // above this module, so the start-up hands it in. Without it a tax row is only published.
  std::function<Status(const ApiState&, const Json& tax, int64_t queued_at_ms)> apply_tax;
  std::chrono::milliseconds commit_window{3000};
};

// One pass of the background worker: with `lan.enabled` exactly "true" and a live quorum, up to
// 50 pending rows, oldest first. A row that fails keeps its error in `last_error` and stays
// pending for the next pass. Logs nothing.
void publish_shared_config_queue(const ApiState& state, const SharedConfigPublishing& publishing);

}  // namespace pos
