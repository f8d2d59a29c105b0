/*
 * Sorts failed cloud calls into kinds and words each kind for three readers: a short name, a
 * technical text and a sentence for the user. A transport failure enters through error_chain_text,
 * which picks the kind once; the other functions only switch on that kind, so a new kind needs a
 * case in each of them. The status is meaningful only for Rejected and stays 0 for the other kinds
 * built here.
 */
#include "core/cloud/sync_error.h"

#include "core/base/text_helpers.h"

namespace pos {

std::string sync_error_kind_name(const SyncError& error) {
  switch (error.kind) {
    case SyncErrorKind::Offline: return "offline";
    case SyncErrorKind::Stalled: return "stalled";
    case SyncErrorKind::DeadlineExceeded: return "deadline_exceeded";
    case SyncErrorKind::Rejected: return "rejected";
    case SyncErrorKind::MalformedResponse: return "malformed_response";
    case SyncErrorKind::NotApplicable: return "not_applicable";
    case SyncErrorKind::LocalFault: return "local_fault";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn about a kind left out.
  return "offline";
}

std::string format_sync_error(const SyncError& error) {
  switch (error.kind) {
    case SyncErrorKind::Offline: return "cloud unreachable: " + error.message;
    case SyncErrorKind::Stalled: return "connection stalled: " + error.message;
    case SyncErrorKind::DeadlineExceeded: return "request outlived its budget: " + error.message;
    case SyncErrorKind::Rejected:
      return "cloud rejected the request with HTTP " + std::to_string(error.status) + ": " + error.message;
    case SyncErrorKind::MalformedResponse: return "unusable cloud response: " + error.message;
    case SyncErrorKind::NotApplicable:
    case SyncErrorKind::LocalFault: return error.message;
  }
  return error.message;
}

std::string sync_error_user_message(const SyncError& error) {
  const std::string status = std::to_string(error.status);
  switch (error.kind) {
    case SyncErrorKind::Offline:
      return "No connection to the cloud. Sales are saved on this register and will upload automatically.";
    case SyncErrorKind::Stalled:
      return "The connection dropped mid-upload. Sales are safe on this register and will retry.";
    case SyncErrorKind::DeadlineExceeded:
      return "The connection is too slow for this batch. Uploading in smaller pieces.";
    case SyncErrorKind::Rejected:
      // 503 is a busy cloud, never a server error: the order of these tests matters.
      if (error.status == 401 || error.status == 403) {
        return "This register is no longer authorised to sync. Sign in again to reconnect.";
      }
      if (error.status == 429 || error.status == 503) return "The cloud is busy (HTTP " + status + "). Retrying shortly.";
      // 503 has already returned above, leaving 500 to 502 and 504 to 599.
      if (error.status >= 500 && error.status <= 599) {
        return "The cloud reported an error (HTTP " + status + "). Sales are safe and will retry.";
      }
      // Everything else lands here, such as 409 or 422.
      return "The cloud refused this change (HTTP " + status + "). It has been flagged for review.";
    case SyncErrorKind::MalformedResponse:
      return "The cloud sent a response this register could not read. Will retry.";
    // For these two kinds the message goes to the user unchanged, so whoever builds the error must
    // word it for the screen.
    case SyncErrorKind::NotApplicable:
    case SyncErrorKind::LocalFault: return error.message;
  }
  return error.message;
}

std::string http_error_body_snippet(std::string_view body) {
  constexpr size_t kSnippetChars = 240;
  std::string snippet;
  size_t pos = 0;
  // Counts code points, not bytes, so the cut never splits a character: 240 two-byte characters
  // give 480 bytes. Invalid sequences are copied as they are, since `valid` is not consulted.
  for (size_t chars = 0; chars < kSnippetChars && pos < body.size(); ++chars) {
    size_t start = pos;
    bool valid = true;
    next_code_point(body, pos, valid);
    snippet.append(body.substr(start, pos - start));
  }
  for (char& c : snippet) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return snippet;
}

// Several flags may be set at once, and the order of the tests decides which wins. The causes are
// joined after the message, as in "send failed <- tls error <- reset".
SyncError error_chain_text(const TransportError& error, std::chrono::milliseconds elapsed,
                           std::chrono::milliseconds deadline_threshold) {
  std::string text = error.message;
  for (const auto& cause : error.causes) text += " <- " + cause;
  // Comes before the time-out test so that a time-out while connecting counts as Offline, not
  // Stalled.
  if (error.connect_failed) return {SyncErrorKind::Offline, text, 0};
  if (error.timed_out) {
    // With the default threshold 298000 ms is DeadlineExceeded and 297999 ms is Stalled; an
    // unknown elapsed time of 0 therefore reads as Stalled.
    return {elapsed >= deadline_threshold ? SyncErrorKind::DeadlineExceeded : SyncErrorKind::Stalled, text, 0};
  }
  // An unreadable body outranks the status that came with it.
  if (error.body_failed) return {SyncErrorKind::MalformedResponse, text, 0};
  if (error.http_status) return {SyncErrorKind::Rejected, text, *error.http_status};
  return {SyncErrorKind::Offline, text, 0};
}

}  // namespace pos
