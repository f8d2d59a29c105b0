/*
 * Sends one batch of the outbox to the cloud and writes the answer back. push_outbox_batch holds
 * the sync lock while it collects the changes and unreported dead letters, posts a leading part of
 * the changes, and repeats with fewer when the cloud finds the batch too large or refuses it. An
 * answered push clears the backpressure state, may widen the push window, marks the letters as
 * reported and folds the results into the outbox. A change refused while alone is rescheduled or
 * dead-lettered, and a busy cloud pauses pushing. The window and pause live in SyncRuntime and
 * carry over from one call to the next.
 */
#include "core/sync/push_batch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "core/api_runtime/json_fields.h"
#include "core/app/file_log.h"
#include "core/base/time_ids.h"
#include "core/cloud/cloud_senders.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/sync_store_ops.h"
#include "core/sync/change_collection.h"
#include "core/sync/cloud_senders.h"
#include "core/sync/sliced_lookup.h"
#include "core/sync/sync_endpoints.h"
#include "core/sync/sync_entities.h"
#include "core/sync/sync_outbox.h"
#include "core/sync/sync_runtime.h"

namespace pos {
namespace {

constexpr size_t kDeadLettersPerRequest = 50;
constexpr size_t kOutboxLookupSlice = 200;
constexpr int64_t kSingleChangeRefusals = 4;  // the fourth refusal of a change sent alone is final
// Separate, larger allowance for `fk_pending` answers: the twentieth attempt makes the change
// dead, the nineteenth is still rescheduled.
constexpr int64_t kFkPendingAnswers = 20;
constexpr double kTooLargeSafetyFactor = 0.9;
constexpr int64_t kBackpressureBaseMs = 2000;
constexpr uint32_t kBackpressureMaxDoublings = 5;
// Cuts off the last doubling: 2000 ms shifted by 5 would be 64000 ms, so the longest pause is
// 60000 ms.
constexpr int64_t kBackpressureMaxMs = 60000;
constexpr int64_t kRetryBaseMs = 5000;
constexpr int64_t kRetryMaxDoublings = 7;

// Oldest first, so that a backlog drains in order: of 60 unreported letters 50 go with this push
// and 10 with a later one. A `reported_at` of null or 0 both count as unreported.
const std::string kDeadLetterQuery =
    "SELECT change_id AS changeId, entity_key AS entityKey, state, attempts, last_error AS lastError, "
    "updated_at AS updatedAt FROM sync_outbox WHERE state IN ('dead','rejected') AND COALESCE(reported_at, 0) = 0 "
    "ORDER BY updated_at LIMIT " +
    std::to_string(kDeadLettersPerRequest);

void log_sync(const std::string& message) { log_info("sync", message); }

// Status 0 because no HTTP answer stands behind the error; the kind is what tells it from a
// refusal by the cloud.
SyncError local_fault(std::string message) { return {SyncErrorKind::LocalFault, std::move(message), 0}; }

std::optional<std::string> text_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// When a change refused again may next be sent: 5 s doubled per attempt, at most 2^7 times.
int64_t retry_due_at(int64_t now_ms, int64_t attempt) {
  // Attempt 1 waits 10 s, attempt 2 waits 20 s, and from attempt 7 on the wait stays at 640 s. The
  // clamp also keeps the shift amount valid for a negative or very large stored count.
  const int64_t doublings = std::clamp<int64_t>(attempt, 0, kRetryMaxDoublings);
  return now_ms + (kRetryBaseMs << doublings);
}

std::vector<Json> unreported_dead_letters(const std::filesystem::path& scope_dir) {
  std::vector<Json> letters;
  auto rows = query_rows_json(scope_dir, kDeadLetterQuery, {});
  // Letters are an extra on the push: when they cannot be read, the changes still go out without
  // them.
  if (!rows.ok()) return letters;
  for (const Json& row : *rows) {
    if (std::optional<Json> letter = dead_letter_from_row(row)) letters.push_back(std::move(*letter));
  }
  return letters;
}

Json push_request_body(const CloudContext& context, const std::vector<Json>& changes, size_t batch,
                       const std::vector<Json>& dead_letters) {
  Json body = Json::object();
  body["branchId"] = context.branch_id;
  // `batch` must not exceed the number of changes. Only the leading ones are sent, while the dead
  // letters travel whole with each attempt, even when `batch` is 0.
  body["changes"] = Json(std::vector<Json>(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(batch)));
  body["deadLetters"] = Json(dead_letters);
  body["terminalId"] = context.register_id;
  return body;
}

// What a failed attempt leads to.
enum class FailureStep { Shrink, GiveUp, Backpressure, Bisect, SingleChange };

// A 413 on a single change is refused like any other single change, so one oversized change is
// retried and then dead-lettered instead of blocking every later change behind it.
FailureStep classify_failure(const SyncError& error, size_t batch) {
  // Only an HTTP refusal says something about the data sent; other kinds of error end the push and
  // leave the outbox as it is.
  if (error.kind != SyncErrorKind::Rejected) return FailureStep::GiveUp;
  const uint16_t status = error.status;
  if (status == 413 && batch >= 2) return FailureStep::Shrink;
  // Must stand before the range test below: 429 is a 4xx status too and would otherwise be blamed
  // on the changes and bisected.
  if (status == 429 || status == 503) return FailureStep::Backpressure;
  // Statuses outside 4xx, and those about credentials, permission or a timeout, say nothing about
  // a particular change, so no change is charged with an attempt.
  if (status < 400 || status > 499 || status == 401 || status == 403 || status == 408) return FailureStep::GiveUp;
  // A batch of 0, sent for dead letters alone, also comes out as SingleChange; push_outbox_batch
  // catches that case before it touches a change.
  return batch >= 2 ? FailureStep::Bisect : FailureStep::SingleChange;
}

int64_t saturating_int64(double value) {
  if (std::isnan(value)) return 0;
  // The literal rounds to 2^63 as a double, one more than int64 can hold, hence >= and not >.
  // Casting such a value unchecked would be undefined behavior, and so would NaN.
  if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// The next batch size after a 413 on `batch` (at least 2) changes: the cloud's statement budget
// scaled to the batch with a 10 % margin when it reports both numbers, else half.
size_t shrunk_batch_size(const std::string& body, size_t batch) {
  const std::optional<int64_t> statements = error_body_integer(body, "statementCount");
  const std::optional<int64_t> limit = error_body_integer(body, "limit");
  if (statements && limit && *statements > 0 && *limit > 0) {
    // With a limit of 1000, 2500 statements and a batch of 100, about 40 changes would fit, and
    // the margin makes it 36.
    const double estimate = std::floor(static_cast<double>(*limit) * static_cast<double>(batch) /
                                       static_cast<double>(*statements) * kTooLargeSafetyFactor);
    int64_t fitting = saturating_int64(estimate);
    // At least 1, because an estimate rounded down to 0 would send no change at all and make no
    // headway.
    fitting = std::clamp<int64_t>(fitting, 1, static_cast<int64_t>(batch));
    // An estimate that does not shrink the batch is not used: a limit of 2000 against 1000
    // statements for 100 changes is clamped to 100, so the result is 50. The size returned is
    // therefore below `batch`, which the retry loop needs in order to end.
    if (static_cast<size_t>(fitting) < batch) return static_cast<size_t>(fitting);
  }
  return batch / 2;
}

PushBatchOutcome park_pushes(const SyncRuntime& runtime, const SyncError& error) {
  // fetch_add gives the count before this refusal, so refusals in a row pause for 2, 4, 8, 16, 32
  // and then 60 seconds. An answered push sets the count back to 0.
  const uint32_t earlier = runtime.push_backpressure_count.fetch_add(1);
  const int64_t pause =
      std::min(kBackpressureBaseMs << std::min(earlier, kBackpressureMaxDoublings), kBackpressureMaxMs);
  // The deadline is in monotonic time, unlike the retry times in the outbox, which use Unix time;
  // the two must not be compared.
  runtime.push_paused_until_ms.store(static_cast<int64_t>(monotonic_now_ms()) + pause);
  log_sync(fmt::format("cloud asked for room ({}); pausing pushes for {}ms", format_sync_error(error), pause));
  return PushBatchOutcome::Paused;
}

// A change the cloud refused while it was sent alone: rescheduled, or dead-lettered at its fourth
// refusal.
SyncResult<PushBatchOutcome> refuse_single_change(const std::filesystem::path& scope_dir, const Json& change,
                                                  const SyncError& error) {
  const std::string change_id = text_member(change, "changeId").value_or("");
  const std::optional<std::string> entity_type = text_member(change, "entityType");
  const std::optional<std::string> entity_id = text_member(change, "entityId");
  const std::string label = entity_type && entity_id ? *entity_type + ":" + *entity_id : std::string();
  const std::string display = format_sync_error(error);
  const std::string last_error = "cloud_rejected_" + std::to_string(error.status) + ": " + display;

  const std::map<std::string, PushBatchRow> rows = load_push_batch(scope_dir, {change_id});
  const auto row = rows.find(change_id);
  // The stored count covers earlier attempts, so this one adds 1. When the row is not found, the
  // refusal counts as the first.
  const int64_t attempt = row == rows.end() ? 1 : row->second.attempts + 1;

  Status recorded;
  // Attempts 1 to 3 are put off by 10, 20 and 40 seconds; an attempt of 4 or more ends in the
  // `dead` state, which the dead letter query picks up.
  if (attempt < kSingleChangeRefusals) {
    log_sync(fmt::format("cloud refused change {} ({}), attempt {} of {}: {}", change_id, label, attempt,
                         kSingleChangeRefusals, display));
    recorded = record_sync_push_results(scope_dir, {},
                                        {OutboxRetryUpdate{change_id, last_error, attempt,
                                                           retry_due_at(now_unix_ms(), attempt)}},
                                        {});
  } else {
    log_sync(fmt::format("dead-lettering change {} ({}) after {} definitive rejection(s): {}", change_id, label,
                         attempt, display));
    recorded = record_sync_push_results(scope_dir, {OutboxStateUpdate{change_id, "dead", last_error}}, {}, {});
  }
  if (!recorded.ok()) return local_fault(recorded.error().message);
  // Progress in both cases: the change is either finished or put off, so those behind it can have
  // their turn.
  return PushBatchOutcome::Progress;
}

// The cloud's per-change results folded into the outbox.
SyncResult<PushBatchOutcome> record_push_results(const std::filesystem::path& scope_dir,
                                                 const SyncPushResponse& answer, const std::vector<Json>& sent) {
  // Payloads are kept by change id because the results name only the change, while an
  // acknowledgement stores what was sent along with the entity's hash.
  std::map<std::string, Json> sent_payloads;
  for (const Json& change : sent) {
    std::optional<std::string> change_id = text_member(change, "changeId");
    if (!change_id) continue;
    auto payload = change.find("payload");
    if (payload != change.end()) sent_payloads[*change_id] = *payload;
  }
  std::vector<std::string> result_ids;
  result_ids.reserve(answer.results.size());
  for (const SyncPushResult& result : answer.results) result_ids.push_back(result.change_id);
  // Supplies the entity key, fingerprint and attempt count that the cloud's results do not carry.
  const std::map<std::string, PushBatchRow> rows = load_push_batch(scope_dir, result_ids);
  const int64_t now_ms = now_unix_ms();

  std::vector<OutboxStateUpdate> states;
  std::vector<OutboxRetryUpdate> retries;
  std::vector<EntityHashUpsert> hashes;
  size_t acked = 0, retry_pending = 0, rejected = 0, dead = 0;
  for (const SyncPushResult& result : answer.results) {
    const auto row = rows.find(result.change_id);
    // Without an outbox row there is nothing to update. An accepted result still counts towards
    // progress; a refused one is passed over.
    if (row == rows.end()) {
      if (result.accepted) ++acked;
      continue;
    }
    if (result.accepted) {
      std::optional<std::string> payload;
      if (auto sent_payload = sent_payloads.find(result.change_id); sent_payload != sent_payloads.end()) {
        payload = sent_payload->second.dump();
      }
      // The fingerprint is the one held in the outbox row for this change, stored together with
      // the payload that went out, so both describe the acknowledged change.
      hashes.push_back(EntityHashUpsert{row->second.entity_key, row->second.fingerprint, std::move(payload)});
      states.push_back(OutboxStateUpdate{result.change_id, "acked", std::nullopt});
      ++acked;
      continue;
    }
    const std::string reason = result.reason.value_or("rejected");
    const bool fk_pending = reason == "fk_pending";
    // A refusal without a reason reads "rejected". The detail is added only to final refusals, so
    // a change waiting on `fk_pending` keeps the bare reason as its error.
    const std::string message = !result.detail || fk_pending ? reason : reason + ": " + *result.detail;
    // Any reason but `fk_pending` is final at the first answer; no retry is scheduled.
    if (!fk_pending) {
      log_sync(fmt::format("cloud rejected change {} ({}): {}", result.change_id, row->second.entity_key, message));
      states.push_back(OutboxStateUpdate{result.change_id, "rejected", message});
      ++rejected;
      continue;
    }
    // With 18 attempts stored this is number 19 and is put off by 640 s; with 19 stored it is
    // number 20 and the change becomes dead.
    const int64_t attempt = row->second.attempts + 1;
    if (attempt >= kFkPendingAnswers) {
      log_sync(fmt::format("dead-lettering change {} ({}) after {} fk_pending attempts", result.change_id,
                           row->second.entity_key, attempt));
      states.push_back(OutboxStateUpdate{result.change_id, "dead", message});
      ++dead;
    } else {
      retries.push_back(OutboxRetryUpdate{result.change_id, message, attempt, retry_due_at(now_ms, attempt)});
      ++retry_pending;
    }
  }
  // States, retries and hashes are gathered over all results and handed to the store in one call,
  // before the sequences are recorded.
  Status recorded = record_sync_push_results(scope_dir, states, retries, hashes);
  if (!recorded.ok()) return local_fault(recorded.error().message);

  std::vector<int64_t> own_sequences;
  for (const SyncPushResult& result : answer.results) {
    // Refused results are left out even if they carry a sequence. A failure to record these is
    // returned as a fault although the results above are already stored.
    if (result.accepted && result.branch_sequence) own_sequences.push_back(*result.branch_sequence);
  }
  Status own = record_own_sequences(scope_dir, own_sequences);
  if (!own.ok()) return local_fault(own.error().message);

  log_sync(fmt::format("push results: {} acked, {} retry-pending, {} rejected, {} dead of {} change(s)", acked,
                       retry_pending, rejected, dead, sent.size()));
  // When the known changes were all put off as `fk_pending`, the outcome is NoProgress, so the
  // caller can tell that another push at once would gain nothing.
  return acked + rejected + dead > 0 ? PushBatchOutcome::Progress : PushBatchOutcome::NoProgress;
}

// An answer without per-change results: the older entity-keyed acknowledgements.
SyncResult<PushBatchOutcome> record_legacy_answer(const std::filesystem::path& scope_dir,
                                                  const SyncPushResponse& answer, const std::vector<Json>& sent) {
  // Nothing acknowledged out of something sent is reported as a fault and the outbox stays
  // untouched. A push that held only dead letters has nothing to acknowledge and goes on to
  // Progress.
  if (answer.accepted.empty() && !sent.empty()) {
    log_sync(fmt::format("push returned 0 accepted of {} queued change(s); leaving outbox pending for retry",
                         sent.size()));
    return local_fault(fmt::format(
        "Cloud accepted 0 of {} change(s). Dependencies may still be missing in cloud — will retry.", sent.size()));
  }
  Status applied = apply_push_results(scope_dir, answer.accepted, sent);
  if (!applied.ok()) return local_fault(applied.error().message);
  log_sync(fmt::format("push accepted {} of {} change(s)", answer.accepted.size(), sent.size()));
  return PushBatchOutcome::Progress;
}

SyncResult<PushBatchOutcome> settle_accepted_push(const ApiState& state, const SyncPushResponse& answer,
                                                  const std::vector<Json>& sent,
                                                  const std::vector<Json>& dead_letters) {
  const SyncRuntime& runtime = *state.sync;
  // Any answered push ends the backpressure, whatever it says about the single changes.
  runtime.push_backpressure_count.store(0);
  runtime.push_paused_until_ms.store(0);

  const uint64_t window = runtime.push_window.load();
  // The window grows only when the batch filled it, since a smaller batch does not show that more
  // would fit. It grows by half, at least 1: 1 becomes 2, 10 becomes 15, 15 becomes 22, up to
  // kMaxPushWindow. Window 0 means no limit and stays so.
  if (window >= 1 && window < kMaxPushWindow && sent.size() >= window) {
    store_push_window(state, std::min(window + std::max<uint64_t>(window / 2, 1), kMaxPushWindow));
  }

  // Letters are marked only once the cloud has answered, and before the results are recorded, so a
  // fault in recording does not cause them to be sent again.
  const std::string reported_at = std::to_string(now_unix_ms());
  for (const Json& letter : dead_letters) {
    // A letter whose mark fails is reported again next time.
    (void)execute_sql(state.data_dir, "UPDATE sync_outbox SET reported_at = ?2 WHERE change_id = ?1",
                      {text_member(letter, "changeId").value_or(""), reported_at});
  }

  if (answer.branch_redirected_from) {
    log_sync(fmt::format("cloud filed this push under branch {}, not {} — this terminal is enrolled elsewhere",
                         answer.branch_id.value_or("?"), *answer.branch_redirected_from));
  }
  // The presence of per-change results decides the path; an answer with none, also one to a push
  // of letters alone, takes the entity-keyed path.
  if (!answer.results.empty()) return record_push_results(state.data_dir, answer, sent);
  return record_legacy_answer(state.data_dir, answer, sent);
}

}  // namespace

SyncResult<SyncPushResponse> send_sync_push_request(const std::string& url, const std::string& bearer,
                                                    const std::string& terminal_id, const Json& body) {
  return send_cloud_request<SyncPushResponse>("POST", url, bearer, terminal_id, body, read_sync_push_response);
}

void store_push_window(const ApiState& state, uint64_t window) {
  if (state.sync != nullptr) state.sync->push_window.store(window);
  // The window in memory rules this process; the stored one only seeds the next.
  (void)write_document(state.data_dir, "sync.pushWindow", Json{{"window", window}});
}

std::map<std::string, PushBatchRow> load_push_batch(const std::filesystem::path& scope_dir,
                                                    const std::vector<std::string>& change_ids) {
  // The map holds only the rows that were found, so callers must expect missing ids, also when a
  // slice of the lookup fails.
  std::map<std::string, PushBatchRow> batch;
  const std::vector<Json> rows = query_rows_in_slices(
      scope_dir,
      "SELECT change_id AS changeId, entity_key AS entityKey, fingerprint, attempts FROM sync_outbox "
      "WHERE change_id IN (",
      ")", change_ids, kOutboxLookupSlice);
  for (const Json& row : rows) {
    std::optional<std::string> change_id = text_member(row, "changeId");
    if (!change_id) continue;
    batch[*change_id] = PushBatchRow{text_member(row, "entityKey").value_or(""),
                                     text_member(row, "fingerprint").value_or(""),
                                     json_field_i64(row, "attempts").value_or(0)};
  }
  return batch;
}

std::optional<int64_t> error_body_integer(std::string_view body, std::string_view key) {
  // Searches the text instead of parsing it, so the number is found even when the body is cut
  // short or has other text around it. The quotes keep "limit" from matching inside a longer name.
  // Only the first match counts, and the colon must follow the closing quote directly.
  const std::string needle = "\"" + std::string(key) + "\":";
  size_t at = body.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  at += needle.size();
  while (at < body.size() && (body[at] == ' ' || body[at] == '\t' || body[at] == '\n' || body[at] == '\r')) ++at;
  int64_t value = 0;
  bool any = false;
  for (; at < body.size() && body[at] >= '0' && body[at] <= '9'; ++at) {
    const int digit = body[at] - '0';
    // Tested before multiplying, as signed overflow is undefined. After 922337203685477580 a digit
    // 7 still fits and gives the int64 maximum, while an 8 gives none.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    any = true;
  }
  // A value that does not start with a digit, such as a negative number or a quoted one, gives
  // none and not 0.
  if (!any) return std::nullopt;
  return value;
}

std::optional<Json> dead_letter_from_row(const Json& row) {
  std::optional<std::string> change_id = text_member(row, "changeId");
  // Without a change id the letter could not be marked as reported afterwards, so the row is
  // passed over.
  if (!change_id) return std::nullopt;
  const auto [entity_type, entity_id] = split_entity_key(text_member(row, "entityKey").value_or(""));
  std::optional<std::string> last_error = text_member(row, "lastError");
  return Json{{"attempts", json_field_i64(row, "attempts").value_or(0)},
              {"changeId", *change_id},
              {"entityId", entity_id},
              {"entityType", entity_type},
              {"lastError", last_error ? Json(*last_error) : Json(nullptr)},
              {"state", text_member(row, "state").value_or("dead")}};
}

SyncResult<PushBatchOutcome> push_outbox_batch(const ApiState& state, CloudContext& context) {
  if (state.sync == nullptr) return local_fault("this till has no sync runtime");
  const SyncRuntime& runtime = *state.sync;
  // Held until the answer is stored, network requests included, so no other holder of this lock
  // can run between collecting the changes and settling them.
  std::lock_guard sync_lock(runtime.sync_lock);

  Result<std::vector<Json>> collected = collect_dirty_changes(state.data_dir, lan_services(state));
  if (!collected.ok()) return local_fault(collected.error().message);
  const std::vector<Json> changes = std::move(collected).value();
  const std::vector<Json> dead_letters = unreported_dead_letters(state.data_dir);
  // Dead letters alone are worth a push; `batch` is then 0 and the body carries an empty list of
  // changes.
  if (changes.empty() && dead_letters.empty()) {
    const int64_t journaled = count_dirty_entities(state.data_dir);
    if (journaled > 0) {
      log_sync(fmt::format("push found nothing to send while {} entity change(s) sit in the dirty journal", journaled));
    }
    return PushBatchOutcome::NothingToSend;
  }

  const std::string url = sync_endpoint_url(context.pos_api_base_url, "push");
  const uint64_t window = runtime.push_window.load();
  // A window of 40 with 100 collected changes sends the first 40; the other 60 are left for a
  // later call. Window 0 sends them all.
  size_t batch = window != 0 ? static_cast<size_t>(std::min<uint64_t>(window, changes.size())) : changes.size();
  // Each repeat has a smaller batch that is still at least 1, so the loop ends: in an answer, a
  // pause, a refusal of one change or an error.
  while (true) {
    const Json body = push_request_body(context, changes, batch, dead_letters);
    SyncResult<SyncPushResponse> sent = send_credentialed_cloud_request<SyncPushResponse>(
        state, context, body, [&](const std::string& bearer, const std::optional<Json>& payload) {
          return send_sync_push_request(url, bearer, context.register_id, payload.value_or(Json::object()));
        });
    if (sent.ok()) {
      const std::vector<Json> batch_changes(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(batch));
      return settle_accepted_push(state, sent.value(), batch_changes, dead_letters);
    }
    const SyncError& error = sent.error();
    switch (classify_failure(error, batch)) {
      case FailureStep::Shrink:
        batch = shrunk_batch_size(error.message, batch);
        // The smaller size is kept for later pushes, since the limit it met concerns size. If this
        // batch then succeeds it fills the window, which starts to grow again.
        store_push_window(state, batch);
        log_sync(fmt::format("push rejected as too large; retrying with {} changes", batch));
        continue;
      case FailureStep::Bisect:
        // Halves towards the front of the list: 8, 4, 2, 1. If a front part is accepted, the
        // offending change lies further back and is met in a later push. The window stays as it
        // is, because the refusal was about content and not size.
        batch /= 2;
        log_sync(fmt::format("cloud refused this batch ({}); bisecting to {} change(s) to find the offending one",
                             format_sync_error(error), batch));
        continue;
      case FailureStep::Backpressure:
        return park_pushes(runtime, error);
      case FailureStep::SingleChange:
        // The refused request held only dead letters, so there is no change to charge. They stay
        // unmarked and are sent again.
        if (batch == 0) return std::move(sent).error();
        // With a batch of 1 the first change is exactly the one that was sent.
        return refuse_single_change(state.data_dir, changes.front(), error);
      case FailureStep::GiveUp:
        break;
    }
    log_sync(fmt::format("push failed ({}): {}", sync_error_kind_name(error), format_sync_error(error)));
    return std::move(sent).error();
  }
}

}  // namespace pos
