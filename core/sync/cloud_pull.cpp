/*
 * Brings the branch's cloud changes down to the till. A run takes the sync lock, builds the cloud
 * context, bootstraps the branch if the cursor does not show that as done, then loops over the
 * pages of the change feed. For each page it looks for holes, back-fills them, applies the page,
 * then records it in the status and last in the cursor. Because the cursor moves last, a run that
 * fails midway asks for the same page again next time. The cursor document carries progress
 * between runs, while the context is passed by reference so that a bearer renewed on one page can
 * serve the next.
 */
#include "core/sync/cloud_pull.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/app/file_log.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/cloud/cloud_senders.h"
#include "core/local_db/document_layer.h"
#include "core/sync/cloud_senders.h"
#include "core/sync/pull_apply.h"
#include "core/sync/sync_endpoints.h"
#include "core/sync/sync_outbox.h"
#include "core/sync/sync_runtime.h"

namespace pos {
namespace {

// Holds the bootstrap marker, the feed position (lastBranchSequence, valid for requestedBranchId
// alone), the till's own sequences and the gap counters.
constexpr const char* kCursorKey = "sync.pullCursor";
constexpr const char* kStatusKey = "sync.lastStatus";
constexpr const char* kNoCloudText = "POS API URL is not configured";
// The first request and one repeat after the pause; what is still missing then is counted as
// permanent.
constexpr int64_t kBackfillAttempts = 2;
constexpr std::chrono::milliseconds kBackfillPause{250};

SyncError local_fault(std::string message) { return {SyncErrorKind::LocalFault, std::move(message), 0}; }

// A missing, unreadable or non-object document is an empty object.
Json read_object(const std::filesystem::path& scope_dir, const char* key) {
  Result<std::optional<Json>> read = read_document(scope_dir, key);
  if (!read.ok() || !read->has_value() || !(*read)->is_object()) return Json::object();
  return std::move(**read);
}

// Reads the whole document, lets `change` edit it and writes it back, so members that `change`
// does not touch survive. It takes no lock of its own: the calls in this file run under the one
// pull_from_cloud holds.
Status update_cursor(const std::filesystem::path& scope_dir, const std::function<void(Json&)>& change) {
  Json cursor = read_object(scope_dir, kCursorKey);
  change(cursor);
  return write_document(scope_dir, kCursorKey, cursor);
}

// An absent or non-text member gives nullopt, which compares unequal to every string, so a cursor
// without a branch id never matches the current branch.
std::optional<std::string> text_member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Result<CloudContext> cloud_context(const ApiState& state) {
  if (state.sync == nullptr || !state.sync->steps.build_cloud_context) return fail(kNoCloudText);
  return state.sync->steps.build_cloud_context(state);
}

void pause(const ApiState& state) {
  if (state.sync != nullptr && state.sync->sleep) {
    state.sync->sleep(kBackfillPause);
  } else {
    std::this_thread::sleep_for(kBackfillPause);
  }
}

// `more` must not be negative, or the subtraction itself would overflow. With a total one below
// the maximum and 3 to add, the test holds and the maximum is returned instead of a wrapped
// negative.
int64_t saturating_add(int64_t total, int64_t more) {
  return total > std::numeric_limits<int64_t>::max() - more ? std::numeric_limits<int64_t>::max() : total + more;
}

// `healed` counts fetched changes handed on to be applied, leaving out the till's own; `permanent`
// counts sequences no attempt could find.
struct BackfillCounts {
  int64_t healed = 0;
  int64_t permanent = 0;
};

// Fills one page's holes before the page is applied. A gap is kept as a range: the own sequences
// inside it are counted, never listed, so a gap of any width costs at most two requests.
SyncResult<BackfillCounts> backfill_gaps(const ApiState& state, CloudContext& context,
                                         const std::vector<SequenceGap>& gaps, int64_t& pulled_total) {
  // Ordered, because the count of own sequences in a gap comes from the distance between two
  // bounds. The feed is requested without this till's changes, so its own sequences show up as
  // holes that need no fetching.
  std::set<int64_t> own;
  const Json cursor = read_object(state.data_dir, kCursorKey);
  if (auto found = cursor.find("ownSequences"); found != cursor.end() && found->is_array()) {
    for (const Json& element : *found) {
      if (element.is_number_integer()) own.insert(element.get<int64_t>());
    }
  }
  BackfillCounts counts;
  for (const SequenceGap& gap : gaps) {
    const int64_t own_inside =
        std::distance(own.lower_bound(gap.first), own.upper_bound(gap.last));
    // For the gap 11 to 15 with own sequences 12 and 14, the width is 5, own_inside is 2 and 3 are
    // missing. At zero the loop below sends nothing.
    int64_t missing = gap.last - gap.first + 1 - own_inside;
    std::set<int64_t> settled;  // sequences of this gap fetched or found to be this till's
    for (int64_t attempt = 0; attempt < kBackfillAttempts && missing > 0; ++attempt) {
      if (attempt > 0) pause(state);
      // `since` is exclusive, hence gap.first - 1 in the query: the gap 11 to 13 asks for since=10
      // and limit=3. Unlike the main pull this query does not exclude the till's own terminal, so
      // own changes come back and can be told apart from lost ones.
      const int64_t limit = std::min<int64_t>(gap.last - gap.first + 1, kPullPageSize);
      const std::string url = sync_endpoint_url(
          context.pos_api_base_url, fmt::format("pull?branchId={}&since={}&limit={}", percent_encode(context.branch_id),
                                                gap.first - 1, limit));
      SyncResult<SyncPullResponse> page = send_credentialed_sync_pull(state, context, url);
      // Leaves before the page is applied or the cursor moved, so the next pull meets the same gap
      // again.
      if (!page.ok()) return std::move(page).error();
      std::vector<SyncPulledChange> kept;
      std::vector<int64_t> found_own;
      for (SyncPulledChange& change : page.value().changes) {
        if (!change.branch_sequence) continue;
        const int64_t sequence = *change.branch_sequence;
        // The answer may run past the gap or repeat what the first attempt returned. Each sequence
        // may lower `missing` once at most, otherwise the count would fall too far and hide a real
        // hole.
        if (sequence < gap.first || sequence > gap.last || own.contains(sequence) || settled.contains(sequence)) {
          continue;
        }
        settled.insert(sequence);
        --missing;
        // A change of this till's own is never written back over what the till holds now.
        if (change.terminal_id && *change.terminal_id == context.register_id) {
          found_own.push_back(sequence);
          continue;
        }
        kept.push_back(std::move(change));
      }
      if (!found_own.empty()) {
        Status recorded = record_own_sequences(state.data_dir, found_own);
        if (!recorded.ok()) return local_fault(recorded.error().message);
        own.insert(found_own.begin(), found_own.end());
      }
      counts.healed += static_cast<int64_t>(kept.size());
      Result<int64_t> applied = apply_pulled_changes(state, kept);
      if (!applied.ok()) return local_fault(applied.error().message);
      pulled_total = saturating_add(pulled_total, *applied);
    }
    // The pull goes on past these: once the page is recorded, the cursor stands beyond the gap and
    // it is not asked for again.
    counts.permanent = saturating_add(counts.permanent, missing);
  }
  if (counts.healed != 0 || counts.permanent != 0) {
    log_info("sync", fmt::format("pull gap back-fill: {} healed, {} permanent (burned sequences)", counts.healed,
                                 counts.permanent));
    // The counters are running totals over all pulls, so this page's counts are added to the
    // stored ones, an absent counter reading as 0.
    Status written = update_cursor(state.data_dir, [&](Json& stored) {
      stored["gapsHealed"] = saturating_add(lenient_integer(stored, "gapsHealed"), counts.healed);
      stored["gapsPermanent"] = saturating_add(lenient_integer(stored, "gapsPermanent"), counts.permanent);
      stored["lastGapAt"] = now_iso8601();
    });
    if (!written.ok()) return local_fault(written.error().message);
  }
  return counts;
}

// Fetches the branch's records in one request and marks the branch as done. pull_status_summary
// also stores this page's last sequence, so the feed that follows continues from there rather than
// from 0.
SyncResult<int64_t> bootstrap_branch(const ApiState& state, CloudContext& context) {
  const std::string url = sync_endpoint_url(
      context.pos_api_base_url, fmt::format("bootstrap?branchId={}&limitPerEntity={}",
                                            percent_encode(context.branch_id), kBootstrapLimitPerEntity));
  SyncResult<SyncPullResponse> page = send_credentialed_sync_pull(state, context, url);
  if (!page.ok()) return std::move(page).error();
  Result<int64_t> applied = apply_pulled_changes(state, page.value().changes);
  if (!applied.ok()) return local_fault(applied.error().message);
  Status summary = pull_status_summary(state, page.value(), *applied);
  if (!summary.ok()) return local_fault(summary.error().message);
  // Written after the records are applied and the summary stored; a failure before this point
  // leaves the marker unset and the next pull bootstraps again.
  Status marked = update_cursor(state.data_dir, [&](Json& cursor) {
    cursor["bootstrappedBranchId"] = context.branch_id;
    cursor["bootstrappedAt"] = now_iso8601();
    cursor["bootstrappedVersion"] = kBootstrapVersion;
  });
  if (!marked.ok()) return local_fault(marked.error().message);
  // Still marked in progress, since the feed pages are read next. A failed status write does not
  // fail the bootstrap.
  if (*applied > 0) {
    (void)write_sync_last_status(state, true, "download",
                                 fmt::format("Downloaded {} cloud record{}.", *applied, *applied == 1 ? "" : "s"));
  }
  return *applied;
}

// The caller must hold the sync lock. The result adds up the bootstrap, the back-filled changes
// and the feed pages.
SyncResult<int64_t> pull_locked(const ApiState& state) {
  Result<CloudContext> built = cloud_context(state);
  if (!built.ok()) return SyncError{SyncErrorKind::NotApplicable, built.error().message, 0};
  CloudContext context = std::move(built).value();

  int64_t pulled_total = 0;
  const Json cursor = read_object(state.data_dir, kCursorKey);
  // Both must match: a till moved to another branch, or a marker of version 1 while
  // kBootstrapVersion is 2, is bootstrapped again.
  const bool bootstrapped = text_member(cursor, "bootstrappedBranchId") == context.branch_id &&
                            lenient_integer(cursor, "bootstrappedVersion") >= kBootstrapVersion;
  if (!bootstrapped) {
    SyncResult<int64_t> applied = bootstrap_branch(state, context);
    if (!applied.ok()) return applied;
    pulled_total = applied.value();
  }

  while (true) {
    // Read anew each round, because pull_status_summary moved the position after the previous
    // page.
    const Json current = read_object(state.data_dir, kCursorKey);
    // A position recorded for another branch means nothing in this one's numbering, so the feed
    // then starts at 0.
    const int64_t since =
        text_member(current, "requestedBranchId") == context.branch_id ? lenient_integer(current, "lastBranchSequence") : 0;
    const std::string url = sync_endpoint_url(
        context.pos_api_base_url,
        fmt::format("pull?branchId={}&since={}&limit={}&excludeTerminalId={}", percent_encode(context.branch_id), since,
                    kPullPageSize, percent_encode(context.register_id)));
    SyncResult<SyncPullResponse> page = send_credentialed_sync_pull(state, context, url);
    if (!page.ok()) return std::move(page).error();

    const std::vector<SequenceGap> gaps = find_sequence_gaps(since, page.value().changes);
    if (!gaps.empty()) {
      SyncResult<BackfillCounts> filled = backfill_gaps(state, context, gaps, pulled_total);
      if (!filled.ok()) return std::move(filled).error();
    }
    Result<int64_t> applied = apply_pulled_changes(state, page.value().changes);
    if (!applied.ok()) return local_fault(applied.error().message);
    pulled_total = saturating_add(pulled_total, *applied);
    Status summary = pull_status_summary(state, page.value(), pulled_total);
    if (!summary.ok()) return local_fault(summary.error().message);
    // A short page ends the feed: 137 changes finish the run, while exactly 200 cost one more
    // request, which may come back empty.
    if (static_cast<int64_t>(page.value().changes.size()) < kPullPageSize) return pulled_total;
  }
}

}  // namespace

// Unsigned numbers are handled apart because a value above the signed maximum would turn negative
// in a plain conversion; it gives 0 here, as do fractions, text and absent members.
int64_t lenient_integer(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto found = object.find(key);
  if (found == object.end()) return 0;
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<int64_t>();
  if (found->is_number_unsigned() && found->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(found->get<uint64_t>());
  }
  return 0;
}

// Walks the page with the next sequence it expects. From since=10 with 11, 14 and 15 listed, 11
// moves the expectation to 12, 14 reports the gap 12 to 13, and 15 follows on. The changes should
// come in ascending order: a sequence listed after a higher one is still reported as part of a
// gap.
std::vector<SequenceGap> find_sequence_gaps(int64_t since, const std::vector<SyncPulledChange>& changes) {
  std::vector<SequenceGap> gaps;
  // Adding 1 to the largest value would be signed overflow, so the expectation stays there; the
  // loop guards its own step in the same way.
  int64_t expected = since == std::numeric_limits<int64_t>::max() ? since : since + 1;
  for (const SyncPulledChange& change : changes) {
    if (!change.branch_sequence) continue;
    const int64_t sequence = *change.branch_sequence;
    if (sequence > expected) gaps.push_back({expected, sequence - 1});
    if (sequence != std::numeric_limits<int64_t>::max()) expected = std::max(expected, sequence + 1);
  }
  return gaps;
}

// `change` runs while the mutex is held, so it must not call this function or
// write_sync_last_status, which would wait on itself. The one mutex serves all scope directories.
Status update_sync_last_status(const std::filesystem::path& scope_dir, const std::function<void(Json&)>& change) {
  static std::mutex status_mutex;
  std::lock_guard hold(status_mutex);
  Json status = read_object(scope_dir, kStatusKey);
  change(status);
  return write_document(scope_dir, kStatusKey, status);
}

Status write_sync_last_status(const ApiState& state, bool in_progress, const std::string& direction,
                              const std::string& message) {
  return update_sync_last_status(state.data_dir, [&](Json& status) {
    const std::string now = now_iso8601();
    // The direction decides both flags: "failed" gives ok false with the cloud reachable,
    // "offline" gives ok true with it unreachable, and "idle" or "download" sets both true.
    status["ok"] = direction != "failed";
    status["cloudReachable"] = direction != "offline";
    status["serverTime"] = now;
    status["runtime"] = "desktop-native";
    status["syncInProgress"] = in_progress;
    status["syncDirection"] = direction;
    status["syncMessage"] = message;
    status["syncUpdatedAt"] = now;
  });
}

// The status is written first, and a failure there leaves the cursor alone, so the page is pulled
// again instead of being passed over.
Status pull_status_summary(const ApiState& state, const SyncPullResponse& page, int64_t pulled_total) {
  Status written = update_sync_last_status(state.data_dir, [&](Json& status) {
    const std::string now = now_iso8601();
    status["ok"] = true;
    status["serverTime"] = page.server_time.value_or(now);
    status["runtime"] = "desktop-native";
    status["cloudReachable"] = true;
    status["cloudError"] = nullptr;
    status["pendingPullCount"] = 0;
    // Stays true after the last page as well; pull_from_cloud clears it when the run ends well.
    status["syncInProgress"] = true;
    status["syncDirection"] = "download";
    status["syncMessage"] = "Downloading cloud updates...";
    status["syncUpdatedAt"] = now;
    status["lastPullAt"] = now;
    status["lastBranchSequence"] = page.last_branch_sequence;
    status["pulledCount"] = pulled_total;
  });
  if (!written.ok()) return written;
  Result<CloudContext> context = cloud_context(state);
  const std::string branch_id = context.ok() ? context->branch_id : std::string();
  // The position is stored together with its branch, since pull_locked ignores a position whose
  // branch is not the current one.
  return update_cursor(state.data_dir, [&](Json& cursor) {
    cursor["lastBranchSequence"] = page.last_branch_sequence;
    cursor["requestedBranchId"] = branch_id;
    cursor["updatedAt"] = now_iso8601();
  });
}

// lastContiguousSeq is the cursor's lastBranchSequence under another name, and lastGapAt is null
// until a gap has been recorded.
Json read_pull_cursor(const std::filesystem::path& scope_dir) {
  const Json cursor = read_object(scope_dir, kCursorKey);
  auto gap_at = cursor.find("lastGapAt");
  return Json{{"gapsHealed", lenient_integer(cursor, "gapsHealed")},
              {"gapsPermanent", lenient_integer(cursor, "gapsPermanent")},
              {"lastContiguousSeq", lenient_integer(cursor, "lastBranchSequence")},
              {"lastGapAt", gap_at == cursor.end() ? Json(nullptr) : *gap_at}};
}

// A pull step set on the runtime replaces the whole run, including the locking and the final idle
// status of pull_from_cloud.
SyncResult<int64_t> run_pull_step(const ApiState& state) {
  if (state.sync != nullptr && state.sync->steps.pull) return state.sync->steps.pull(state);
  return pull_from_cloud(state);
}

std::string sync_pulled_message(int64_t pulled) {
  if (pulled == 0) return "Sync complete. No cloud updates found.";
  return fmt::format("Sync complete. Pulled {} cloud update{}.", pulled, pulled == 1 ? "" : "s");
}

SyncResult<int64_t> pull_from_cloud(const ApiState& state) {
  static std::mutex lone_lock;  // a state without a runtime still pulls one at a time
  // The lock is not recursive: a thread that already holds sync_lock must not call this.
  std::lock_guard hold(state.sync != nullptr ? state.sync->sync_lock : lone_lock);
  SyncResult<int64_t> pulled = pull_locked(state);
  // A failure leaves the status as the last page wrote it; wording the failure is up to the
  // caller, as pull_after_resolution does.
  if (pulled.ok()) (void)write_sync_last_status(state, false, "idle", sync_pulled_message(pulled.value()));
  return pulled;
}

void pull_after_resolution(const ApiState& state) {
  SyncResult<int64_t> pulled = pull_from_cloud(state);
  if (pulled.ok()) return;
  const SyncError& error = pulled.error();
  std::string direction = "failed";
  switch (error.kind) {
    case SyncErrorKind::Offline:
    case SyncErrorKind::Stalled:
      direction = "offline";
      break;
    // 429 and 503 say that the cloud cannot serve the till just now, so they read as offline;
    // another refusal, such as 403, reads as failed.
    case SyncErrorKind::Rejected:
      direction = error.status == 429 || error.status == 503 ? "offline" : "failed";
      break;
    // Nothing was attempted, for example without a cloud context, so the till reads as idle and
    // not as broken.
    case SyncErrorKind::NotApplicable:
      direction = "idle";
      break;
    default:
      break;
  }
  (void)write_sync_last_status(state, false, direction, sync_error_user_message(error));
  log_info("sync", "pull skipped: " + format_sync_error(error));
}

SyncResult<SyncPullResponse> send_sync_pull_request(const std::string& url, const std::string& bearer,
                                                    const std::string& terminal_id) {
  return send_cloud_request<SyncPullResponse>("GET", url, bearer, terminal_id, std::nullopt, read_sync_pull_response);
}

SyncResult<SyncPullResponse> send_credentialed_sync_pull(const ApiState& state, CloudContext& context,
                                                         const std::string& url) {
  // The lambda may run twice, the second time with a renewed bearer after a 401. A GET has no
  // body, so that argument is ignored.
  return send_credentialed_cloud_request<SyncPullResponse>(
      state, context, std::nullopt, [&](const std::string& bearer, const std::optional<Json>&) {
        return send_sync_pull_request(url, bearer, context.register_id);
      });
}

}  // namespace pos
