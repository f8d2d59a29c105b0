#pragma once
// One push batch: the due outbox changes and the unreported dead letters sent to the cloud's push
// operation, and the cloud's answer folded back into the outbox. The batch size adapts (it grows
// after full accepted batches and shrinks when the cloud says a request is too large), a busy
// cloud parks pushes for a while, a batch the cloud refuses as a whole is halved down to the one
// offending change, and that change is retried with growing delays until it is dead-lettered.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/cloud_context.h"
#include "core/base/json.h"
#include "core/cloud/cloud_request.h"
#include "core/sync/sync_wire.h"

namespace pos {

inline constexpr uint64_t kMaxPushWindow = 200;

enum class PushBatchOutcome {
  NoProgress,     // the cloud answered, but nothing was acked, rejected or dead-lettered
  Progress,       // at least one change was settled (a refused single change counts)
  NothingToSend,  // no due change and no unreported dead letter
  Paused,         // the cloud answered 429 or 503; pushes are parked
};

// One batch, under the runtime's sync lock. Failures of the cloud call come back unchanged; store
// failures are local faults and a missing credential is not applicable. May replace the context's
// bearer. Blocking; the push worker is its only caller.
SyncResult<PushBatchOutcome> push_outbox_batch(const ApiState& state, CloudContext& context);

// POSTs a push body to `url` and reads the answer as a SyncPushResponse.
SyncResult<SyncPushResponse> send_sync_push_request(const std::string& url, const std::string& bearer,
                                                    const std::string& terminal_id, const Json& body);

// Sets the runtime's window and stores it as the document "sync.pushWindow"; a failed write is
// ignored.
void store_push_window(const ApiState& state, uint64_t window);

struct PushBatchRow {
  std::string entity_key;
  std::string fingerprint;
  int64_t attempts = 0;
};
// The outbox rows of `change_ids`, looked up 200 at a time; a failing lookup contributes nothing.
std::map<std::string, PushBatchRow> load_push_batch(const std::filesystem::path& scope_dir,
                                                    const std::vector<std::string>& change_ids);

// The digits after the first `"key":` of an error body (a plain text search, blanks allowed
// before the digits); none when absent, not followed by a digit, or too large.
std::optional<int64_t> error_body_integer(std::string_view body, std::string_view key);

// The dead letter reported for one row of the dead-letter query; none without a text `changeId`.
std::optional<Json> dead_letter_from_row(const Json& row);

}  // namespace pos
