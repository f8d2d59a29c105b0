#pragma once
// The pull: the branch bootstrapped once, then the branch's change feed read page by page from
// the cursor ("sync.pullCursor"), holes in the sequence back-filled, every page applied and the
// progress recorded in the cursor and in "sync.lastStatus".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/cloud_context.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/cloud/cloud_request.h"
#include "core/sync/sync_wire.h"

namespace pos {

inline constexpr int64_t kPullPageSize = 200;
inline constexpr int64_t kBootstrapLimitPerEntity = 1000;
inline constexpr int64_t kBootstrapVersion = 2;

// Pulls and applies what the cloud holds for the till; the number of changes applied. Blocking.
// Holds the runtime's sync lock for the whole run, so it never interleaves with a push batch or
// another pull. Callers outside a sync cycle also hold sync_busy around it. Each page marks the
// status as downloading; a pull that ends well marks it idle again, so a background pull does not
// leave the till reading as busy until the next full cycle.
SyncResult<int64_t> pull_from_cloud(const ApiState& state);
// "Sync complete. Pulled N cloud update(s)." or "Sync complete. No cloud updates found."
std::string sync_pulled_message(int64_t pulled);
// The runtime's pull step when it has one, else pull_from_cloud.
SyncResult<int64_t> run_pull_step(const ApiState& state);
// Runs a pull after a conflict was settled; a failure goes to the status document and the log.
void pull_after_resolution(const ApiState& state);

// Sets ok, cloudReachable, serverTime, runtime, syncInProgress, syncDirection, syncMessage and
// syncUpdatedAt of "sync.lastStatus".
Status write_sync_last_status(const ApiState& state, bool in_progress, const std::string& direction,
                              const std::string& message);
// Records one applied page in "sync.lastStatus" and then in the cursor.
Status pull_status_summary(const ApiState& state, const SyncPullResponse& page, int64_t pulled_total);
// lastContiguousSeq, gapsHealed, gapsPermanent and lastGapAt of the cursor; nothing is written.
Json read_pull_cursor(const std::filesystem::path& scope_dir);

// The one read-change-write of "sync.lastStatus": every writer goes through it, one at a time, so
// no writer drops another's keys. A missing or unreadable document is an empty object.
Status update_sync_last_status(const std::filesystem::path& scope_dir, const std::function<void(Json&)>& change);

// A JSON integer that fits 64 bits, else 0.
int64_t lenient_integer(const Json& object, const char* key);

// A run of missing branch sequences, both ends included.
struct SequenceGap {
  int64_t first = 0;
  int64_t last = 0;
};
// The holes between `since` and the page's listed sequences (none after the last one).
std::vector<SequenceGap> find_sequence_gaps(int64_t since, const std::vector<SyncPulledChange>& changes);

// GETs one pull or bootstrap page.
SyncResult<SyncPullResponse> send_sync_pull_request(const std::string& url, const std::string& bearer,
                                                    const std::string& terminal_id);
// The same with the till's sync credential chosen, refreshed or revoked as for every cloud call.
SyncResult<SyncPullResponse> send_credentialed_sync_pull(const ApiState& state, CloudContext& context,
                                                         const std::string& url);

}  // namespace pos
