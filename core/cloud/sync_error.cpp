#include "core/cloud/sync_error.h"

namespace pos {

SyncError error_chain_text(const TransportError& error, uint64_t elapsed_seconds) {
  std::string text = error.message;
  for (const auto& cause : error.causes) text += " <- " + cause;
  if (error.connect_failed) return {SyncErrorKind::Offline, text, 0};
  if (error.timed_out) {
    return {elapsed_seconds >= 298 ? SyncErrorKind::DeadlineExceeded : SyncErrorKind::Stalled, text, 0};
  }
  if (error.body_failed) return {SyncErrorKind::MalformedResponse, text, 0};
  if (error.http_status) return {SyncErrorKind::Rejected, text, *error.http_status};
  return {SyncErrorKind::Offline, text, 0};
}

}  // namespace pos
